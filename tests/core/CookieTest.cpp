/*
 * Checks, row by row, how server date and time formats become Poco patterns, and how a cookie text
 * is split into cookies and a login user.
 */
#include <gtest/gtest.h>

#include "core/Cookies.h"
#include "core/DateTimeFormat.h"

TEST(DateFormatTest, ServerFormatsBecomeFormatterPatterns)
{
    struct Row { const char* date; const char* time; const char* pattern; };
    // "hh:mm" gets %A although the format names no A. The last three rows expect one default
    // pattern: matching is exact, so a lowercase month, empty formats or a stray space all lead
    // there.
    const Row rows[] = {
        {"dd.MM.yyyy", "HH:mm:ss", "%d.%m.%Y %H:%M:%S"},
        {"MMM dd, yyyy", "h:mm A", "%b %d, %Y %h:%M %A"},
        {"dd/MM/yyyy", "h:mm:ss A", "%d/%m/%Y %h:%M:%S %A"},
        {"dd-MM-yyyy", "HH:mm", "%d-%m-%Y %H:%M"},
        {"MM/dd/yyyy", "HH:mm", "%m/%d/%Y %H:%M"},
        {"MM-dd-yyyy", "HH:mm", "%m-%d-%Y %H:%M"},
        {"yyyy.MM.dd", "HH:mm", "%Y.%m.%d %H:%M"},
        {"yyyy/MM/dd", "HH:mm", "%Y/%m/%d %H:%M"},
        {"yyyy-MM-dd", "HH:mm", "%Y-%m-%d %H:%M"},
        {"yyyy-MM-dd", "hh:mm", "%Y-%m-%d %h:%M %A"},
        {"dd.mm.yyyy", "HH:MM", "%b %d, %Y %h:%M %A"},
        {"", "", "%b %d, %Y %h:%M %A"},
        {" dd.MM.yyyy", "HH:mm ", "%b %d, %Y %h:%M %A"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(getPocoDateTimeFormat(r.date, r.time), r.pattern) << r.date << "|" << r.time;
}

TEST(CookieTest, CookiesAndLoginUser)
{
    struct Row
    {
        const char* text;
        std::vector<std::pair<std::string, std::string>> cookies;
        const char* user;
    };
    // Spaces around names and values are trimmed. A piece without exactly one '=' is dropped, so
    // "flag" and "x=1=2" vanish, while a lone "=" yields an empty cookie. The login name is
    // case-sensitive, and the last one wins.
    const Row rows[] = {
        {"a=1, varmel-login-user = alice ,b=2", {{"a", "1"}, {"varmel-login-user", "alice"}, {"b", "2"}}, "alice"},
        {"", {}, "before"},
        {"flag, x=1=2, =, c=3", {{"", ""}, {"c", "3"}}, "before"},
        {"varmel-login-user=a, varmel-login-user=b", {{"varmel-login-user", "a"}, {"varmel-login-user", "b"}}, "b"},
        {"Varmel-Login-User=z, ,k=", {{"Varmel-Login-User", "z"}, {"k", ""}}, "before"},
    };
    for (const Row& r : rows)
    {
        // The preset value shows whether the call left the user untouched.
        std::string user = "before";
        std::vector<Poco::Net::HTTPCookie> cookies = tokenizeCookies(r.text, user);
        ASSERT_EQ(cookies.size(), r.cookies.size()) << r.text;
        for (std::size_t i = 0; i < cookies.size(); ++i)
        {
            EXPECT_EQ(cookies[i].getName(), r.cookies[i].first) << r.text;
            EXPECT_EQ(cookies[i].getValue(), r.cookies[i].second) << r.text;
        }
        EXPECT_EQ(user, r.user) << r.text;
    }
}

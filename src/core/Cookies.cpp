/*
 * Splits a text at commas and then at equals signs to build cookies, picking out the login user on
 * the way.
 */
#include "core/Cookies.h"

#include <Poco/StringTokenizer.h>

std::vector<Poco::Net::HTTPCookie> tokenizeCookies(std::string cookieText, std::string& loginUser)
{
    std::vector<Poco::Net::HTTPCookie> cookies;
    Poco::StringTokenizer parts(cookieText, ",", Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& part : parts)
    {
        Poco::StringTokenizer pieces(part, "=", Poco::StringTokenizer::TOK_TRIM);
        // "a=b=c" gives three pieces and is dropped, so a value cannot contain "=".
        if (pieces.count() != 2)
            continue;
        cookies.emplace_back(pieces[0], pieces[1]);
        if (pieces[0] == "varmel-login-user")
            loginUser = pieces[1];
    }
    return cookies;
}

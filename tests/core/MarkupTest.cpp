/*
 * Pins the text helpers of Varmel::Util with tables of input and expected output. One group
 * doubles apostrophes for SQL or strips tags from HTML, in plain or encoded form. The other writes
 * a command result as XML and reads it back, where the return value tells whether a command was
 * found and the output arguments change only for what the document holds.
 */
#include <gtest/gtest.h>

#include "core/Util.h"

using namespace Varmel::Util;

TEST(MarkupTest, SanitizeSQLDoublesEveryApostrophe)
{
    EXPECT_EQ(sanitizeSQL("it's"), "it''s");
    // Each apostrophe is doubled on its own, so an already doubled pair becomes four.
    EXPECT_EQ(sanitizeSQL("''"), "''''");
    EXPECT_EQ(sanitizeSQL("'; DROP TABLE x; --"), "''; DROP TABLE x; --");
    EXPECT_EQ(sanitizeSQL(""), "");
}

TEST(MarkupTest, SanitizeStringRemovesTags)
{
    struct Row { const char* in; bool escape; const char* out; };
    // Brackets written as entities or percent codes count as brackets, so a tag made of them is
    // removed too. A lone bracket is not a tag and stays. With escape set, leftover brackets,
    // parentheses and quotes become entities after the tags are gone, while an ampersand is left
    // as it is.
    const Row rows[] = {
        {"&lt;b&gt;bold&lt;/b&gt;", false, "bold"},
        {"<script src=x>alert(1)</script>", false, "alert(1)"},
        {"&#0060;i&#X3E;x&#x003C;/i&#62", false, "x"},
        {"%3Cimg src=x onerror=y%3e", false, ""},
        {"&LT;b&gT;", false, ""},
        {"a &amp; b", false, "a &amp; b"},
        {"x < y", false, "x < y"},
        {"x < y", true, "x &lt; y"},
        {"x > y", true, "x &gt; y"},
        {"(a)", true, "&#40;a&#41;"},
        {"say \"hi\" it's", true, "say &#34;hi&#34; it&#39;s"},
        {"<b>(a)</b> & <", true, "&#40;a&#41; & &lt;"},
        {"&#000000060;b>", false, "&#000000060;b>"}, // more leading zeros than any listed form
        {"", true, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(sanitizeString(r.in, r.escape), r.out) << r.in << " escape=" << r.escape;
}

TEST(MarkupTest, CleanHTMLRemovesListedBareTags)
{
    struct Row { const char* in; bool withSpan; const char* out; };
    // Names match whole and in either case, and an opening tag with attributes stays although its
    // closing tag goes. The withSpan flag adds span and the start of a comment to what is removed;
    // of the comment's opener one dash is left over.
    const Row rows[] = {
        {"<span>a</span><script>b</script>", false, "<span>a</span>b"},
        {"<span>a</span><SCRIPT>b</Script>", true, "ab"},
        {"<!-- c -->", true, "- c -->"},
        {"<!-- c -->", false, "<!-- c -->"},
        {"<script src=x>b</script>", false, "<script src=x>b"},
        {"&lt;iframe&gt;x&lt;/iframe..&gt;", false, "x"},
        {"<b>keep</b><p>keep</p>", true, "<b>keep</b><p>keep</p>"},
        {"<scripts>x", false, "<scripts>x"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cleanHTML(r.in, r.withSpan), r.out) << r.in << " withSpan=" << r.withSpan;
}

TEST(MarkupTest, AllowBROnlyKeepsPlainLineBreaks)
{
    struct Row { const char* in; const char* out; };
    // Only the bare break tag survives, in lower case. Self-closed and entity-encoded breaks are
    // dropped, while the square-bracket form turns into a break.
    const Row rows[] = {
        {"a<br>b<BR>c", "a<br>b<br>c"},
        {"a<br/>b<br />c", "abc"},
        {"<b>x</b>[BR]y", "x<br>y"},
        {"&lt;br&gt;z", "z"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(allowBROnly(r.in), r.out) << r.in;
}

TEST(MarkupTest, XMLResultRoundTrip)
{
    EXPECT_EQ(getXMLResult("syncnow", true, ""),
              "<commands><command><type>syncnow</type><result>1</result><message></message></command></commands>");
    EXPECT_EQ(getXMLResult("t", -3, "a<b & \"c\""),
              "<commands><command><type>t</type><result>-3</result>"
              "<message>a&lt;b &amp; &quot;c&quot;</message></command></commands>");

    // The parsed flag is true only for result 1; both 0 and 2 read back as false.
    struct Row { std::string type; int result; std::string message; bool parsed; };
    const Row rows[] = {
        {"syncnow", 1, "", true},
        {"login", 0, "bad <password> & more", false},
        {"x", 2, "m", false},
        {"\xc3\xa4t", 1, "caf\xc3\xa9", true},
    };
    for (const Row& r : rows)
    {
        std::string type = "old";
        std::string message = "old";
        // Starting from the opposite of the expected value makes the check fail if the parser
        // leaves the flag untouched.
        bool result = !r.parsed;
        ASSERT_TRUE(parseXMLResult(getXMLResult(r.type, r.result, r.message), type, result, message))
            << r.type;
        EXPECT_EQ(type, r.type);
        EXPECT_EQ(result, r.parsed) << r.type;
        // An empty message does not overwrite the caller's string, so the old text remains.
        EXPECT_EQ(message, r.message.empty() ? "old" : r.message);
    }
}

TEST(MarkupTest, ParseXMLResultReportsBadDocuments)
{
    struct Row { const char* doc; bool ok; const char* type; bool result; };
    // An unclosed document fails as a whole: its type is not handed out although it was complete.
    // An empty command succeeds and changes nothing. The number is read leniently, so a leading
    // blank, a plus sign, a leading zero or trailing letters still give 1, and an unknown element
    // ahead of the command is passed over.
    const Row rows[] = {
        {"<commands></commands>", false, "old", false},
        {"<other><command><type>t</type></command></other>", false, "old", false},
        {"<commands><command><type>t</type>", false, "old", false},
        {"", false, "old", false},
        {"<commands><command></command></commands>", true, "old", false},
        {"<commands><command><result> +1x</result></command></commands>", true, "old", true},
        {"<commands><x/><command><type>t</type><result>01</result></command></commands>", true, "t", true},
    };
    for (const Row& r : rows)
    {
        std::string type = "old";
        std::string message = "old";
        bool result = false;
        EXPECT_EQ(parseXMLResult(r.doc, type, result, message), r.ok) << r.doc;
        EXPECT_EQ(type, r.type) << r.doc;
        EXPECT_EQ(result, r.result) << r.doc;
        // No row carries a message, so the caller's text must survive both success and failure.
        EXPECT_EQ(message, "old") << r.doc;
    }
}

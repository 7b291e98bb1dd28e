// Form bodies on the wire and in the log.
#include <gtest/gtest.h>
#include "connector/FormBody.h"

using Quellstor::FormBody;

// Checks the two forms of one body: wire() carries every value as it is sent, while logged() puts
// a placeholder where secret values stood, whichever coding they were added with. redactAnswer()
// does the same for markup that comes back.
TEST(FormBody, WireAndLoggedForms)
{
    FormBody body;
    body.add("name=", "a b&c=d+é", FormBody::Coding::Encoded)
        .add("&raw=", "a b&c", FormBody::Coding::Unchanged)
        .add("&sharePassword=", "p w", FormBody::Coding::Encoded)
        .add("&secretans=", "blue", FormBody::Coding::Unchanged);
    // Encoded works on UTF-8 bytes, so é becomes %C3%A9 and a space %20; Unchanged lets even & and
    // spaces through.
    EXPECT_EQ("name=a%20b%26c%3Dd%2B%C3%A9&raw=a b&c&sharePassword=p%20w&secretans=blue", body.wire());
    EXPECT_EQ("name=a%20b%26c%3Dd%2B%C3%A9&raw=a b&c&sharePassword=<hidden>&secretans=<hidden>", body.logged());
    EXPECT_FALSE(body.empty());
    EXPECT_TRUE(FormBody().empty());
    EXPECT_EQ("<hidden>", FormBody().addRaw("fullpath=/a&token=1").logged());
}

// Element names match in either case and attributes stay. Empty elements and the word password as
// plain text are left alone, and an unclosed secret is hidden to the end.
TEST(FormBody, AnswersLoseTheirSecretsOnly)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a><sharepassword>x y</sharepassword><name>n</name></a>",
         "<a><sharepassword><hidden></sharepassword><name>n</name></a>"},
        {"<share id=\"1\"><Password a='1'>s</Password></share>", "<share id=\"1\"><Password a='1'><hidden></Password></share>"},
        {"<a><password/><password></password><b>password</b></a>", "<a><password/><password></password><b>password</b></a>"},
        {"<?xml version=\"1.0\"?><secret>z", "<?xml version=\"1.0\"?><secret><hidden>"},
        {"no markup", "no markup"},
        {"<broken", "<broken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, FormBody::redactAnswer(c.in)) << c.in;
}

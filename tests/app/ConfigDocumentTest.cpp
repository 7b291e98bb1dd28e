// Reading pushed documents and the checks that pushed values pass.
#include <gtest/gtest.h>

#include "app/ConfigDocument.h"
#include "support/LogCapture.h"

namespace FerryTest {
namespace {

using namespace Varmel::Sync;

TEST(ConfigDocumentTest, EveryFerryLinkElementIsARecordOfItsChildren)
{
    // The first element sits one level deeper than the second, and both are found. A repeated
    // child keeps its last value, so "a" ends as 2, and the entity arrives decoded as "&". The "a"
    // under "other" must not leak into a record.
    const RecordList records = parseXml("<root><x><ferrylink><a>1</a><b>&amp;</b><a>2</a></ferrylink></x>"
                                        "<ferrylink/><other><a>9</a></other></root>",
                                        "ferrylink");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ((Record{{"a", "2"}, {"b", "&"}}), *records[0]);
    EXPECT_TRUE(records[1]->empty());

    // Capturing starts only after the good document is parsed, so the single line counted below
    // belongs to the broken one.
    LogCapture log({""});
    // The root element has no end tag here, so even the part that could be read yields no record.
    EXPECT_TRUE(parseXml("<ferrylink><a>1</a>", "ferrylink").empty());
    EXPECT_EQ(1u, log.texts().size());
}

// A pushed document may carry anything under any name: only the values of
// the keys it applies reach a line, and no secret among them.
TEST(ConfigDocumentTest, SecretsAndKeysThatAreNotAppliedAreMaskedInTheLogLines)
{
    // A key must be known to be shown: misspellings and unknown names are masked as well. The
    // numbered folder keys need digits at the end, so offline_folder_12 is shown and
    // offline_folder_x is not.
    const struct
    {
        std::string key;
        bool shown;
    } rows[] = {
        {"checkcrc", true},
        {"limitfolders", true},
        {"offline_folder_count", true},
        {"offline_folder_12", true},
        {"altbwschedule_dayofweek", true},
        {"activesync_timeofday", true},
        {"password", false},
        {"RMC_CLIENT_ID", false},
        {"httpproxypassword", false},
        {"httpproxypasswordsalt", false},
        {"sslkeypassphrase", false},
        {"interopsalt", false},
        {"interopiv", false},
        {"interopword", false},
        {"pasword", false},
        {"passwd", false},
        {"apitoken", false},
        {"offline_folder_x", false},
        {"mystery", false},
    };
    for (const auto& row : rows)
    {
        const std::vector<std::string> lines = maskedRecordLines(Record{{row.key, "value-1"}});
        ASSERT_EQ(1u, lines.size()) << row.key;
        // The mask does not give away the length of a value: seven characters here and a single
        // one further down print the same asterisks.
        EXPECT_EQ(row.key + " : " + (row.shown ? "value-1" : "*********"), lines[0]);
    }
    for (const char* secret : {"password", "pasword", "sslkeypassphrase", "interopsalt", "interopiv", "interopword"})
        EXPECT_TRUE(isSecretKey(secret)) << secret;
    for (const char* plain : {"activesync_daysofweek", "checkcrc", "offline_folder_1", "language"})
        EXPECT_FALSE(isSecretKey(plain)) << plain;

    // In ascending key order; a key of any length is cut to a readable one.
    const std::string huge(100000, 'k');
    // The record is filled out of order, yet "checkcrc" must come before the run of "k" and
    // "showlocks" last. The long key keeps its first 60 bytes, followed by its full length.
    const std::vector<std::string> lines =
        maskedRecordLines(Record{{"showlocks", "1"}, {"checkcrc", "0"}, {huge, "x"}});
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("checkcrc : 0", lines[0]);
    EXPECT_EQ(std::string(60, 'k') + "... (100000 bytes) : *********", lines[1]);
    EXPECT_EQ("showlocks : 1", lines[2]);
}

// A document nested deeper than any real one is refused as a whole, with
// one line that says why: nothing of it is applied.
TEST(ConfigDocumentTest, ADocumentNestedTooDeepGivesNoRecord)
{
    // These elements are never closed, so the document is malformed as well as deep. The check of
    // the message text below proves that depth was the reason for refusing it.
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<x>";
    LogCapture log({""});
    EXPECT_TRUE(parseXml("<r><ferrylink><checkcrc>1</checkcrc></ferrylink>" + deep, "ferrylink").empty());
    // Stops the test unless there is exactly one line, as the next check indexes the first.
    ASSERT_EQ(1u, log.texts().size());
    EXPECT_NE(std::string::npos, log.texts()[0].find("its elements nest more than 100 levels deep"))
        << log.texts()[0];
}

TEST(ConfigDocumentTest, NumbersAndTimesAreReadStrictly)
{
    // The limits are those of a 64-bit long. The lowest is written as a subtraction because
    // 9223372036854775808 does not fit in a long before the minus sign is applied.
    const struct
    {
        const char* text;
        bool ok;
        long value;
    } numbers[] = {{"0", true, 0},          {"+12", true, 12},  {"-1", true, -1},
                   {"9223372036854775807", true, 9223372036854775807L},
                   {"-9223372036854775808", true, -9223372036854775807L - 1},
                   {"9223372036854775808", false, 0},           {"", false, 0},    {"-", false, 0},
                   {"10k", false, 0},       {" 5", false, 0},   {"5 ", false, 0},  {"1,000", false, 0}};
    for (const auto& row : numbers)
    {
        // The 77 is a marker: a refused text must leave the caller's variable untouched, so it has
        // to be there still after a failed parse.
        long value = 77;
        EXPECT_EQ(row.ok, parseSignedDecimal(row.text, value)) << row.text;
        EXPECT_EQ(row.ok ? row.value : 77, value) << row.text;
    }
    // Seconds may be left out and each part may have a single digit, but "009:00" below shows that
    // three digits are too many.
    for (const char* good : {"09:00:00", "9:00", "23:59:59", "0:0:0"})
        EXPECT_TRUE(isClockTime(good)) << good;
    for (const char* bad : {"24:00:00", "9", "9:60", "9:00:00:00", "9 am", "09:00:0x", "", "009:00"})
        EXPECT_FALSE(isClockTime(bad)) << bad;
    // The same text passes above without the second argument; with 3 it is refused for having only
    // two parts.
    EXPECT_FALSE(isClockTime("9:00", 3));
    // Days run from 0 to 6, and -1 is accepted too; 7 and -2 fall just outside. Blanks and a
    // trailing comma are refused.
    for (const char* good : {"1", "1,3,5", "-1", "0,6"})
        EXPECT_TRUE(isDayList(good)) << good;
    for (const char* bad : {"", "7", "1,", "1, 3", "-2", "mon"})
        EXPECT_FALSE(isDayList(bad)) << bad;
    // Both ends need their seconds, although a single time may omit them, and a third time after
    // another dash is refused.
    EXPECT_TRUE(isClockTimeRange("08:00:00-18:00:00"));
    for (const char* bad : {"08:00-18:00", "08:00:00", "08:00:00-18:00:00-19:00:00", "8-18"})
        EXPECT_FALSE(isClockTimeRange(bad)) << bad;
}

} // namespace
} // namespace FerryTest

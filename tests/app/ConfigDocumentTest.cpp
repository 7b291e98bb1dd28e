// Reading pushed documents and the checks that pushed values pass.
#include <gtest/gtest.h>

#include "app/ConfigDocument.h"
#include "support/LogCapture.h"

namespace FerryTest {
namespace {

using namespace Varmel::Sync;

TEST(ConfigDocumentTest, EveryFerryLinkElementIsARecordOfItsChildren)
{
    const RecordList records = parseXml("<root><x><ferrylink><a>1</a><b>&amp;</b><a>2</a></ferrylink></x>"
                                        "<ferrylink/><other><a>9</a></other></root>",
                                        "ferrylink");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ((Record{{"a", "2"}, {"b", "&"}}), *records[0]);
    EXPECT_TRUE(records[1]->empty());

    LogCapture log({""});
    EXPECT_TRUE(parseXml("<ferrylink><a>1</a>", "ferrylink").empty());
    EXPECT_EQ(1u, log.texts().size());
}

TEST(ConfigDocumentTest, SecretsAreMaskedInTheLogLines)
{
    EXPECT_EQ((std::vector<std::string>{"RMC_CLIENT_ID : *********", "checkcrc : 1", "password : *********"}),
              maskedRecordLines(Record{{"password", "p"}, {"checkcrc", "1"}, {"RMC_CLIENT_ID", "c"}}));
}

TEST(ConfigDocumentTest, NumbersAndTimesAreReadStrictly)
{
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
        long value = 77;
        EXPECT_EQ(row.ok, parseSignedDecimal(row.text, value)) << row.text;
        EXPECT_EQ(row.ok ? row.value : 77, value) << row.text;
    }
    for (const char* good : {"09:00:00", "9:00", "23:59:59", "0:0:0"})
        EXPECT_TRUE(isClockTime(good)) << good;
    for (const char* bad : {"24:00:00", "9", "9:60", "9:00:00:00", "9 am", "09:00:0x", "", "009:00"})
        EXPECT_FALSE(isClockTime(bad)) << bad;
    EXPECT_FALSE(isClockTime("9:00", 3));
    for (const char* good : {"1", "1,3,5", "-1", "0,6"})
        EXPECT_TRUE(isDayList(good)) << good;
    for (const char* bad : {"", "7", "1,", "1, 3", "-2", "mon"})
        EXPECT_FALSE(isDayList(bad)) << bad;
    EXPECT_TRUE(isClockTimeRange("08:00:00-18:00:00"));
    for (const char* bad : {"08:00-18:00", "08:00:00", "08:00:00-18:00:00-19:00:00", "8-18"})
        EXPECT_FALSE(isClockTimeRange(bad)) << bad;
}

} // namespace
} // namespace FerryTest

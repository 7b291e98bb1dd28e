// The texts of the bandwidth window, the time-active schedule and the health
// report's schedule and limit lines.
#include <gtest/gtest.h>

#include "app/HealthReport.h"
#include "app/Schedules.h"

using namespace Varmel::Sync;

namespace {

TEST(SchedulesTest, TimesOfDayAreReadPieceByPiece)
{
    const struct
    {
        const char* text;
        std::size_t minPieces;
        int h, m, s;
    } rows[] = {
        {"09:30:15", 3, 9, 30, 15},  {"9:5:7", 3, 9, 5, 7},      {" 8:00:00", 3, 8, 0, 0},
        {"25:61:99", 3, 25, 61, 99}, {"08:00", 3, 0, 0, 0},      {"08:00", 2, 8, 0, 0},
        {"", 2, 0, 0, 0},            {"0800", 2, 0, 0, 0},       {"aa:bb:cc", 3, 0, 0, 0},
        {"1:2:3:4", 3, 1, 2, 3},     {"::", 3, 0, 0, 0},         {"-1:00:00", 3, -1, 0, 0},
    };
    for (const auto& row : rows)
    {
        const TimeOfDay time = readTimeOfDay(row.text, row.minPieces);
        EXPECT_EQ(row.h, time.hours) << row.text;
        EXPECT_EQ(row.m, time.minutes) << row.text;
        EXPECT_EQ(row.s, time.seconds) << row.text;
    }
    EXPECT_TRUE(readTimeOfDay("23:59:59", 3).valid());
    EXPECT_FALSE(readTimeOfDay("25:61:00", 3).valid());
    EXPECT_FALSE(readTimeOfDay("10:60:00", 3).valid());
}

TEST(SchedulesTest, CompareTimeOrdersByHourMinuteSecond)
{
    const struct
    {
        const char* a;
        const char* b;
        const char* op;
        bool result;
    } rows[] = {
        {"09:00:01", "09:00:00", "GT", true}, {"09:00:00", "09:00:00", "GT", false},
        {"09:00:00", "09:00:00", "LT", false}, {"08:59:59", "09:00:00", "LT", true},
        {"10:00:00", "9:59:59", "GT", true},  {"10:00:00", "09:00:00", "EQ", false},
        {"00:00:01", "", "GT", true},         {"12:00", "11:59:59", "GT", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.result, compareTime(row.a, row.b, row.op)) << row.a << " " << row.op << " " << row.b;
}

TEST(SchedulesTest, DayWordsAndScheduleTexts)
{
    EXPECT_EQ("Every Sunday", getDayOfTheWeek(0));
    EXPECT_EQ("Every Saturday", getDayOfTheWeek(6));
    EXPECT_EQ("Everyday", getDayOfTheWeek(7));
    EXPECT_EQ("Everyday", getDayOfTheWeek(-5));
    EXPECT_EQ("Everyday", getDayOfTheWeek(-1));

    EXPECT_EQ("Every Monday,Every Wednesday @ 08:00:00-18:00:00",
              activeScheduleText("Custom Schedule =1,3@08:00:00-18:00:00"));
    EXPECT_EQ("08:00:00-18:00:00", activeScheduleText("Custom Schedule =@08:00:00-18:00:00"));
    EXPECT_EQ("", activeScheduleText("Custom Schedule 1,3 08:00"));
    EXPECT_EQ("", activeScheduleText("Custom Schedule =1,3"));
    EXPECT_EQ("Every Sunday @ ", activeScheduleText("x=Mon@"));

    std::string days, range;
    splitActiveSchedule("a=1,2@08:00:00-09:00:00=ignored", days, range);
    EXPECT_EQ("1,2", days);
    EXPECT_EQ("08:00:00-09:00:00", range);
    EXPECT_EQ((std::vector<int>{1, 0, 3}), readDayList("1,x,3"));
    EXPECT_TRUE(readDayList("").empty());
}

// The texts an offline folder's schedule may hold: those the scheduler runs
// as the user means them. Anything else it would run once and then wait
// 1,000 hours, or read as another day or time than the one written.
TEST(SchedulesTest, OfflineSchedulesAreTheKnownIntervalsAndTheCustomForm)
{
    const struct
    {
        const char* text;
        bool known;
    } rows[] = {
        {"manual", true},
        {"realtime", true},
        {"30m", true},
        {"1h", true},
        {"2h", true},
        {"4h", true},
        {"8h", true},
        {"24h", true},
        {"Custom Schedule =1,3,5@08:30:00", true},
        {"Custom Schedule =@09:00:00", true},  // every day
        {"Custom Schedule =-1@23:59:59", true}, // every day
        {"Custom Schedule =0,6@0:0:0", true},
        {"15m", false},
        {"1m", false},
        {"12h", false},
        {"Manual", false},
        {" 1h", false},
        {"", false},
        {"daily", false},
        {"Custom Schedule =1,3,5@21:00", false},      // read as 00:00:00
        {"Custom Schedule =0", false},                // read as every day at 20:00:00
        {"Custom Schedule =Mon,Wed@08:00:00", false}, // read as Sunday
        {"Custom Schedule =7@08:00:00", false},       // no such day
        {"Custom Schedule =1@25:00:00", false},       // never due
        {"Custom Schedule =1@08:00:00=x", false},
        {"Custom Schedule 1@08:00:00", false},
        {"My Custom Schedule =1@08:00:00", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.known, isOfflineSchedule(row.text)) << "\"" << row.text << "\"";
}

TEST(SchedulesTest, RateLimitTexts)
{
    BandwidthControlParams params;
    EXPECT_EQ("No Rate Limits Set", globalLimitText(params));
    EXPECT_EQ("No Rate Limits Set", alternativeLimitText(params));
    params.globalUploadLimit = 100;
    EXPECT_EQ("Global Upload Rate Limit        : 100 KiB/s\n, Global Download Rate Limit      : No limit applied\n",
              globalLimitText(params));
    params.altDownloadLimit = 50;
    params.altFromTime = "09:00:00";
    params.altToTime = "17:00:00";
    params.altDayOfWeek = 2;
    EXPECT_EQ("Alternative Upload Rate Limit   : No limit applied\n, Alternative Download Rate Limit : 50 KiB/s\n",
              alternativeLimitText(params));
    EXPECT_EQ("Every Tuesday @ 09:00:00-17:00:00\n", alternativeScheduleText(params));
}

TEST(SchedulesTest, HealthDataIsOneRecordPerEntryInLabelOrder)
{
    std::map<std::string, std::string> report{{"attr:Status", "x"}, {"Sync:", "Enabled"}, {"Backup:", "0 B"}};
    EXPECT_EQ("<ferrylink><record><name>Backup:</name><value>0 B</value></record>"
              "<record><name>Sync:</name><value>Enabled</value></record>"
              "<record><name>attr:Status</name><value>x</value></record></ferrylink>",
              dumpHealthData(report));
    EXPECT_EQ("/A &amp; B|", encodeXmlText("/A & B|"));
}

} // namespace

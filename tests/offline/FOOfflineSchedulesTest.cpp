#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/DateTime.h>

#include "offline/OfflineManagerFixture.h"

using namespace FerryTest;

namespace {

const int NEVER = -100000;

struct IntervalRow
{
    const char* folder;
    const char* schedule;
    int minutesAgo; // NEVER: never run
    bool due;
};

struct CustomRow
{
    const char* schedule;
    Poco::DateTime local; // the clock's local time
    int minutesAgo;       // of the last run; NEVER: never run
    bool due;
};

// 2024-03-06 is a Wednesday.
Poco::DateTime wed(int h, int m, int s = 0)
{
    return Poco::DateTime(2024, 3, 6, h, m, s);
}

} // namespace

TEST_F(OfflineManagerTest, IntervalSchedulesCountWholeUnitsSinceTheLastRun)
{
    const std::vector<IntervalRow> rows = {
        {"/i01", "1h", 119, false},        {"/i02", "1h", 120, true},
        {"/i03", "30m", 30, false},        {"/i04", "30m", 31, true},
        {"/i05", "2h", 179, false},        {"/i06", "2h", 180, true},
        {"/i07", "4h", 299, false},        {"/i08", "4h", 300, true},
        {"/i09", "8h", 539, false},        {"/i10", "8h", 540, true},
        {"/i11", "24h", 25 * 60 - 1, false}, {"/i12", "24h", 25 * 60, true},
        // Unknown texts wait more than 1000 hours, but run at once when never run.
        {"/i13", "12h", NEVER, true},      {"/i14", "12h", 1001 * 60 - 1, false},
        {"/i15", "12h", 1001 * 60, true},  {"/i16", "Manual", NEVER, true},
        {"/i17", "", 1001 * 60, true},     {"/i18", "1h", NEVER, true},
        {"/i19", "manual", NEVER, false},  {"/i20", "realtime", NEVER, false},
        {"/i21", "manual", 5000, false},
        // A last run in the future (clock set back) is not due.
        {"/i22", "1h", -180, false},
    };
    std::set<std::string> expected;
    for (const IntervalRow& row : rows)
    {
        storeJob(row.folder, row.schedule, row.minutesAgo == NEVER ? "" : minutesAgo(row.minutesAgo));
        if (row.due)
            expected.insert(row.folder);
    }
    manager.checkScheduledJobs();

    const std::vector<std::string> added = jobs.builtFolders();
    EXPECT_EQ(std::set<std::string>(added.begin(), added.end()), expected);
    EXPECT_EQ(added.size(), expected.size());
    for (const auto& job : jobs.built())
        EXPECT_FALSE(job.second) << job.first;
    EXPECT_TRUE(managerLog.contains("Adding Job to Queue as it's been 2 since last run and schedule says 1"));
    EXPECT_TRUE(managerLog.contains("Adding Job to Queue as it's been 25 since last run and schedule says 24"));
    EXPECT_TRUE(
        managerLog.contains("Adding Job to Queue as it's been 31 since last run and schedule says 30 minutes"));
    EXPECT_TRUE(managerLog.contains("Adding Job to Queue as it's been 1001 since last run and schedule says 1000"));
    // The first due job starts at once, the others wait for it.
    ASSERT_TRUE(eventually([&] { return !jobs.started().empty(); }));
    EXPECT_EQ(jobs.started().size(), 1u);
}

TEST_F(OfflineManagerTest, CustomSchedulesAreDueFor16MinutesFromTheirLocalTime)
{
    const std::string mwf = "Custom Schedule =1,3,5@08:30:00";
    const std::vector<CustomRow> rows = {
        {mwf.c_str(), wed(8, 30), NEVER, true},
        {mwf.c_str(), wed(8, 29, 59), NEVER, false},
        {mwf.c_str(), wed(8, 45, 59), NEVER, true},
        {mwf.c_str(), wed(8, 46), NEVER, false},
        {mwf.c_str(), Poco::DateTime(2024, 3, 5, 8, 31), NEVER, false}, // Tuesday
        {mwf.c_str(), Poco::DateTime(2024, 3, 8, 8, 31), NEVER, true},  // Friday
        // Not again within 16 minutes of the last run.
        {mwf.c_str(), wed(8, 40), 10, false},
        {mwf.c_str(), wed(8, 45), 15, false},
        {mwf.c_str(), wed(8, 45), 16, true},
        // No day list: every day.
        {"Custom Schedule =@09:00:00", Poco::DateTime(2024, 3, 10, 9, 15), NEVER, true},
        // Two time fields: midnight; the day is the local one (UTC is still Tuesday).
        {"Custom Schedule =1,3,5@21:00", wed(0, 10), NEVER, true},
        {"Custom Schedule =1,3,5@21:00", wed(21, 5), NEVER, false},
        // No "@": every day at 20:00.
        {"Custom Schedule =0", wed(20, 0), NEVER, true},
        {"Custom Schedule =0", wed(19, 59, 59), NEVER, false},
        // "," alone is the list 0, 0: Sunday only.
        {"Custom Schedule =,@10:00:00", wed(10, 0), NEVER, false},
        {"Custom Schedule =,@10:00:00", Poco::DateTime(2024, 3, 10, 10, 0), NEVER, true},
        {"Custom Schedule =7@10:00:00", Poco::DateTime(2024, 3, 10, 10, 0), NEVER, false},
        {"Custom Schedule =-1@10:00:00", wed(10, 5), NEVER, true},
        {"Custom Schedule =3@08:30:00:99", wed(8, 31), NEVER, true},
        // The window does not cross midnight.
        {"Custom Schedule =@23:55:00", Poco::DateTime(2024, 3, 7, 0, 5), NEVER, false},
        // Times out of range are never due.
        {"Custom Schedule =@24:00:00", wed(0, 5), NEVER, false},
        {"Custom Schedule =@08:60:00", wed(9, 5), NEVER, false},
        {"Custom Schedule =@08:00:60", wed(8, 5), NEVER, false},
        {"Custom Schedule =@-1:00:00", wed(0, 5), NEVER, false},
        {"Custom Schedule =@99999999999:00:00", wed(0, 5), NEVER, false},
    };
    ASSERT_EQ(wed(0, 0).dayOfWeek(), 3);
    for (const CustomRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.schedule) + " at " + std::to_string(row.local.day()) + " " +
                     std::to_string(row.local.hour()) + ":" + std::to_string(row.local.minute()));
        clock.setLocal(row.local, 3600);
        const std::string lastRun = row.minutesAgo == NEVER ? "" : minutesAgo(row.minutesAgo);
        EXPECT_EQ(manager.IsScheduledTimeElapsed(row.schedule, lastRun), row.due);
    }
    EXPECT_EQ(managerLog.count("Skipping Job, its custom schedule time is out of range: "), 5);
}

TEST_F(OfflineManagerTest, AnUnreadableTimeSkipsOnlyItsJob)
{
    clock.setLocal(wed(12, 0), 0);
    // Never run, so it comes first in the pass.
    storeJob("/bad-time", "Custom Schedule =@25:00:00", "");
    storeJob("/hourly", "1h", minutesAgo(300));
    // Unreadable last runs come last in the pass, so they are looked at in turn.
    storeJob("/bad-date", "1h", "2024-02-30 10:00:00");
    storeJob("/bad-custom", "Custom Schedule =@11:55:00", "yesterday");

    manager.checkScheduledJobs();
    EXPECT_EQ(jobs.builtFolders(), std::vector<std::string>{"/hourly"});
    EXPECT_EQ(managerLog.count("Skipping Job, its custom schedule time is out of range: "), 1);
    EXPECT_EQ(managerLog.count("Skipping Job, its last run time cannot be read: "), 2);
    // Nothing reached the thread's exception guard.
    EXPECT_FALSE(log.contains("run"));
}

// The time-control thread's two schedules against a clock the test sets: the
// effective bandwidth limits, the time-active rule, and a loop that goes on
// after a bad value or a failing pass.
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "connector/BandwidthLimiter.h"
#include "store/FSSyncDB.h"
#include "support/LogCapture.h"
#include "worker/UiEventRecorder.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

// Checks which bandwidth limits are in force and whether the time-active schedule disables sync,
// at moments chosen by the test. The effective limits can be asked for directly after the clock is
// set. The schedule shows in the "disablesync" setting only after clock.runPass() has let the
// time-control thread do one pass, so those tests store a schedule, set the clock, run a pass and
// then read. Bad values and a failing pass are fed in as well, to show that later passes still
// run.
class FSAppRunnerSchedulesTest : public AppFixture
{
protected:
    // Rates are in KiB/s and -1 stands for no limit. The day is -1 for every day or a weekday
    // number, where 2 is Tuesday.
    void limits(long globalUp, long globalDown, long altUp, long altDown, const std::string& from,
                const std::string& to, int day)
    {
        runner->setBWData(globalUp, globalDown, altUp, altDown, from, to, day);
    }
    // Stores the switch and the schedule text. The "disablesync" setting does not follow until a
    // pass has run.
    void timeActive(const std::string& schedule, const std::string& on = "1")
    {
        runner->getSyncDB()->setConfigValue("config", "timeactivecontrolsset", on);
        runner->getSyncDB()->setConfigValue("config", "activesyncschedule", schedule);
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. The default "0"
    // makes a key that was never written read as sync being on.
    std::string disableSyncAfterPass()
    {
        EXPECT_TRUE(clock.runPass());
        return config("disablesync", "0");
    }
};

TEST_F(FSAppRunnerSchedulesTest, TheAlternativeLimitAppliesStrictlyInsideItsWindow)
{
    build();
    // Only the upload has an alternative. The download stays at 80 inside the window too, so each
    // direction falls back to its global limit by itself.
    limits(50, 80, 10, -1, "09:00:00", "17:00:00", -1);
    // Both bounds are exclusive: 09:00:00 still gives 50, 09:00:01 gives 10, 16:59:59 gives 10 and
    // 17:00:00 gives 50 again.
    const struct
    {
        int day, h, m, s; // days of March 2024; the 6th is a Wednesday
        long up, down;
    } rows[] = {
        {6, 9, 0, 0, 50, 80},  {6, 9, 0, 1, 10, 80}, {6, 16, 59, 59, 10, 80},
        {6, 17, 0, 0, 50, 80}, {6, 3, 0, 0, 50, 80},
    };
    for (const auto& row : rows)
    {
        clock.set(2024, 3, row.day, row.h, row.m, row.s);
        EXPECT_EQ(row.up, runner->getUploadBW()) << row.h << ":" << row.m << ":" << row.s;
        EXPECT_EQ(row.down, runner->getDownloadBW());
    }

    // One weekday only: Tuesday 2024-03-05.
    limits(50, -1, 10, -1, "09:00:00", "17:00:00", 2);
    clock.set(2024, 3, 5, 12, 0, 0);
    EXPECT_EQ(10, runner->getUploadBW());
    // The same hour one day later is a Wednesday, so the weekday alone closes the window.
    clock.set(2024, 3, 6, 12, 0, 0);
    EXPECT_EQ(50, runner->getUploadBW());

    // A window over midnight never opens; an alternative of 0 is no alternative.
    limits(50, -1, 10, -1, "22:00:00", "06:00:00", -1);
    // 23:00 is after the start at 22:00 but not before 06:00. Both comparisons are made within one
    // day, so no time can meet them together.
    clock.set(2024, 3, 6, 23, 0, 0);
    EXPECT_EQ(50, runner->getUploadBW());
    limits(50, -1, 0, -1, "09:00:00", "17:00:00", -1);
    // Noon lies inside the window, so getting 50 shows that the alternative of 0 was passed over
    // and not applied.
    clock.set(2024, 3, 6, 12, 0, 0);
    EXPECT_EQ(50, runner->getUploadBW());
    limits(-1, -1, -1, -1, "", "", -1);
    EXPECT_EQ(-1, runner->getUploadBW());
    EXPECT_EQ(-1, runner->getDownloadBW());
}

// A window bound that is no time of day keeps the global limits at every
// hour: read as midnight it would open the window from the start of the day.
TEST_F(FSAppRunnerSchedulesTest, ABadWindowBoundNeverOpensTheWindow)
{
    build();
    // The bad bounds include plain text, one bad digit, an empty text, hour 24 and a missing hour,
    // at either end of the window.
    const struct
    {
        const char* from;
        const char* to;
    } windows[] = {
        {"abc", "17:00:00"}, {"09:00:00", "abc"},      {"ab:cd:ef", "17:00:00"}, {"9:x0:00", "17:00:00"},
        {"", "17:00:00"},    {"09:00:00", "24:00:00"}, {"09:00:00", "17:00:0x"}, {"09:00:00", ":17:00"},
    };
    // Hours before, inside and after the window. With "abc" read as midnight, the check at 3 would
    // already give 10 instead of 50.
    const int hours[] = {0, 3, 8, 9, 12, 16, 17, 23};
    for (const auto& window : windows)
    {
        limits(50, 80, 10, 20, window.from, window.to, -1);
        for (int hour : hours)
        {
            // Thirty seconds past the hour keeps the checks at 9 and 17 off the exclusive bounds,
            // so a window wrongly opened at 9 would show.
            clock.set(2024, 3, 6, hour, 0, 30);
            EXPECT_EQ(50, runner->getUploadBW()) << window.from << "-" << window.to << " at " << hour;
            EXPECT_EQ(80, runner->getDownloadBW()) << window.from << "-" << window.to << " at " << hour;
        }
    }
    // The same window written well opens.
    limits(50, 80, 10, 20, "09:00:00", "17:00:00", -1);
    // The control case: the same limits do switch at noon, so the results above come from the
    // bounds and not from the rates.
    clock.set(2024, 3, 6, 12, 0, 30);
    EXPECT_EQ(10, runner->getUploadBW());
    EXPECT_EQ(20, runner->getDownloadBW());
}

TEST_F(FSAppRunnerSchedulesTest, NoLimitsLeaveTheLimiterAloneAGlobalLimitStartsIt)
{
    build();
    // The limiter is shared by the whole process, so the checks on its first start only mean
    // something while nothing has started it yet.
    Quellstor::BandwidthLimiter* limiter = Quellstor::BandwidthLimiter::getBWLimiterInstance();
    if (limiter->isInitialized())
        GTEST_SKIP() << "an earlier test of this process started the process-wide limiter";

    VariantRow row;
    row["globalbwforupload"] = VariantField(100L);
    writeClientConfig(row);
    // The file is written after build(), so the limiter is set up explicitly from the new value.
    runner->initBWLimiter();
    EXPECT_TRUE(limiter->isInitialized());
    // The limit is kept in bytes, so 100 KiB/s becomes 102400. The -1 for no limit is passed on
    // without being multiplied.
    EXPECT_EQ(100 * 1024, limiter->getBWLimitForUpload());
    EXPECT_EQ(-1, limiter->getBWLimitForDownload());

    // The window opens at the next pass and the limiter follows.
    runner->saveBWData(100, -1, 20, -1, "09:00:00", "17:00:00", -1);
    // The clock is not set before this pass, so the check relies on the fixture's starting time
    // lying between 09:00 and 17:00.
    ASSERT_TRUE(clock.runPass());
    EXPECT_EQ(20 * 1024, limiter->getBWLimitForUpload());
    // An hour past the end of the window, the next pass has to put the global 102400 back.
    clock.set(2024, 3, 6, 18, 0, 0);
    ASSERT_TRUE(clock.runPass());
    EXPECT_EQ(100 * 1024, limiter->getBWLimitForUpload());

    // saveBWData kept the other keys of the file and wrote its own.
    long up, down, altUp, altDown;
    std::string from, to;
    int day;
    // Returns the stored values, not the effective ones: the alternative 20 is still reported
    // although the clock stands outside the window.
    runner->getBWData(up, down, altUp, altDown, from, to, day);
    EXPECT_EQ(100, up);
    EXPECT_EQ(20, altUp);
    EXPECT_EQ("17:00:00", to);
}

TEST_F(FSAppRunnerSchedulesTest, BadBandwidthValuesAreLoggedAndSkipped)
{
    VariantRow row;
    row["globalbwforupload"] = VariantField(std::string("100k")); // a text, not a number
    row["globalbwfordownload"] = VariantField(30L);
    row["altbwforupload"] = VariantField(10L);
    row["altbwfromtime"] = VariantField(std::string("25:61:00"));
    row["altbwtotime"] = VariantField(std::string("17:00:00"));
    writeClientConfig(row);
    // The log capture and the notice hook are in place before build(), because the bad values are
    // reported while the runner starts.
    LogCapture log({"Sync"});
    std::vector<std::string> told;
    services.userNotice = [&told](const std::string& line) { told.push_back(line); };
    build();
    EXPECT_TRUE(log.contains("syncclientconfig.xml: \"globalbwforupload\" is \"100k\""));
    // Named at the start, once, although the thread reads the key again.
    EXPECT_EQ((std::vector<std::string>{"Warning: syncclientconfig.xml: \"globalbwforupload\" is \"100k\", which "
                                        "is not a whole number from -1 to 2147483647 (KiB/s; -1: no limit), using "
                                        "its default -1"}),
              told);
    EXPECT_TRUE(log.contains("Alternative bandwidth window 25:61:00-17:00:00 is not a time of day"));
    // The bad upload value falls back to -1, and the valid alternative of 10 is not used because
    // its window is not a time of day. The download keeps its 30, so one bad key does not discard
    // the others.
    EXPECT_EQ(-1, runner->getUploadBW());
    EXPECT_EQ(30, runner->getDownloadBW());
    // The thread goes on.
    ASSERT_TRUE(clock.runPass());
    ASSERT_TRUE(clock.runPass());
}

TEST_F(FSAppRunnerSchedulesTest, AFailingPassIsLoggedAndTheNextOneRuns)
{
    build();
    // Sync is allowed on Mondays from 08:00 to 09:00 only. The fixture's starting time must lie
    // outside that hour for the second pass to disable sync.
    timeActive("Custom Schedule =1@08:00:00-09:00:00");
    LogCapture log({"Sync"});
    // Only the next clock read throws. The first pass therefore leaves "disablesync" at 0, and the
    // second, with the same schedule, sets it to 1.
    clock.throwOnNextReads(1);
    ASSERT_TRUE(clock.runPass());
    EXPECT_TRUE(log.contains("checkTimeActiveHours : Exception caught : clock broken for this pass"));
    EXPECT_EQ("0", config("disablesync", "0"));
    ASSERT_TRUE(clock.runPass());
    EXPECT_EQ("1", config("disablesync", "0"));
}

TEST_F(FSAppRunnerSchedulesTest, TheTimeActiveScheduleTurnsSyncOffAndOn)
{
    build();
    UiEventRecorder events;
    // The form is a list of weekdays, where 1 is Monday, then "@" and a start and end time.
    const std::string weekdays = "Custom Schedule =1,2,3,4,5@08:00:00-18:00:00";
    // Sync stays off for an empty schedule or a range without an end. Times out of range fall back
    // to 08:00 to 20:00, so 19:00 is on and 07:00 is off. A start of 08:60 carries over to 09:00,
    // which leaves 08:59 outside.
    const struct
    {
        const char* name;
        std::string schedule;
        int day, h, m; // 2024-03-04 is a Monday, 2024-03-09 a Saturday
        const char* disableSync;
    } rows[] = {
        {"saturday", weekdays, 9, 10, 0, "1"},
        {"monday at ten", weekdays, 4, 10, 0, "0"},
        {"monday before eight", weekdays, 4, 7, 59, "1"},
        {"empty schedule", "", 4, 10, 0, "1"},
        {"every day (empty list)", "Custom Schedule =@08:00:00-18:00:00", 9, 10, 0, "0"},
        {"x means sunday", "Custom Schedule =x@08:00:00-18:00:00", 9, 10, 0, "1"},
        {"x means sunday (on sunday)", "Custom Schedule =x@08:00:00-18:00:00", 10, 10, 0, "0"},
        {"clamped to 08-20 (19:00)", "Custom Schedule =-1@25:00:00-30:61:99", 4, 19, 0, "0"},
        {"clamped to 08-20 (07:00)", "Custom Schedule =-1@25:00:00-30:61:99", 4, 7, 0, "1"},
        {"minute sixty carries on", "Custom Schedule =-1@08:60:00-09:00:00", 4, 8, 59, "1"},
        {"malformed range", "Custom Schedule =-1@08:00:00", 4, 10, 0, "1"},
    };
    for (const auto& row : rows)
    {
        timeActive(row.schedule);
        clock.set(2024, 3, row.day, row.h, row.m, 0);
        EXPECT_EQ(row.disableSync, disableSyncAfterPass()) << row.name;
    }

    // A change restarts once and posts one status change; no change, no event.
    timeActive(weekdays);
    clock.set(2024, 3, 4, 10, 0, 0);
    // Brings "disablesync" to 0 on the Monday before the events are cleared, so that the Saturday
    // pass is the only change counted.
    disableSyncAfterPass();
    events.clear();
    clock.set(2024, 3, 9, 10, 0, 0);
    EXPECT_EQ("1", disableSyncAfterPass());
    EXPECT_EQ(1, events.count(16));
    // The clock has not moved, so this pass finds the state already right and the count stays at
    // 1.
    EXPECT_EQ("1", disableSyncAfterPass());
    EXPECT_EQ(1, events.count(16));
}

// Sync runs strictly after the start second and strictly before the end second.
TEST_F(FSAppRunnerSchedulesTest, TheTimeActiveWindowOpensAfterItsStartSecondAndClosesOnItsEnd)
{
    build();
    timeActive("Custom Schedule =-1@08:30:15-18:45:30");
    const struct
    {
        int h, m, s;
        const char* disableSync;
    } rows[] = {
        {8, 30, 14, "1"}, {8, 30, 15, "1"}, {8, 30, 16, "0"}, {18, 45, 29, "0"}, {18, 45, 30, "1"}, {18, 45, 31, "1"},
    };
    for (const auto& row : rows)
    {
        clock.set(2024, 3, 4, row.h, row.m, row.s);
        EXPECT_EQ(row.disableSync, disableSyncAfterPass()) << row.h << ":" << row.m << ":" << row.s;
        // The direct query must agree with the setting: active exactly when "disablesync" is 0.
        EXPECT_EQ(std::string(row.disableSync) == "0", runner->IsSyncActiveDuringTACHours());
    }
}

TEST_F(FSAppRunnerSchedulesTest, TheScheduleIsIgnoredWhenOffOrInDocumentEditOnlyMode)
{
    build();
    // A Saturday, which the Monday-only schedule below would disable if it were applied.
    clock.set(2024, 3, 9, 10, 0, 0);
    timeActive("Custom Schedule =1@08:00:00-18:00:00", "0");
    EXPECT_EQ("0", disableSyncAfterPass());
    EXPECT_TRUE(runner->IsSyncActiveDuringTACHours());
    timeActive("Custom Schedule =1@08:00:00-18:00:00");
    // The schedule is switched on again here, so only this mode keeps it from disabling sync. Once
    // the mode is off, the same schedule and clock give 1.
    runner->setDocumentEditOnlyMode("1");
    EXPECT_TRUE(runner->IsDocumentEditOnlyModeSelected());
    EXPECT_EQ("1", setting("documenteditonly"));
    EXPECT_EQ("0", disableSyncAfterPass());
    runner->setDocumentEditOnlyMode("0");
    EXPECT_EQ("1", disableSyncAfterPass());
    EXPECT_FALSE(runner->IsSyncActiveDuringTACHours());
}

TEST_F(FSAppRunnerSchedulesTest, TimeActiveSettingsAreStoredWithARestart)
{
    build();
    UiEventRecorder events;
    // Only the switch is passed in. The schedule that was not given reads back as an empty text.
    RecordList records{RecordPtr(new Record{{"timeactivecontrolsset", "1"}})};
    runner->setTimeActiveSettings(records);
    RecordList stored = runner->getTimeActiveSettings();
    EXPECT_EQ("1", (*stored.front())["timeactivecontrolsset"]);
    EXPECT_EQ("", (*stored.front())["activesyncschedule"]);
    EXPECT_EQ(1, events.count(16));
}

} // namespace
} // namespace FerryTest

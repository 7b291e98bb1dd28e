// A write crossed a placement when it landed within the scan's settle pause
// after it and is dated before it; the files placed lately are looked at
// once more until that pause has passed, and forgotten then.
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <Poco/FileStream.h>
#include "store/FSSyncRecord.h"
#include "support/TempDir.h"
#include "worker/CrossedPlacement.h"
#include "worker/LocalFileState.h"
#include "worker/RecentPlacements.h"

using Varmel::Sync::CrossedPlacement;
using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::LocalFileState;
using Varmel::Sync::RecentPlacements;

namespace {

const Poco::Int64 SECOND = 1000000000;
const Poco::Int64 PLACED = 1766000000 * SECOND;
const Poco::Int64 RESTORED = 1577872800 * SECOND;

// Nanoseconds since 1970 as a UTC time value.
Poco::Int64 utc(Poco::Int64 ns)
{
    return ns / 100 + 122192928000000000LL;
}

LocalFileState fileAt(Poco::Int64 changedNs, Poco::Int64 modifiedNs)
{
    LocalFileState state;
    state.exists = true;
    state.changedNs = changedNs;
    state.modifiedNs = modifiedNs;
    state.modified = utc(modifiedNs);
    return state;
}

// A file written now, dated to the given second.
void writeDated(const std::string& path, long long second)
{
    {
        Poco::FileOutputStream out(path);
        out << "restored text";
    }
    struct timespec times[2] = {{static_cast<time_t>(second), 0}, {static_cast<time_t>(second), 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

} // namespace

TEST(CrossedPlacement, AWriteDatedBeforeItThatLandsWithinTheWindow)
{
    const Poco::Int64 window = CrossedPlacement::WINDOW_NS;
    const Poco::Int64 tick = CrossedPlacement::TICK_NS;
    // The placed version went up a few seconds before it was placed; the
    // other was restored with its old date kept.
    const Poco::Int64 sent = utc(PLACED - 3 * SECOND);
    const Poco::Int64 kept = utc(RESTORED);
    struct Case
    {
        const char* what;
        Poco::Int64 placedAt;
        Poco::Int64 version;
        LocalFileState now;
        bool changedSince;
        bool crossed;
    } cases[] = {
        {"a restore 0.3 s after", PLACED, sent, fileAt(PLACED + 300000000, RESTORED), true, true},
        {"seen only by its change time", PLACED, sent, fileAt(PLACED + 300000000, RESTORED), false, true},
        {"at the window's end", PLACED, sent, fileAt(PLACED + window, RESTORED), true, true},
        {"after the window", PLACED, sent, fileAt(PLACED + window + 1, RESTORED), true, false},
        {"an edit dated after the placement", PLACED, sent, fileAt(PLACED + 300000000, PLACED + 300000000), true,
         false},
        {"in the placement's tick, told by its size or time", PLACED, sent, fileAt(PLACED - tick / 2, RESTORED),
         true, true},
        {"the placed file itself", PLACED, sent, fileAt(PLACED - tick / 2, RESTORED), false, false},
        {"a change before the placement", PLACED, sent, fileAt(PLACED - 2 * tick, RESTORED), true, false},
        {"dated as a version restored with its date", PLACED, kept, fileAt(PLACED + 300000000, RESTORED), false,
         true},
        {"dated after a version restored with its date, in its second", PLACED, kept,
         fileAt(PLACED + 300000000, RESTORED + 500000000), true, false},
        {"a version this client did not place", FSSyncRecord::NO_LOCAL_TIME, sent, fileAt(PLACED, RESTORED), true,
         false},
        {"no file", PLACED, sent, LocalFileState(), true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.crossed, CrossedPlacement::crossed(c.placedAt, c.version, c.now, c.changedSince)) << c.what;
}

TEST(RecentPlacements, EachIsLookedAtUntilItsWindowHasPassed)
{
    FerryTest::TempDir dir;
    const std::string restored = dir.path() + "/restored.txt";
    const std::string untouched = dir.path() + "/untouched.txt";
    ASSERT_NO_FATAL_FAILURE(writeDated(restored, 1577872800));
    ASSERT_NO_FATAL_FAILURE(writeDated(untouched, 1577872800));
    const Poco::Int64 written = LocalFileState::of(restored).changedNs;
    const Poco::Int64 placedAgain = LocalFileState::of(untouched).changedNs + 1;
    const Poco::Int64 window = CrossedPlacement::WINDOW_NS;

    RecentPlacements recent;
    // Placed a second before the restore landed; the other placed again
    // after it; a third file placed once the first one's moments are over
    // (a long pass), which looks at the first one then.
    recent.placed("My Files/restored.txt", restored, written - SECOND, utc(written));
    recent.placed("My Files/untouched.txt", untouched, written - SECOND, utc(written));
    recent.placed("My Files/untouched.txt", untouched, placedAgain, utc(written));
    recent.placed("My Files/gone.txt", dir.path() + "/gone.txt", written - SECOND + window + 1, utc(written));
    const std::vector<RecentPlacements::Crossed> crossed = recent.sweep(written);
    ASSERT_EQ(1u, crossed.size());
    EXPECT_EQ("My Files/restored.txt", crossed.front().fullPath);
    EXPECT_EQ(written - SECOND, crossed.front().placedAt);
    EXPECT_TRUE(recent.sweep(placedAgain + window).empty());
    EXPECT_FALSE(recent.empty());
    EXPECT_TRUE(recent.sweep(placedAgain + 2 * window).empty());
    EXPECT_TRUE(recent.empty());
}

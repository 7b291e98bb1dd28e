#include "worker/CutUploads.h"

#include <set>
#include <gtest/gtest.h>

using Varmel::Sync::CutUploads;

namespace {

Poco::Timestamp at(long long seconds)
{
    return Poco::Timestamp(seconds * Poco::Timestamp::resolution());
}

} // namespace

// The pause after a cut lies between its shortest length and twice that:
// the first pause doubled after each cut in a row, at least as long as the
// upload had been sent for, never above the cap.
TEST(CutUploadsTest, ThePauseGrowsWithEachCutInARowAndIsDrawnWithinItsBounds)
{
    const struct
    {
        double draw;
        long long sentFor;
        long long pauses[5];
    } cases[] = {
        {0.0, 0, {15, 30, 60, 120, 200}},
        {0.5, 0, {22, 45, 90, 180, 300}},
        {0.999, 0, {29, 59, 119, 239, 399}},
        // An upload that ran for 50 s waits at least that long.
        {0.0, 50, {50, 50, 60, 120, 200}},
        // The cap bounds the shortest pause, whatever the upload ran for.
        {0.0, 1000, {200, 200, 200, 200, 200}},
    };
    for (const auto& c : cases)
    {
        const double draw = c.draw;
        CutUploads cuts({15, 200}, [draw] { return draw; });
        long long now = 1000;
        for (int n = 1; n <= 5; ++n)
        {
            const CutUploads::Cut cut = cuts.cut("/f", at(now), c.sentFor);
            EXPECT_EQ(n, cut.inARow);
            EXPECT_EQ(c.pauses[n - 1], cut.pauseSeconds) << "draw " << draw << ", cut " << n;
            EXPECT_TRUE(cuts.waits("/f", at(now + cut.pauseSeconds - 1)));
            EXPECT_FALSE(cuts.waits("/f", at(now + cut.pauseSeconds)));
            now += cut.pauseSeconds;
        }
    }
}

// Drawn by chance, the pauses of one length differ from cut to cut, so that
// two machines whose uploads cut each other come apart.
TEST(CutUploadsTest, PausesDrawnByChanceDiffer)
{
    CutUploads cuts({100, 1000});
    std::set<long long> pauses;
    for (int i = 0; i < 20; ++i)
    {
        const long long pause = cuts.cut("/f" + std::to_string(i), at(0), 0).pauseSeconds;
        EXPECT_GE(pause, 100);
        EXPECT_LE(pause, 200);
        pauses.insert(pause);
    }
    EXPECT_GT(pauses.size(), 1u);
}

// The user is told once, at the third cut in a row; an upload that ended
// (landed, or gave way to another version) starts counting anew.
TEST(CutUploadsTest, CutsThatGoOnAreToldOnceUntilTheUploadEnds)
{
    CutUploads cuts({10, 100}, [] { return 0.0; });
    std::vector<bool> told;
    for (int n = 1; n <= 4; ++n)
        told.push_back(cuts.cut("/f", at(0), 0).tell);
    EXPECT_EQ((std::vector<bool>{false, false, true, false}), told);
    EXPECT_EQ(4, cuts.cutsSoFar());

    cuts.ended("/f");
    EXPECT_FALSE(cuts.waits("/f", at(0)));
    const CutUploads::Cut again = cuts.cut("/f", at(0), 0);
    EXPECT_EQ(1, again.inARow);
    EXPECT_EQ(10, again.pauseSeconds);
    EXPECT_FALSE(again.tell);
    EXPECT_FALSE(cuts.cut("/f", at(0), 0).tell);
    EXPECT_TRUE(cuts.cut("/f", at(0), 0).tell);
}

// A scan is asked for once per pause, when it is over.
TEST(CutUploadsTest, EachPauseThatEndsAsksForOneScan)
{
    CutUploads cuts({10, 100}, [] { return 0.0; });
    cuts.cut("/a", at(0), 0);
    cuts.cut("/b", at(5), 0);
    EXPECT_TRUE(cuts.pausesOver(at(9)).empty());
    EXPECT_EQ(std::vector<std::string>{"/a"}, cuts.pausesOver(at(10)));
    EXPECT_TRUE(cuts.pausesOver(at(11)).empty());
    EXPECT_EQ(std::vector<std::string>{"/b"}, cuts.pausesOver(at(15)));
    cuts.cut("/a", at(20), 0);
    EXPECT_TRUE(cuts.pausesOver(at(39)).empty());
    EXPECT_EQ(std::vector<std::string>{"/a"}, cuts.pausesOver(at(40)));
}

/*
 * Checks that posted events reach whichever recorder is in scope, in order and from several
 * threads, and go nowhere when there is none.
 */
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "worker/UiEvent.h"
#include "worker/UiEventRecorder.h"

using FerryTest::UiEventRecorder;
using Varmel::Sync::uiPostEvent;

TEST(UiEvent, WithoutASinkEventsAreDropped)
{
    uiPostEvent(4, "nobody listens", 2, false);
    // Created after the post, so an empty list also shows that events are not kept for a later
    // sink.
    UiEventRecorder recorder;
    EXPECT_TRUE(recorder.events().empty());
}

TEST(UiEvent, RecorderSeesCodeTextLevelAndFlagInOrder)
{
    UiEventRecorder recorder;
    uiPostEvent(14, "a.txt", 1, false);
    uiPostEvent(4, "Login Failed, relogin", 2, true);
    // Posting through the hook object must reach the same recorder as the free function.
    Varmel::Sync::uiEventHook().uiPostEvent(10, "Scanning..", 100, false);

    auto events = recorder.events();
    // Stops the test here on a wrong count, since the indexing below would run past the end.
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(14, events[0].code);
    EXPECT_EQ("a.txt", events[0].message);
    EXPECT_EQ(1, events[0].level);
    EXPECT_TRUE(events[1].flag);
    EXPECT_EQ(std::vector<std::string>{"Login Failed, relogin"}, recorder.texts(4));
    EXPECT_EQ(100, events[2].level);
}

TEST(UiEvent, EventsFromManyThreadsAreAllRecordedAndStopWithTheRecorder)
{
    {
        UiEventRecorder recorder;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([] {
                for (int i = 0; i < 250; ++i) uiPostEvent(16, "", 0, false);
            });
        // All posts must be finished before counting: 4 threads × 250 posts = 1000.
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(1000, recorder.count(16));
    }
    uiPostEvent(16, "after", 0, false);   // no sink left: must not touch the destroyed recorder
}

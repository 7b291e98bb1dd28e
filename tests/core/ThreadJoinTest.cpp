#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include <Poco/Event.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "core/ThreadJoin.h"

using Varmel::Sync::ThreadJoin;

namespace {

// Long enough for a loaded machine, short enough that a hang fails the test
// instead of stopping the run.
const long WAIT_MS = 10000;

class Body : public Poco::Runnable
{
public:
    explicit Body(std::function<void()> body) : m_body(std::move(body)) {}
    void run() override
    {
        m_body();
        finished = true;
    }
    std::atomic<bool> finished{false};

private:
    std::function<void()> m_body;
};

} // namespace

// A thread that ended by itself is still joined, once, however often a stop
// asks; one that never started has nothing to join.
TEST(ThreadJoin, JoinsAThreadThatEndedBeforeTheStopAndOnlyOnce)
{
    Poco::Thread thread;
    ThreadJoin join(thread);
    EXPECT_FALSE(join.join());

    Body body([] {});
    join.start(body);
    for (int i = 0; i < WAIT_MS && thread.isRunning(); ++i)
        Poco::Thread::sleep(1);
    ASSERT_FALSE(thread.isRunning());

    EXPECT_TRUE(join.join());
    EXPECT_TRUE(join.join());
    EXPECT_TRUE(body.finished);
}

// The thread may reach its own stop (a worker that drops itself); it must not
// wait for itself, and the join is left to the owner.
TEST(ThreadJoin, TheThreadItselfDoesNotWaitForItsOwnEnd)
{
    Poco::Thread thread;
    ThreadJoin join(thread);
    std::atomic<bool> returned{false};
    Body body([&] { returned = join.join(); });
    join.start(body);
    ASSERT_TRUE(thread.tryJoin(WAIT_MS)) << "the thread waited for itself";
    EXPECT_TRUE(returned);
}

// Two stops at once (the controller's and the last owner's): neither returns
// while the thread is still running, so neither can free what it runs on.
TEST(ThreadJoin, EveryCallerReturnsOnlyAfterTheThreadHasEnded)
{
    Poco::Thread thread;
    ThreadJoin join(thread);
    Poco::Event release;
    Body body([&] { release.tryWait(WAIT_MS); });
    join.start(body);

    std::atomic<int> sawRunning{0};
    auto stop = [&] {
        join.join();
        if (!body.finished)
            ++sawRunning;
    };
    Body firstStop(stop);
    Body secondStop(stop);
    Poco::Thread first;
    Poco::Thread second;
    first.start(firstStop);
    second.start(secondStop);
    Poco::Thread::sleep(50);
    release.set();
    first.join();
    second.join();
    EXPECT_EQ(0, sawRunning.load());
}

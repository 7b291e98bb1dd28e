#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include <Poco/ErrorHandler.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include "core/PooledActivity.h"
#include "support/TimeLimit.h"

using Varmel::Sync::PooledActivity;

namespace {

class Owner
{
public:
    explicit Owner(std::function<void(Owner&)> body = {}) : m_body(std::move(body)) {}
    PooledActivity<Owner> activity{this, &Owner::run};
    std::atomic<int> runs{0};
    std::atomic<bool> sawStop{false};

private:
    void run()
    {
        ++runs;
        if (m_body) m_body(*this);
    }
    std::function<void(Owner&)> m_body;
};

// Swallows what a body throws on a pooled thread, counting it.
class CountingErrorHandler : public Poco::ErrorHandler
{
public:
    void exception(const Poco::Exception&) override { ++count; }
    void exception(const std::exception&) override { ++count; }
    void exception() override { ++count; }
    std::atomic<int> count{0};
};

} // namespace

// A started body runs on the pool, sees a stop at its check points, and the
// wait returns only once it has ended; a second start while it runs does
// nothing, and a finished activity starts again.
TEST(PooledActivity, RunsStopsWaitsAndStartsAgain)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    Poco::ThreadPool pool(1, 2);
    Poco::Event started;
    Owner owner([&](Owner& self) {
        started.set();
        while (!self.activity.isStopped())
            Poco::Thread::sleep(1);
        self.sawStop = true;
    });
    EXPECT_FALSE(owner.activity.isRunning());
    owner.activity.wait(); // never started: nothing to wait for

    owner.activity.start(pool);
    started.wait();
    owner.activity.start(pool);
    EXPECT_TRUE(owner.activity.isRunning());
    EXPECT_THROW(owner.activity.wait(20), Poco::TimeoutException);

    owner.activity.stop();
    owner.activity.wait();
    EXPECT_FALSE(owner.activity.isRunning());
    EXPECT_TRUE(owner.sawStop);
    EXPECT_EQ(1, owner.runs);

    owner.sawStop = false;
    owner.activity.start(pool);
    EXPECT_FALSE(owner.activity.isStopped());
    started.wait();
    owner.activity.stop();
    owner.activity.wait(30000);
    EXPECT_EQ(2, owner.runs);
    EXPECT_TRUE(owner.sawStop);
}

// A body that throws still ends its run (the exception goes to the pool's
// error handler); a pool with no thread to give refuses the start and the
// activity stays idle.
TEST(PooledActivity, AThrowingBodyEndsItsRunAndAFullPoolRefusesTheStart)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    CountingErrorHandler handler;
    Poco::ErrorHandler* previous = Poco::ErrorHandler::set(&handler);
    {
        Poco::ThreadPool pool(1, 1);
        Owner thrower([](Owner&) { throw std::runtime_error("body failed"); });
        thrower.activity.start(pool);
        thrower.activity.wait();
        EXPECT_FALSE(thrower.activity.isRunning());
        pool.joinAll();
        EXPECT_EQ(1, handler.count);

        Poco::Event release;
        Owner holder([&](Owner&) { release.wait(); });
        holder.activity.start(pool);
        Owner refused;
        EXPECT_THROW(refused.activity.start(pool), Poco::NoThreadAvailableException);
        EXPECT_FALSE(refused.activity.isRunning());
        refused.activity.wait();
        release.set();
        holder.activity.wait();
    }
    Poco::ErrorHandler::set(previous);
}

// The owner frees the activity as soon as the wait returns, as the worker
// does with its scan: the pooled thread must be done with it by then.
TEST(PooledActivity, TheOwnerMayFreeItTheMomentTheWaitReturns)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(120));
    Poco::ThreadPool pool(2, 4);
    for (int i = 0; i < 3000; ++i)
    {
        auto owner = std::make_unique<Owner>();
        owner->activity.start(pool);
        if (i % 2 == 0)
        {
            while (owner->activity.isRunning())
            {
            }
        }
        else
        {
            owner->activity.wait();
        }
        EXPECT_EQ(1, owner->runs);
        owner.reset();
    }
}

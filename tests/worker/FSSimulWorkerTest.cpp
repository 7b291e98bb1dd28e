#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include "support/FailingLog.h"
#include "support/LogCapture.h"
#include "support/TimeLimit.h"
#include "worker/FSSimulWorker.h"
#include "worker/ScriptedJobs.h"
#include "worker/WorkerServerFixture.h"

using namespace Varmel::Sync;
using FerryTest::ScriptedJobs;

namespace {

ActiveThreadContext job(const std::string& name)
{
    ActiveThreadContext j;
    j.mode = ACTIVE_UPLOAD;
    j.remotePath = name;
    return j;
}

Quellstor::QSConnectorPtr offlineConnector()
{
    RecordList config{RecordPtr(new Record{{"url", "http://127.0.0.1:1"}})};
    return Quellstor::QSConnectorPtr(new Quellstor::QSConnector(config, false, "tests", {}));
}

// addJob run on a helper thread, so that the test can watch it wait.
class PendingAdd
{
public:
    PendingAdd(FSSimulWorker& pool, ActiveThreadContext& j)
        : m_thread([this, &pool, &j] {
              m_result = pool.addJob(j);
              m_done = true;
          })
    {
    }
    ~PendingAdd()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    bool done() const { return m_done; }
    bool result()
    {
        m_thread.join();
        return m_result;
    }

private:
    std::atomic<bool> m_done{false};
    bool m_result = false;
    std::thread m_thread;
};

void pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

TEST(FSSimulWorker, ThirdJobWaitsForAFreeSlotAndJobsTakeTheLowestFreeSlot)
{
    // A slot's end whose wake-up is lost leaves the third job waiting for ever.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    ScriptedJobs jobs;
    FSSimulWorker pool(&jobs, 2, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));

    ActiveThreadContext a = job("a"), b = job("b"), c = job("c");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    EXPECT_EQ(0, a.slot);
    EXPECT_EQ(1, b.slot);
    EXPECT_NE(a.connector, b.connector);

    {
        PendingAdd third(pool, c);
        pause(150);
        EXPECT_FALSE(third.done()) << "both slots are busy";
        jobs.release("b");
        EXPECT_TRUE(third.result());
    }
    EXPECT_EQ(1, c.slot) << "the slot that b freed";
    EXPECT_EQ(b.connector, c.connector) << "a slot keeps its connector from job to job";

    jobs.release("a");
    jobs.release("c");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(0u, pool.runningJobs());

    ActiveThreadContext d = job("d");
    jobs.release("d");
    ASSERT_TRUE(pool.addJob(d));
    EXPECT_EQ(0, d.slot);
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), jobs.started());
}

// A job that reports failure and a job that ends by an exception both latch
// the pool: it starts nothing more, frees the slot and reports the failure.
TEST(FSSimulWorker, FailedOrThrowingJobLatchesThePoolAndFreesItsSlot)
{
    // A slot that is never freed makes the wait hang.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    for (ScriptedJobs::Outcome outcome : {ScriptedJobs::FAIL, ScriptedJobs::THROW})
    {
        SCOPED_TRACE(outcome == ScriptedJobs::FAIL ? "fails" : "throws");
        FerryTest::LogCapture log({"Sync"});
        ScriptedJobs jobs;
        FSSimulWorker pool(&jobs, 2, RecordList());
        ASSERT_EQ(1, pool.init(offlineConnector()));
        jobs.script("bad", outcome);
        ActiveThreadContext bad = job("bad"), good = job("good"), late = job("late");
        ASSERT_TRUE(pool.addJob(bad));
        ASSERT_TRUE(pool.addJob(good));
        jobs.release("bad");
        jobs.release("good");

        EXPECT_FALSE(pool.waitForAllJobs());
        EXPECT_EQ(0u, pool.runningJobs());
        EXPECT_FALSE(pool.addJob(late));
        EXPECT_FALSE(pool.available());
        EXPECT_EQ((std::vector<std::string>{"bad", "good"}), jobs.started());
        EXPECT_EQ(outcome == ScriptedJobs::THROW,
                  log.contains("clearJobs : transfer job ended by an exception: "));
    }
}

TEST(FSSimulWorker, FailureDuringTheWaitLetsThatJobStartAndRefusesTheNext)
{
    // A lost wake-up of the failed job's end leaves the second one waiting.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    ScriptedJobs jobs;
    FSSimulWorker pool(&jobs, 1, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    jobs.script("first", ScriptedJobs::FAIL);
    ActiveThreadContext first = job("first"), second = job("second"), third = job("third");
    ASSERT_TRUE(pool.addJob(first));
    {
        PendingAdd waiting(pool, second);
        pause(50);
        EXPECT_FALSE(waiting.done());
        jobs.release("first");
        EXPECT_TRUE(waiting.result());
    }
    EXPECT_EQ(0, second.slot);
    EXPECT_FALSE(pool.addJob(third));
    jobs.release("second");
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), jobs.started());
}

TEST(FSSimulWorker, DestructorWaitsForRunningJobsBeforeTheirOwnerGoes)
{
    // A lost wake-up of the last end leaves the destructor waiting.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    auto jobs = std::make_unique<ScriptedJobs>();
    std::thread releaser;
    {
        FSSimulWorker pool(jobs.get(), 3, RecordList());
        ASSERT_EQ(1, pool.init(offlineConnector()));
        ActiveThreadContext a = job("a"), b = job("b");
        ASSERT_TRUE(pool.addJob(a));
        ASSERT_TRUE(pool.addJob(b));
        releaser = std::thread([&] {
            pause(100);
            jobs->release("a");
            jobs->release("b");
        });
    }
    // Both jobs ran to their end inside the destructor; the starter may go now
    // (a job still running would touch it after this point). The releaser is
    // the test's own thread: it is joined before the starter goes.
    EXPECT_EQ(2, jobs->ended());
    releaser.join();
    jobs.reset();
}

TEST(FSSimulWorker, WaitingForAllJobsOfAnEmptyPoolAnswersAtOnce)
{
    ScriptedJobs jobs;
    FSSimulWorker pool(&jobs, 4, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    EXPECT_TRUE(pool.available());
    EXPECT_TRUE(pool.waitForAllJobs());
}

TEST(FSSimulWorker, WaitingDoesNotKeepACoreBusy)
{
    // A lost wake-up of a's end leaves the second job waiting.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    ScriptedJobs jobs;
    FSSimulWorker pool(&jobs, 1, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext a = job("a"), b = job("b");
    ASSERT_TRUE(pool.addJob(a));

    std::clock_t cpuBefore = std::clock();
    {
        PendingAdd waiting(pool, b);
        pause(400);
        jobs.release("a");
        EXPECT_TRUE(waiting.result());
    }
    jobs.release("b");
    EXPECT_TRUE(pool.waitForAllJobs());
    double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    // A spinning wait burns the whole 0.4 s (or more, under the sanitizers).
    EXPECT_LT(cpuSeconds, 0.2);
}

TEST(FSSimulWorker, AJobThatCannotBeStartedLeavesItsSlotFree)
{
    // A lost wake-up of the one job's end leaves the wait for it hanging.
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    ScriptedJobs jobs;
    FSSimulWorker pool(&jobs, 1, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext a = job("a"), b = job("b");
    jobs.refuseStart(true);
    EXPECT_FALSE(pool.addJob(a));
    jobs.refuseStart(false);
    jobs.release("b");
    ASSERT_TRUE(pool.addJob(b));
    EXPECT_EQ(0, b.slot);
    EXPECT_TRUE(pool.waitForAllJobs());
}

TEST(FSSimulWorker, JobLimitStaysBetweenOneAndTheFreeThreads)
{
    struct Row
    {
        int maxThreads;
        std::size_t items;
        int freeThreads;
        int expected;
    };
    const Row rows[] = {
        {0, 5, 16, 1},           // missing or zero "maxthreads": one at a time
        {-1, 3, 16, 3},          // no limit: one per item
        {8, 3, 16, 3},           // never more than there are items
        {2, 10, 16, 2},
        {5, 0, 16, 1},           // nothing to do still makes a pool of one
        {-1, 0, 16, 1},
        {-1, 100, 4, 4},         // no limit never asks for more threads than are left
        {50, 100, 4, 4},
        {5, 10, 0, 1},           // an exhausted thread pool still gets one job
        {INT_MAX, std::size_t(1) << 40, 16, 16},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, FSSimulWorker::jobLimit(row.maxThreads, row.items, row.freeThreads))
            << row.maxThreads << " " << row.items << " " << row.freeThreads;

    Poco::ThreadPool threads(1, 3);
    EXPECT_EQ(3, FSSimulWorker::jobLimit(-1, 100, threads));
    EXPECT_LE(FSSimulWorker::jobLimit(-1, 1000), Poco::ThreadPool::defaultPool().capacity());
}

class FSSimulWorkerLogin : public FerryTest::WorkerServerFixture
{
};

TEST_F(FSSimulWorkerLogin, InitMakesOneConnectorCopyPerSlot)
{
    ScriptedJobs jobs;
    // Without a connector the pool logs in from the settings.
    FSSimulWorker pool(&jobs, 2, settings);
    ASSERT_EQ(1, pool.init(Quellstor::QSConnectorPtr()));
    ActiveThreadContext a = job("a"), b = job("b");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    jobs.release("a");
    jobs.release("b");
    ASSERT_TRUE(a.connector && b.connector);
    EXPECT_NE(a.connector, b.connector);
    EXPECT_TRUE(a.connector->isAuthenticated());
    EXPECT_TRUE(b.connector->isAuthenticated());
    EXPECT_TRUE(pool.waitForAllJobs());

    // A given connector is copied as it is, logged in or not.
    Quellstor::QSConnectorPtr given = offlineConnector();
    FSSimulWorker second(&jobs, 1, settings);
    ASSERT_EQ(1, second.init(given));
    ActiveThreadContext c = job("c");
    jobs.release("c");
    ASSERT_TRUE(second.addJob(c));
    EXPECT_NE(given, c.connector);
    EXPECT_FALSE(c.connector->isAuthenticated());
    EXPECT_TRUE(second.waitForAllJobs());
}

TEST_F(FSSimulWorkerLogin, InitWithoutALoginMakesNoSlotsAndTellsAUserStepApart)
{
    ScriptedJobs jobs;
    struct Row
    {
        const char* what;
        std::function<void()> arrange;
        int expected;
    };
    const Row rows[] = {
        {"refused password", [&] { config()["password"] = "wrong"; }, -1},
        {"second factor", [&] { server.setTwoFactor(USER, "123456"); }, -2},
        {"no server", [&] { config()["url"] = "http://127.0.0.1:1"; }, -1},
        // A device that logs in by authorisation code and whose code the
        // server refuses needs the user, as a second factor does.
        {"device code refused",
         [&] {
             config()["loginmode"] = "1";
             config()["devauthcode"] = "not-issued";
         },
         -2},
        {"device code accepted",
         [&] {
             config()["loginmode"] = "1";
             config()["devauthcode"] = server.issueDeviceCode(USER);
         },
         1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        WorkerServerFixture::config()["password"] = PASSWORD;
        config()["url"] = server.url();
        server.setTwoFactor(USER, "");
        config().erase("loginmode");
        config().erase("devauthcode");
        row.arrange();
        FSSimulWorker pool(&jobs, 2, settings);
        EXPECT_EQ(row.expected, pool.init(Quellstor::QSConnectorPtr()));
        if (row.expected == 1)
            continue;
        ActiveThreadContext a = job("a");
        EXPECT_FALSE(pool.addJob(a));
        EXPECT_TRUE(jobs.started().empty());
    }
}

namespace {

// An owner that runs the job bodies itself: each job, named by its remote
// path, waits until the test releases it, notes the thread it ran on, and
// then succeeds, reports failure or throws, as scripted for its name.
class OwnJobs : public Varmel::Sync::SimulCallbackBase
{
public:
    enum Outcome { SUCCEED, FAIL, THROW_POCO, THROW_STD };

    Poco::ActiveResult<ActiveThreadContext> startJob(const ActiveThreadContext&) override
    {
        ++m_startJobCalls;
        throw Poco::IllegalStateException("the pool runs these jobs itself");
    }
    bool runsJobs() const override { return true; }
    ActiveThreadContext runJob(const ActiveThreadContext& job) override
    {
        Outcome outcome = SUCCEED;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_threads[job.remotePath] = Poco::Thread::current() ? Poco::Thread::current()->name() : "";
            m_released.wait(lock, [&] { return m_gates.count(job.remotePath) > 0; });
            if (m_outcomes.count(job.remotePath)) outcome = m_outcomes[job.remotePath];
        }
        ++m_ended;
        if (outcome == THROW_POCO) throw Poco::IOException("scripted failure");
        if (outcome == THROW_STD) throw std::runtime_error("scripted failure");
        ActiveThreadContext out(job);
        out.success = outcome == SUCCEED;
        return out;
    }

    void script(const std::string& name, Outcome outcome)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes[name] = outcome;
    }
    void release(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gates.insert(name);
        m_released.notify_all();
    }
    // The name of the thread the job of this name ran on.
    std::string threadOf(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads[name];
    }
    int ended() const { return m_ended; }
    int startJobCalls() const { return m_startJobCalls; }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::set<std::string> m_gates;
    std::map<std::string, Outcome> m_outcomes;
    std::map<std::string, std::string> m_threads;
    std::atomic<int> m_ended{0};
    std::atomic<int> m_startJobCalls{0};
};

} // namespace

// The owner learns of a job's end from whichever slot it ran on, not only from
// the oldest job, and a slot runs its jobs one after another on one thread.
TEST(FSSimulWorker, OwnerRunJobsGoOnOneThreadPerSlotAndAnyEndFreesItsSlot)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    OwnJobs jobs;
    FSSimulWorker pool(&jobs, 2, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext a = job("a"), b = job("b"), c = job("c");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    EXPECT_FALSE(pool.available());
    {
        PendingAdd third(pool, c);
        // The second job ends first; the first is still held.
        jobs.release("b");
        EXPECT_TRUE(third.result());
    }
    EXPECT_EQ(1, c.slot);
    EXPECT_EQ(1, jobs.ended()) << "only b has ended";
    jobs.release("c");
    jobs.release("a");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(0u, pool.runningJobs());
    EXPECT_EQ(3, jobs.ended());
    EXPECT_EQ(0, jobs.startJobCalls());
    EXPECT_EQ("Transfer 1", jobs.threadOf("a"));
    EXPECT_EQ("Transfer 2", jobs.threadOf("b"));
    EXPECT_EQ("Transfer 2", jobs.threadOf("c"));

    // Nothing runs: the wait answers at once, and a new job takes slot 0 again.
    EXPECT_TRUE(pool.available());
    ActiveThreadContext d = job("d");
    jobs.release("d");
    ASSERT_TRUE(pool.addJob(d));
    EXPECT_EQ(0, d.slot);
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ("Transfer 1", jobs.threadOf("d"));
}

// A job end that addJob has already reaped without waiting does not count
// again: the next addJob that finds every slot taken still waits for a slot.
TEST(FSSimulWorker, AnEndReapedWithoutWaitingDoesNotEndALaterWait)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    OwnJobs jobs;
    FSSimulWorker pool(&jobs, 2, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    ActiveThreadContext a = job("a"), b = job("b"), c = job("c"), d = job("d");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    jobs.release("a");
    while (jobs.ended() < 1)
        pause(1);
    pause(20);
    ASSERT_TRUE(pool.addJob(c)) << "a's slot is free";
    {
        PendingAdd fourth(pool, d);
        pause(50);
        EXPECT_FALSE(fourth.done()) << "b and c still run";
        jobs.release("b");
        EXPECT_TRUE(fourth.result());
    }
    jobs.release("c");
    jobs.release("d");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(4, jobs.ended());
}

// A body that reports failure or throws (either kind) latches the pool, and a
// thrown one is logged with its text.
TEST(FSSimulWorker, FailedOrThrowingOwnerRunJobLatchesThePool)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    const struct
    {
        OwnJobs::Outcome outcome;
        const char* logged;
    } rows[] = {
        {OwnJobs::FAIL, nullptr},
        {OwnJobs::THROW_POCO, "I/O error: scripted failure"},
        {OwnJobs::THROW_STD, "scripted failure"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.outcome);
        FerryTest::LogCapture log({"Sync"});
        OwnJobs jobs;
        jobs.script("bad", row.outcome);
        jobs.release("bad");
        FSSimulWorker pool(&jobs, 1, RecordList());
        ASSERT_EQ(1, pool.init(offlineConnector()));
        ActiveThreadContext bad = job("bad"), next = job("next");
        ASSERT_TRUE(pool.addJob(bad));
        EXPECT_FALSE(pool.waitForAllJobs());
        EXPECT_FALSE(pool.available());
        EXPECT_FALSE(pool.addJob(next));
        EXPECT_EQ(1, jobs.ended());
        const std::string prefix = "clearJobs : transfer job ended by an exception: ";
        EXPECT_EQ(row.logged ? 1 : 0, log.count(row.logged ? prefix + row.logged : prefix));
    }
}

// A pool ends whatever its log does: with every log line failing (a full
// disk), a job that ended by an exception is still reaped, whether the owner
// waits for it or the pool goes first, and nothing the log throws leaves the
// wait or the destructors of the pool and its slots' connectors.
TEST(FSSimulWorker, APoolEndsWhileItsLogFails)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    for (const bool waited : {true, false})
    {
        SCOPED_TRACE(waited ? "the owner waits" : "the pool goes first");
        FerryTest::FailingLog log;
        OwnJobs jobs;
        jobs.script("bad", OwnJobs::THROW_POCO);
        {
            FSSimulWorker pool(&jobs, 2, RecordList());
            ASSERT_EQ(1, pool.init(offlineConnector()));
            ActiveThreadContext bad = job("bad"), good = job("good");
            ASSERT_TRUE(pool.addJob(bad));
            ASSERT_TRUE(pool.addJob(good));
            log.fail();
            jobs.release("bad");
            jobs.release("good");
            if (waited)
            {
                bool allDone = true;
                EXPECT_NO_THROW(allDone = pool.waitForAllJobs());
                EXPECT_FALSE(allDone);
                EXPECT_EQ(0u, pool.runningJobs());
            }
        }
        EXPECT_EQ(2, jobs.ended());
        EXPECT_GT(log.refused(), 0);
    }
}

TEST(FSSimulWorker, DestructorWaitsForOwnerRunJobsAndEndsTheSlotsThreads)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    OwnJobs jobs;
    std::thread releaser;
    {
        FSSimulWorker pool(&jobs, 3, RecordList());
        ASSERT_EQ(1, pool.init(offlineConnector()));
        ActiveThreadContext a = job("a"), b = job("b");
        ASSERT_TRUE(pool.addJob(a));
        ASSERT_TRUE(pool.addJob(b));
        releaser = std::thread([&jobs] {
            pause(20);
            jobs.release("a");
            jobs.release("b");
        });
    }
    // Both jobs ran to their end inside the destructor.
    EXPECT_EQ(2, jobs.ended());
    releaser.join();
}

// Queued: a job that finds every slot taken goes behind a running job that has
// none waiting, on that slot's thread, without the owner waiting; only when
// every running job has one behind it does addJob wait.
TEST(FSSimulWorker, QueuedJobsGoBehindRunningOnesOnTheirSlotsThread)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    OwnJobs jobs;
    FSSimulWorker pool(&jobs, 2, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    pool.queueBehindRunningJobs(true);
    ActiveThreadContext a = job("a"), b = job("b"), c = job("c"), d = job("d"), e = job("e");
    ASSERT_TRUE(pool.addJob(a));
    ASSERT_TRUE(pool.addJob(b));
    ASSERT_TRUE(pool.addJob(c)) << "behind a, at once";
    ASSERT_TRUE(pool.addJob(d)) << "behind b, at once";
    EXPECT_EQ(0, c.slot);
    EXPECT_EQ(1, d.slot);
    EXPECT_FALSE(a.queued);
    EXPECT_TRUE(c.queued);
    EXPECT_EQ(4u, pool.runningJobs());
    EXPECT_FALSE(pool.available());
    {
        PendingAdd fifth(pool, e);
        pause(50);
        EXPECT_FALSE(fifth.done()) << "every running job has one behind it";
        // b ends: d starts on its thread, and e goes behind d.
        jobs.release("b");
        EXPECT_TRUE(fifth.result());
    }
    EXPECT_EQ(1, e.slot);
    jobs.release("d");
    jobs.release("e");
    jobs.release("a");
    jobs.release("c");
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(0u, pool.runningJobs());
    EXPECT_EQ(5, jobs.ended());
    EXPECT_EQ("Transfer 1", jobs.threadOf("c"));
    EXPECT_EQ("Transfer 2", jobs.threadOf("d"));
    EXPECT_EQ("Transfer 2", jobs.threadOf("e"));
    EXPECT_TRUE(pool.available());
}

// Queued: a job that fails or throws latches the pool, and the job behind it
// does not run at all; a job behind one that succeeded on another slot does.
TEST(FSSimulWorker, QueuedJobBehindAFailedOneDoesNotRun)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    for (const OwnJobs::Outcome outcome : {OwnJobs::FAIL, OwnJobs::THROW_POCO})
    {
        SCOPED_TRACE(outcome);
        FerryTest::LogCapture log({"Sync"});
        OwnJobs jobs;
        jobs.script("bad", outcome);
        FSSimulWorker pool(&jobs, 2, RecordList());
        ASSERT_EQ(1, pool.init(offlineConnector()));
        pool.queueBehindRunningJobs(true);
        ActiveThreadContext bad = job("bad"), good = job("good"), behindBad = job("behindBad"),
                            behindGood = job("behindGood"), late = job("late");
        ASSERT_TRUE(pool.addJob(bad));
        ASSERT_TRUE(pool.addJob(good));
        ASSERT_TRUE(pool.addJob(behindBad));
        ASSERT_TRUE(pool.addJob(behindGood));
        jobs.release("behindBad");
        jobs.release("behindGood");
        jobs.release("good");
        jobs.release("bad");
        EXPECT_FALSE(pool.waitForAllJobs());
        EXPECT_EQ(0u, pool.runningJobs());
        EXPECT_EQ(3, jobs.ended()) << "bad, good and the job behind good";
        EXPECT_EQ("", jobs.threadOf("behindBad"));
        EXPECT_EQ("Transfer 2", jobs.threadOf("behindGood"));
        EXPECT_FALSE(pool.addJob(late));
    }
}

// Queued deeper: jobs go behind running ones, to the slot with the fewest
// waiting, up to the depth asked for; then addJob waits. A failed job leaves
// every job behind it unrun, and each of them counts as failed.
TEST(FSSimulWorker, DeeperQueuesFillEvenlyAndAFailureLeavesAllBehindItUnrun)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    FerryTest::LogCapture log({"Sync"});
    OwnJobs jobs;
    jobs.script("bad", OwnJobs::FAIL);
    FSSimulWorker pool(&jobs, 2, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    pool.queueBehindRunningJobs(true, 3);
    std::vector<ActiveThreadContext> all;
    for (const char* name : {"bad", "good", "q1", "q2", "q3", "q4", "q5", "q6"})
        all.push_back(job(name));
    for (ActiveThreadContext& one : all)
        ASSERT_TRUE(pool.addJob(one)) << one.remotePath;
    // Dealt out in turn: the shortest queue first, the lower slot on a tie.
    const int slots[] = {0, 1, 0, 1, 0, 1, 0, 1};
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(slots[i], all[i].slot) << all[i].remotePath;
    EXPECT_EQ(8u, pool.runningJobs());
    ActiveThreadContext late = job("late");
    {
        PendingAdd ninth(pool, late);
        pause(50);
        EXPECT_FALSE(ninth.done()) << "every queue is three deep";
        // good ends: q2 starts on its thread, and the ninth goes behind q6.
        jobs.release("good");
        EXPECT_TRUE(ninth.result());
    }
    EXPECT_EQ(1, late.slot);
    for (const char* name : {"q2", "q4", "q6", "late", "q1", "q3", "q5"})
        jobs.release(name);
    jobs.release("bad");
    EXPECT_FALSE(pool.waitForAllJobs());
    EXPECT_EQ(0u, pool.runningJobs());
    for (const char* name : {"q1", "q3", "q5"})
        EXPECT_EQ("", jobs.threadOf(name)) << name << " waited behind the failed job";
    for (const char* name : {"q2", "q4", "q6", "late"})
        EXPECT_EQ("Transfer 2", jobs.threadOf(name)) << name;
    EXPECT_EQ(6, jobs.ended()) << "bad, good, q2, q4, q6 and late";
}

// Queued with a refill mark: an owner waiting for room sleeps while its queue
// drains down to the mark, and only then hands over the next job.
TEST(FSSimulWorker, AnOwnerWaitingForRoomSleepsUntilAQueueIsDownToTheMark)
{
    FerryTest::TimeLimit limit(std::chrono::seconds(60));
    OwnJobs jobs;
    FSSimulWorker pool(&jobs, 1, RecordList());
    ASSERT_EQ(1, pool.init(offlineConnector()));
    pool.queueBehindRunningJobs(true, 3, 1);
    std::vector<ActiveThreadContext> all;
    for (const char* name : {"a", "q1", "q2", "q3"})
        all.push_back(job(name));
    for (ActiveThreadContext& one : all)
        ASSERT_TRUE(pool.addJob(one)) << one.remotePath;
    ActiveThreadContext late = job("late");
    {
        PendingAdd fifth(pool, late);
        pause(50);
        ASSERT_FALSE(fifth.done()) << "the queue is three deep";
        jobs.release("a");
        while (jobs.ended() < 1)
            pause(1);
        pause(50);
        EXPECT_FALSE(fifth.done()) << "q1 runs and two still wait: above the mark";
        jobs.release("q1");
        EXPECT_TRUE(fifth.result()) << "q2 runs and one waits: the mark";
    }
    EXPECT_EQ(0, late.slot);
    for (const char* name : {"q2", "q3", "late"})
        jobs.release(name);
    EXPECT_TRUE(pool.waitForAllJobs());
    EXPECT_EQ(5, jobs.ended());
    EXPECT_EQ(0u, pool.runningJobs());
}

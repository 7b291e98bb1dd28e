// The manager's thread while its log fails (a full disk under a channel that
// throws): whatever a request throws, and the line about it that cannot be
// written, end that request only; the thread goes on taking requests.
#include <atomic>
#include <stdexcept>
#include <string>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>
#include <Poco/Exception.h>

#include "core/Exception.h"
#include "offline/FOOfflineFilesManager.h"
#include "offline/ManualOfflineClock.h"
#include "offline/OfflineDBFixture.h"
#include "offline/OfflineJobNotification.h"
#include "offline/ScriptedOfflineJobs.h"
#include "support/FailingLog.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::OfflineJobNotification;

namespace {

// A manager whose jobs cannot even be made: the factory throws, each folder
// its own kind of exception.
class OfflineManagerLogTest : public OfflineDBTest
{
protected:
    OfflineManagerLogTest()
        : sharedDB(&db, [](Varmel::Sync::FOOfflineDB*) {}),
          manager("/res", "/data", RecordList(), sharedDB, clock, factory())
    {
    }

    void TearDown() override
    {
        clock.free();
        manager.shutdown();
    }

    Varmel::Sync::OfflineJobFactory factory()
    {
        return [this](const RecordList&, const FOOfflineJobData& job, const boost::shared_ptr<Varmel::Sync::FOOfflineDB>&,
                      bool) -> Varmel::Sync::OfflineJobHandlePtr {
            ++built;
            const std::string& folder = job.localLinkPath;
            if (folder == "/poco")
                throw Poco::IOException("no job");
            if (folder == "/varmel")
                throw Varmel::Exception("no job");
            if (folder == "/std")
                throw std::runtime_error("no job");
            throw 42;
        };
    }

    void post(const std::string& local)
    {
        manager.queue().enqueueNotification(
            new OfflineJobNotification(OfflineJobNotification::RunJob, makeJob(local, "/Server" + local, 0)));
    }

    std::atomic<int> built{0};
    ManualOfflineClock clock;
    boost::shared_ptr<Varmel::Sync::FOOfflineDB> sharedDB;
    Varmel::Sync::FOOfflineFilesManager manager;
};

} // namespace

TEST_F(OfflineManagerLogTest, TheThreadGoesOnWhenTheLineAboutAFailedRequestCannotBeWritten)
{
    FailingLog failing;
    ASSERT_TRUE(manager.startup());
    int requests = 0;
    for (const char* folder : {"/poco", "/varmel", "/std", "/other"})
    {
        SCOPED_TRACE(folder);
        // The thread's line about the failure is the first that fails.
        failing.failFrom("run");
        const int refusedBefore = failing.refused();
        post(folder);
        ++requests;
        EXPECT_TRUE(eventually([&] { return built == requests && failing.refused() > refusedBefore; }));
        failing.heal();
    }
    // The thread still takes requests, and logs again.
    post("/poco");
    ++requests;
    EXPECT_TRUE(eventually([&] { return built == requests && failing.count("runPoco Exception caught : ") == 1; }));
}

#pragma once
// A worker after its first server pass, whose removals meet another machine's
// changes: files synced up, removed here and scanned, the upload pass sent as
// the loop sends it, and a clean slate between the rows of a table.
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "LocalToServerFixture.h"

namespace FerryTest {

class RemovalFixture : public LocalToServerFixture
{
public:
    // The name of a test run under the two settings the tables take.
    static std::string settingsName(const ::testing::TestParamInfo<WorkerSettings>& info)
    {
        return info.param == WorkerSettings::Tuned ? "Tuned" : "ProgramDefaults";
    }

    // Another machine's changes, which the tables' rows make.
    using SyncFixture::serverMove;
    using SyncFixture::serverRemove;
    using SyncFixture::serverWrite;

protected:
    void SetUp() override { ASSERT_TRUE(pass()); }

    void syncTree(const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& file : files)
            writeLocal(file.first, file.second, nextChangeTime());
        ASSERT_TRUE(syncUp());
        worker->endRun();
        expectInStep();
    }
    void removeLocal(const std::string& relative) { Poco::File(localPath(relative)).remove(true); }
    // Nothing left on either side, for the next row of a table.
    void cleanSlate()
    {
        for (const std::string& path : serverTree().paths())
            if (path.find('/') == std::string::npos)
                serverRemove(path);
        pass();
        settle();
        ASSERT_EQ(std::vector<std::string>(), serverTree().paths());
        expectInStep();
        log.clear();
        events.clear();
    }

    // The cycle after the scan: the upload pass, then the server pass that
    // follows it in the same poll.
    void sendScannedChanges()
    {
        // The scan was harvested; the loop must not send its list again.
        worker->endRun();
        worker->doSendFiles();
        pass();
        worker->sendList().clear();
    }
};

} // namespace FerryTest

/*
 * Checks what an ActiveThreadContext resets, keeps and shares when it is reused for another job or
 * copied. The tests fill one by hand, call initRealtime or the copy constructor, then compare the
 * members.
 */
#include <gtest/gtest.h>
#include <memory>
#include "worker/ActiveThreadContext.h"

using namespace Varmel::Sync;

namespace {
// The url in the config record is what getServerURI later returns, which lets a test recognise the
// connector.
Quellstor::QSConnectorPtr makeConnector()
{
    RecordList config{RecordPtr(new Record{{"url", "http://127.0.0.1:1"}})};
    return Quellstor::QSConnectorPtr(new Quellstor::QSConnector(config, false, "tests", {}));
}
} // namespace

TEST(ActiveThreadContext, InitRealtimeFillsASyncJobAndClearsWhatAnOfflineJobLeft)
{
    ActiveThreadContext job;
    // Left over from an offline job that used the same object.
    job.name = "old.txt";
    job.targetPath = "/tmp/old.part";
    job.offlineEntry = FOOfflineEntry("/local/old.txt", 1, "old.txt", "/local", 5, 7, "/local", "123", "2020-01-01 00:00:00");
    job.slot = 3;
    job.success = true;
    job.result = "kept";

    FSSyncRecord record;
    record.setName("a.txt");
    record.setSize(42);
    record.setFullPath("/alice/a.txt");
    job.initRealtime(ACTIVE_DOWNLOAD, "/alice/a.txt", "/cache/a.txt", record, true);
    // The job must hold its own copy of the record: the name checked below is still a.txt.
    record.setName("changed after the call");

    EXPECT_EQ(ACTIVE_DOWNLOAD, job.mode);
    EXPECT_EQ("/alice/a.txt", job.remotePath);
    EXPECT_EQ("/cache/a.txt", job.localPath);
    EXPECT_TRUE(job.chunked);
    EXPECT_EQ("a.txt", job.record.getName());
    EXPECT_EQ(42, job.record.getSize());
    EXPECT_EQ("", job.name);
    EXPECT_EQ("", job.targetPath);
    // The rest belongs to the pool and the job body.
    EXPECT_EQ(3, job.slot);
    EXPECT_TRUE(job.success);
    EXPECT_EQ("kept", job.result);
    EXPECT_EQ("/local/old.txt", job.offlineEntry.fullPath);
}

TEST(ActiveThreadContext, ACopyOwnsItsTextsAndRecordsButSharesTheConnector)
{
    // Held by pointer so that the original can be destroyed before the copy is examined.
    auto first = std::make_unique<ActiveThreadContext>();
    first->connector = makeConnector();
    first->offlineEntry.name = "x";
    first->record.setName("r");
    ActiveThreadContext copy(*first);
    first->offlineEntry.name = "changed";
    first->record.setName("changed");
    // Taken as a raw pointer so that it does not add to the use count checked at the end.
    Quellstor::QSConnector* shared = first->connector.get();
    first.reset();

    EXPECT_EQ("x", copy.offlineEntry.name);
    EXPECT_EQ("r", copy.record.getName());
    ASSERT_TRUE(copy.connector);
    EXPECT_EQ(shared, copy.connector.get());
    EXPECT_EQ("http://127.0.0.1:1", copy.connector->getServerURI());
    // One owner is left: the copy took a share of the connector and the original gave up its own.
    EXPECT_EQ(1, copy.connector.use_count());
}

// An unset entry is told by type -1; size and time are simply 0.
TEST(ActiveThreadContext, DefaultOfflineEntryIsUnset)
{
    ActiveThreadContext job;
    EXPECT_EQ(-1, job.offlineEntry.type);
    EXPECT_EQ(0, job.offlineEntry.size);
    EXPECT_EQ(0, job.offlineEntry.modified);
    EXPECT_TRUE(job.offlineEntry.fullPath.empty() && job.offlineEntry.fileMod.empty());
    EXPECT_FALSE(job.connector);
}

// The download step: which records of a delta are fetched into the cache and
// which are passed over, in the order of its tests, and the access check of
// network-folder paths.
#include <algorithm>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/URI.h>
#include "store/FSSyncRecord.h"
#include "SyncFixture.h"

using FerryTest::Fault;
using Varmel::Sync::FSSyncRecord;

namespace {

class FSWorkerDownload : public FerryTest::SyncFixture
{
protected:
    // The names that download requests asked for.
    std::multiset<std::string> downloaded()
    {
        std::multiset<std::string> names;
        for (const auto& request : requestsTo("/core/downloadfile"))
            for (const auto& parameter : Poco::URI(request.target).getQueryParameters())
                if (parameter.first == "filename")
                    names.insert(parameter.second);
        return names;
    }

    // The paths whose access the worker asked for.
    std::vector<std::string> accessQueries()
    {
        std::vector<std::string> paths;
        for (const auto& request : requestsTo("/core/getaccessdetailsforpath"))
        {
            std::string path;
            Poco::URI::decode(request.body.substr(std::string("fullpath=").size()), path);
            paths.push_back(path);
        }
        return paths;
    }

    FSSyncRecord* deltaRecord(const std::string& serverPath)
    {
        for (const auto& entry : worker->deltaList())
        {
            FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(entry.get());
            if (record && record->getFullPath() == serverPath)
                return record;
        }
        ADD_FAILURE() << "no delta record for " << serverPath;
        static FSSyncRecord none;
        return &none;
    }

    void fetchDelta(const std::string& folder)
    {
        bool accepted = false;
        worker->doGetSyncDelta(folder, accepted);
        ASSERT_TRUE(accepted);
        server.recorder().clear();
        events.clear();
        log.clear();
    }

    void writeCache(const std::string& relative, const std::string& content, long long modified)
    {
        const std::string path = cacheFolder() + "/My Files/" + relative;
        Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
        Poco::FileOutputStream(path, std::ios::binary | std::ios::trunc) << content;
        struct timeval times[2] = {{static_cast<time_t>(modified), 0}, {static_cast<time_t>(modified), 0}};
        ::utimes(path.c_str(), times);
    }
    bool cached(const std::string& relative)
    {
        return Poco::File(cacheFolder() + "/My Files/" + relative).exists();
    }
};

} // namespace

TEST_F(FSWorkerDownload, EachRecordMeetsTheTestsInTheirOrder)
{
    serverWrite("gone.txt", "a tombstone");
    serverWrite("skip.txt", "excluded by the server");
    serverMeta("skip.txt", "", "SKIP");
    serverWrite("uploaded.txt", "sent by this client");
    const long long sameTime = serverWrite("same.txt", "already here");
    serverWrite("edited.txt", "edited here.");
    serverMkdir("Folder");
    const long long cachedTime = serverWrite("cached.txt", "in the cache");
    serverWrite("stale.txt", "new version!");
    serverWrite("plain.txt", "plain");
    serverWrite("Deep/EXTERNAL/e.txt", "not a network folder");

    writeLocal("same.txt", "already here", sameTime);
    writeLocal("edited.txt", "edited there", sameTime);  // same size, another time
    writeCache("cached.txt", "in the cache", cachedTime);
    writeCache("stale.txt", "old version!", cachedTime);  // same size, another time

    fetchDelta(own);
    deltaRecord(serverPath("gone.txt"))->deleted = 1;
    Varmel::Sync::ActiveThreadContext upload;
    upload.record = *deltaRecord(serverPath("uploaded.txt"));
    worker->uploadOK(upload);

    EXPECT_TRUE(worker->doDownloadFiles(own, false));
    EXPECT_EQ((std::multiset<std::string>{"edited.txt", "stale.txt", "plain.txt", "e.txt"}), downloaded());
    EXPECT_TRUE(accessQueries().empty());
    // A request names the file's folder and the file's name.
    for (const auto& request : requestsTo("/core/downloadfile"))
    {
        std::map<std::string, std::string> query;
        for (const auto& parameter : Poco::URI(request.target).getQueryParameters())
            query[parameter.first] = parameter.second;
        const std::string expected = query["filename"] == "e.txt" ? serverPath("Deep/EXTERNAL") : own;
        EXPECT_EQ(expected, query["filepath"]) << query["filename"];
    }
    EXPECT_EQ("new version!", [this] {
        std::string content;
        Poco::FileInputStream in(cacheFolder() + "/My Files/stale.txt");
        Poco::StreamCopier::copyToString(in, content);
        return content;
    }());
    EXPECT_TRUE(Poco::File(cacheFolder() + "/My Files/Folder").isDirectory());
    EXPECT_TRUE(cached("cached.txt"));
    EXPECT_FALSE(cached("same.txt"));
    EXPECT_FALSE(cached("skip.txt"));
    EXPECT_FALSE(cached("gone.txt"));
    EXPECT_TRUE(log.contains("Download Exists in cache: My Files/cached.txt"));
    EXPECT_TRUE(log.contains("Skipping File Just Uploaded. Skipping Download: My Files/uploaded.txt"));
    EXPECT_TRUE(log.contains("Skipping File marked as SKIP: SKIP"));

    // Progress: one event 11 per live record, with its own place in the list.
    std::size_t tombstoneIndex = 0;
    for (std::size_t i = 0; i < worker->deltaList().size(); ++i)
        if (worker->deltaList()[i]->deleted == 1)
            tombstoneIndex = i + 1;
    std::vector<int> indices;
    for (const auto& event : events.events())
        if (event.code == 11)
            indices.push_back(event.level);
    EXPECT_EQ(worker->deltaList().size() - 1, indices.size());
    EXPECT_EQ(indices.end(), std::find(indices.begin(), indices.end(), static_cast<int>(tombstoneIndex)));
    EXPECT_EQ(std::vector<std::string>{"Getting Changes from the server"}, events.texts(10));
}

// A run killed during a download leaves its part in the cache. For a file
// that needs no download, being here already, that part is not this pass's
// download: it goes, and never lands in the sync folder.
TEST_F(FSWorkerDownload, APartLeftInTheCacheByAKilledRunIsNeverPlaced)
{
    const long long time = serverWrite("same.txt", "already here");
    writeLocal("same.txt", "already here", time);
    writeCache("same.txt", "alr", time + 7);
    serverWrite("other.txt", "a change");
    EXPECT_TRUE(pass());
    EXPECT_EQ("already here", readLocal("same.txt"));
    EXPECT_EQ("a change", readLocal("other.txt"));
    for (Poco::DirectoryIterator it(myFiles()), end; it != end; ++it)
        EXPECT_EQ(std::string::npos, it.name().find("(Conflict_")) << it.name();
    EXPECT_FALSE(cached("same.txt"));
}

TEST_F(FSWorkerDownload, WithAdvancedChecksAMatchingSizeIsNotEnough)
{
    config()["checkmodtime"] = "1";
    config()["skipdownloadsforadvancedchecks"] = "0";
    restartWorker();
    const long long time = serverWrite("same.txt", "already here");
    serverWrite("cached.txt", "in the cache", time);
    writeLocal("same.txt", "already here", time);
    writeCache("cached.txt", "in the cache", time);

    fetchDelta(own);
    EXPECT_TRUE(worker->doDownloadFiles(own, false));
    EXPECT_EQ((std::multiset<std::string>{"same.txt", "cached.txt"}), downloaded());

    // The setting that skips them for downloads brings the size test back.
    config()["skipdownloadsforadvancedchecks"] = "1";
    restartWorker();
    writeCache("cached.txt", "in the cache", time);
    fetchDelta(own);
    EXPECT_TRUE(worker->doDownloadFiles(own, false));
    EXPECT_TRUE(downloaded().empty());
}

// A transfer connector without a login fails every file alike: that is the
// pass's failure, which logs in again, not a failure of the file, which would
// hold it back for a pause of its own.
TEST_F(FSWorkerDownload, AJobWithoutALoginFailsThePassAndHoldsNoFile)
{
    serverWrite("plain.txt", "plain");
    fetchDelta(own);
    const Quellstor::QSConnector notLoggedIn(settings, false, "Ferry Link", {});
    ASSERT_FALSE(notLoggedIn.isAuthenticated());
    *worker->connector() = notLoggedIn;

    EXPECT_FALSE(worker->doDownloadFiles(own, false));
    EXPECT_FALSE(worker->isAuthenticated());
    EXPECT_TRUE(downloaded().empty());
    EXPECT_FALSE(log.contains("doDownloadFiles 1 file(s) held for a later pass"));

    // The pass that follows logs in again; the next one fetches the file at once.
    pass();
    ASSERT_TRUE(worker->isAuthenticated());
    log.clear();
    EXPECT_TRUE(pass());
    EXPECT_FALSE(log.contains("Download waits for its next try"));
    EXPECT_EQ("plain", readLocal("plain.txt"));
}

TEST_F(FSWorkerDownload, AnEmptyDeltaStartsNoJob)
{
    worker->deltaList().clear();
    EXPECT_TRUE(worker->doDownloadFiles(own, false));
    EXPECT_TRUE(downloaded().empty());
    ASSERT_EQ(1, events.count(10));
    EXPECT_EQ(0, events.events().front().level);
}

TEST_F(FSWorkerDownload, NetworkFolderPathsNeedReadAndWriteAccessAskedOncePerFolder)
{
    const std::string share = "/EXTERNAL/share";
    ASSERT_TRUE(server.putFile(USER, share + "/ro/a.txt", "a", nextChangeTime()));
    ASSERT_TRUE(server.putFile(USER, share + "/ro/b.txt", "b", nextChangeTime()));
    ASSERT_TRUE(server.putFile(USER, share + "/rw/c.txt", "c", nextChangeTime()));
    ASSERT_TRUE(server.makeFolder(USER, share + "/rw/Sub"));
    server.setPermission(USER, share + "/ro", true, false);

    fetchDelta(share);
    EXPECT_TRUE(worker->doDownloadFiles(share, false));
    EXPECT_EQ((std::multiset<std::string>{"c.txt"}), downloaded());

    // The folder without write access is asked for once; its files are
    // excluded without a question of their own.
    const std::vector<std::string> asked = accessQueries();
    EXPECT_EQ(1, std::count_if(asked.begin(), asked.end(), [&](const std::string& path) {
                  return path.compare(0, share.size() + 3, share + "/ro") == 0;
              }));
    EXPECT_EQ("SKIP", deltaRecord(share + "/ro/a.txt")->getFlags());
    EXPECT_EQ("SKIP", deltaRecord(share + "/ro/b.txt")->getFlags());
    EXPECT_EQ("", deltaRecord(share + "/rw/c.txt")->getFlags());
    EXPECT_LE(3, log.count("Download SKIPPED: No Access to Path "));
    EXPECT_EQ(1u, worker->noAccessPaths().count(share + "/ro"));
    // A folder with access only gets its cache folder.
    EXPECT_TRUE(Poco::File(cacheFolder() + "/Network Folders/share/rw/Sub").isDirectory());
    EXPECT_EQ(1, std::count(asked.begin(), asked.end(), share + "/rw/Sub"));
}

TEST_F(FSWorkerDownload, AFailedAccessQueryEndsTheStep)
{
    const std::string share = "/EXTERNAL/share";
    ASSERT_TRUE(server.putFile(USER, share + "/c.txt", "c", nextChangeTime()));
    fetchDelta(share);
    server.addFault(Fault::drop("/core/getaccessdetailsforpath").where("fullpath", share));
    EXPECT_FALSE(worker->doDownloadFiles(share, false));
    EXPECT_TRUE(downloaded().empty());
    const auto errors = activities(Varmel::Sync::FSActivity::TypeSyncError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("VQMX-50010-Access Check Failureshare", errors[0]->message);
}

#pragma once
// A sync root with the area "My Files" of the account "alice", a sync
// database in another temporary folder, and one folder scan at a time run to
// its end on the default thread pool, with a clock that does not wait and a
// file system that can be made to fail.
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/shared_ptr.hpp>
#include <Poco/Event.h>
#include <Poco/File.h>

#include "core/Util.h"
#include "scan/FolderCacheActivity.h"
#include "scan/LeftOutItems.h"
#include "store/FSActivity.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "FaultyScanFileSystem.h"
#include "ScanSettings.h"

namespace FerryTest {

class NoWaitClock : public Varmel::Sync::ScanClock
{
public:
    void sleep(Poco::Event& stop, long) override
    {
        if (onSleep)
            onSleep();
        stopSetInPause = stop.tryWait(0);
        if (stopSetInPause)
            stop.set();
    }
    std::function<void()> onSleep;
    // Whether the scan's stop was set when its pause ended: the event the
    // pause waits on is the one a stop sets.
    bool stopSetInPause = false;
};

class EventRecorder : public Varmel::Sync::ScanEventSink
{
public:
    void uiPostEvent(int code, const std::string& text, int value, bool) override
    {
        if (onEvent)
            onEvent(code, text, value);
    }
    std::function<void(int, const std::string&, int)> onEvent;
};

class FolderScanFixture : public ::testing::Test
{
protected:
    typedef Varmel::Sync::FolderCacheActivity::ChangeList ChangeList;
    typedef std::map<std::string, Varmel::Sync::FSSyncRecordPtr> ByPath;

    FolderScanFixture() : log({"FolderCacheActivity"}) {}

    void SetUp() override
    {
        startOver("syncclient.db");
        settings = {{"uploadrestrictions", "php|php5"}, {"uploadrestrictionsfilename", ""},
            {"disabledotdot", "0"}, {"skipregex", ""}, {"allowedfilelist", ""}, {"skipinusecheck", "1"},
            {"usenewrenamelogic", "0"}, {"checkmodtime", "0"}, {"checkcrc", "0"}};
    }

    // An empty "My Files" and a new database, for one more round in a test.
    void startOver(const std::string& dbName)
    {
        current.reset();
        Poco::File area(root / "My Files");
        if (area.exists())
            area.remove(true);
        db.reset(new Varmel::Sync::FSSyncDB);
        ASSERT_TRUE(db->openDB(data / dbName, ""));
        ASSERT_TRUE(db->setStatusSet("/alice", ""));
    }

    // A file below "My Files".
    void write(const std::string& rel, const std::string& content = "x") { root.write("My Files/" + rel, content); }
    std::string disk(const std::string& rel) const { return root / ("My Files/" + rel); }

    // The record a download from the server leaves for a file "folder/name"
    // below "My Files" (size 1, as write() makes it).
    void storeServerRecord(const std::string& rel)
    {
        const std::string::size_type slash = rel.rfind('/');
        const std::string name = rel.substr(slash + 1);
        const std::string folder = rel.substr(0, slash);
        Varmel::Sync::FSSyncRecordPtr stored(new Varmel::Sync::FSSyncRecord(
            Varmel::Util::createUUIDFromString("My Files/" + rel), 1, name, "/alice/" + folder, "/alice/" + rel, 1,
            0, "", "", "Server", "", "My Files/" + folder, "My Files/" + rel));
        stored->updatePeer = "server";
        ASSERT_TRUE(db->FSSyncRecordAdd(stored.get(), ""));
    }

    // Runs one scan to its end and keeps it for inspection.
    Varmel::Sync::FolderCacheActivity& scan()
    {
        Varmel::Sync::ScanServices services;
        services.fileSystem = &fs;
        services.clock = &clock;
        services.events = &events;
        services.leftOut = &leftOut;
        services.ended = [this] {
            // On the scan's thread, at the end of its body.
            ++endings;
            changesAtEnd = current->changesDetected();
            endedAtEnd = current->hasEnded();
        };
        endings = 0;
        current.reset();
        current.reset(new Varmel::Sync::FolderCacheActivity(root.path(), db, "laptop", "Laptop", "Linux", "alice",
            "Network", "Team", "teamacct", false, settingsWith(settings), services));
        current->start();
        current->activity().wait(20000);
        return *current;
    }

    ChangeList changes() const
    {
        ChangeList out;
        current->getChangeList(out);
        return out;
    }

    ByPath changesByPath() const
    {
        ByPath out;
        for (const auto& change : changes())
        {
            Varmel::Sync::FSSyncRecordPtr record = boost::dynamic_pointer_cast<Varmel::Sync::FSSyncRecord>(change);
            out[record->getLocalFullPath()] = record;
        }
        return out;
    }

    // Stores the change list the way the worker does once it has sent it;
    // folders keep their inode as file id.
    void commit(const std::string& syncFolder = "")
    {
        for (const auto& change : changes())
        {
            Varmel::Sync::FSSyncRecord* record = dynamic_cast<Varmel::Sync::FSSyncRecord*>(change.get());
            if (!syncFolder.empty())
                record->setSyncFolderPath(syncFolder);
            if (record->deleted)
                db->FSSyncRecordDelete(record, false);
            else if (db->doesObjectExist(record->id))
                db->FSSyncRecordUpdate(record, "");
            else
                db->FSSyncRecordAdd(record, record->getType() == 0 ? inodeOf(record->getLocalFullPath()) : "");
        }
    }

    // A first scan of the tree whose result is stored.
    void baseline(const std::string& syncFolder = "")
    {
        scan();
        commit(syncFolder);
    }

    std::string inodeOf(const std::string& localPath) const
    {
        struct stat st;
        if (::stat((root / localPath).c_str(), &st) != 0)
            return std::string();
        return std::to_string(st.st_ino);
    }

    std::vector<Varmel::Sync::FSActivityPtr> activities(int type) const
    {
        std::vector<Varmel::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, type);
        return list;
    }

    LogCapture log;
    TempDir root;
    TempDir data;
    boost::shared_ptr<Varmel::Sync::FSSyncDB> db;
    Record settings;
    FaultyScanFileSystem fs;
    NoWaitClock clock;
    EventRecorder events;
    // What the scans named as left out, kept from scan to scan as the worker keeps it.
    Varmel::Sync::LeftOutItems leftOut;
    std::unique_ptr<Varmel::Sync::FolderCacheActivity> current;
    // What the scan told when its body ended.
    std::atomic<int> endings{0};
    bool changesAtEnd = false;
    bool endedAtEnd = false;
};

} // namespace FerryTest

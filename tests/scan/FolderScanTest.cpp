#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <Poco/File.h>

#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "FolderScanFixture.h"
#include "store/FSSyncDBFixture.h"

using namespace Varmel::Sync;
using FerryTest::FolderScanFixture;

namespace {

class FolderScanTest : public FolderScanFixture
{
protected:
    // A file "My Files/name" of this content, dated to the nanosecond, and
    // the server's record of it (size 1, dated recordTime), not yet stored.
    FSSyncRecordPtr fileWithRecord(const std::string& name, const std::string& content, long long seconds,
        long nanos, Poco::Int64 recordTime)
    {
        write(name, content);
        const struct timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
        EXPECT_EQ(0, ::utimensat(AT_FDCWD, disk(name).c_str(), times, 0)) << name;
        return FSSyncRecordPtr(new FSSyncRecord(Varmel::Util::createUUIDFromString("My Files/" + name), 1, name,
            "/alice", "/alice/" + name, 1, recordTime, "", "", "Server", "", "My Files", "My Files/" + name));
    }
};

} // namespace

TEST_F(FolderScanTest, NewTreeGetsRecordsKeyedByLocalPath)
{
    write("a/b.txt", "12345");
    write("top.txt");
    FolderCacheActivity& scanned = scan();
    ASSERT_TRUE(scanned.changesDetected());

    ByPath records = changesByPath();
    ASSERT_EQ(4u, records.size());
    FSSyncRecordPtr area = records.at("My Files");
    EXPECT_EQ(0, area->getType());
    EXPECT_EQ("/alice", area->getFullPath());
    FSSyncRecordPtr folder = records.at("My Files/a");
    EXPECT_EQ(0, folder->getType());
    EXPECT_EQ(Varmel::Util::createUUIDFromString("My Files/a"), folder->id);
    EXPECT_EQ("/alice/a", folder->getFullPath());
    EXPECT_EQ("/alice", folder->getParent());
    EXPECT_EQ("My Files", folder->getLocalParent());
    FSSyncRecordPtr file = records.at("My Files/a/b.txt");
    EXPECT_EQ(1, file->getType());
    EXPECT_EQ(Varmel::Util::createUUIDFromString("My Files/a/b.txt"), file->id);
    EXPECT_EQ("/alice/a/b.txt", file->getFullPath());
    EXPECT_EQ("/alice/a", file->getParent());
    EXPECT_EQ(5, file->getSize());
    EXPECT_EQ("Laptop", file->getFriendlyName());
    EXPECT_EQ("laptop", file->updatePeer);

    // The change list is in identifier order and holds each record once.
    ChangeList list = changes();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
        [](const Varmel::DataSync::DataSyncRecordPtr& x, const Varmel::DataSync::DataSyncRecordPtr& y) { return x->id < y->id; }));
    EXPECT_TRUE(log.contains("FCA: Ending Activity "));
}

TEST_F(FolderScanTest, ChangedRemovedAndReturnedFiles)
{
    write("keep.txt");
    write("grow.txt", "1");
    write("gone.txt");
    write("dir/sub/inner.txt");
    write("dir/other.txt");
    baseline();

    scan();
    EXPECT_FALSE(current->changesDetected());

    write("grow.txt", "12345");
    Poco::File(disk("gone.txt")).remove();
    Poco::File(disk("dir")).remove(true);
    scan();
    ByPath records = changesByPath();
    ASSERT_EQ(6u, records.size());
    EXPECT_EQ(0, records.at("My Files/grow.txt")->deleted);
    EXPECT_EQ(5, records.at("My Files/grow.txt")->getSize());
    for (const char* path : {"My Files/gone.txt", "My Files/dir", "My Files/dir/sub", "My Files/dir/sub/inner.txt",
             "My Files/dir/other.txt"})
        EXPECT_EQ(1, records.at(path)->deleted) << path;
    commit();

    // A deleted record whose file comes back is revived and sent again.
    write("gone.txt", "back");
    scan();
    records = changesByPath();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0, records.at("My Files/gone.txt")->deleted);
    EXPECT_EQ(4, records.at("My Files/gone.txt")->getSize());
}

TEST_F(FolderScanTest, NewAndChangedFilesCarryTheirExecutableBitWithOrWithoutTheInUseCheck)
{
    // The in-use check reads the bit from the file it opened, folder by
    // folder; without the check it is read on its own. Both must agree.
    for (const char* skip : {"0", "1"})
    {
        SCOPED_TRACE(std::string("skipinusecheck=") + skip);
        startOver(std::string("attributes") + skip + ".db");
        settings["skipinusecheck"] = skip;
        write("a/tool.sh");
        write("b/plain.txt");
        write("a/notes.txt");
        write("b/run.sh");
        ASSERT_EQ(0, ::chmod(disk("a/tool.sh").c_str(), 0755));
        ASSERT_EQ(0, ::chmod(disk("b/run.sh").c_str(), 0744));
        baseline();
        ByPath records = changesByPath();
        EXPECT_EQ("x,", records.at("My Files/a/tool.sh")->getAttribs());
        EXPECT_EQ("x,", records.at("My Files/b/run.sh")->getAttribs());
        EXPECT_EQ("", records.at("My Files/a/notes.txt")->getAttribs());
        EXPECT_EQ("", records.at("My Files/b/plain.txt")->getAttribs());

        // A changed file takes its bit as it is now.
        write("a/notes.txt", "longer");
        ASSERT_EQ(0, ::chmod(disk("a/notes.txt").c_str(), 0700));
        write("a/tool.sh", "longer");
        ASSERT_EQ(0, ::chmod(disk("a/tool.sh").c_str(), 0644));
        scan();
        records = changesByPath();
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ("x,", records.at("My Files/a/notes.txt")->getAttribs());
        EXPECT_EQ("", records.at("My Files/a/tool.sh")->getAttribs());
    }
}

TEST_F(FolderScanTest, ChangesFoundFromTheComparedColumnsCarryWholeRecords)
{
    // The scan compares a few columns of each row and reads a whole record
    // only for what changed: every kind of change must still be found, and
    // the records it hands out keep the columns it did not compare.
    write("keep.txt");
    write("grow.txt", "1");
    write("gone.txt");
    write("back.txt");
    write("dir/sub/inner.txt");
    write("ro/old.txt");
    baseline("/alice");
    FSSyncRecordPtr gone = db->getFSSyncRecordFromLocalFullPath("My Files/gone.txt");
    gone->setFileCRC("12345");
    gone->setAttribs("A");
    ASSERT_TRUE(db->FSSyncRecordUpdate(gone.get(), "gone-id"));
    FSSyncRecordPtr ro = db->getFSSyncRecordFromLocalFullPath("My Files/ro");
    ro->setFlags("READONLY");
    ASSERT_TRUE(db->FSSyncRecordUpdate(ro.get(), ""));
    FSSyncRecordPtr back = db->getFSSyncRecordFromLocalFullPath("My Files/back.txt");
    back->deleted = 1;
    ASSERT_TRUE(db->FSSyncRecordDelete(back.get(), false));
    // A skipped record is neither compared nor deleted.
    storeServerRecord("skipped.txt");
    FSSyncRecordPtr skipped = db->getFSSyncRecordFromLocalFullPath("My Files/skipped.txt");
    skipped->setFlags("SKIP");
    ASSERT_TRUE(db->FSSyncRecordUpdate(skipped.get(), ""));

    scan();
    ByPath records = changesByPath();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0, records.at("My Files/back.txt")->deleted);
    commit();

    write("grow.txt", "12345");
    Poco::File(disk("gone.txt")).remove();
    Poco::File(disk("dir")).remove(true);
    Poco::File(disk("keep.txt")).renameTo(disk("moved.txt"));
    write("ro/new.txt", "22");
    scan();
    records = changesByPath();
    std::vector<std::string> paths;
    for (const auto& record : records)
        paths.push_back(record.first);
    EXPECT_EQ((std::vector<std::string>{"My Files/dir", "My Files/dir/sub", "My Files/dir/sub/inner.txt",
                  "My Files/gone.txt", "My Files/grow.txt", "My Files/keep.txt", "My Files/moved.txt",
                  "My Files/ro/new.txt"}),
        paths);
    FSSyncRecordPtr grown = records.at("My Files/grow.txt");
    EXPECT_EQ(0, grown->deleted);
    EXPECT_EQ(5, grown->getSize());
    EXPECT_EQ("/alice", grown->getSyncFolderPath());
    EXPECT_EQ("/alice/grow.txt", grown->getFullPath());
    FSSyncRecordPtr deleted = records.at("My Files/gone.txt");
    EXPECT_EQ(1, deleted->deleted);
    EXPECT_EQ("12345", deleted->getFileCRC());
    EXPECT_EQ("A", deleted->getAttribs());
    EXPECT_EQ("gone-id", deleted->getFileID());
    EXPECT_EQ("laptop", deleted->createPeer);
    for (const char* path : {"My Files/dir", "My Files/dir/sub", "My Files/dir/sub/inner.txt", "My Files/keep.txt"})
        EXPECT_EQ(1, records.at(path)->deleted) << path;
    EXPECT_EQ(0, records.at("My Files/moved.txt")->deleted);
    EXPECT_EQ(2, records.at("My Files/ro/new.txt")->getSize());
    EXPECT_EQ("READONLY", records.at("My Files/ro/new.txt")->getFlags());
    EXPECT_EQ("SKIP", db->getFSSyncRecordFromLocalFullPath("My Files/skipped.txt")->getFlags());
}

TEST_F(FolderScanTest, RecordsThatCannotBeReadEndTheScanInsteadOfMakingEveryFileNew)
{
    write("a.txt");
    baseline();
    {
        FerryTest::RawDB raw(data / "syncclient.db");
        raw.exec("INSERT INTO OBJECT (OBJID, LOCALFULLPATH) VALUES ('not-an-identifier', 'My Files/b.txt');");
    }
    write("c.txt");
    scan();
    EXPECT_FALSE(current->changesDetected());
    EXPECT_TRUE(log.contains("FCA: The records could not be read; no changes are looked for"));
    EXPECT_TRUE(log.contains("FCA: Ending Activity "));
}

TEST_F(FolderScanTest, FoldersOutsideTheSyncFoldersAreIgnored)
{
    ASSERT_TRUE(db->dropStatusSet("/alice"));
    ASSERT_TRUE(db->setStatusSet("/alice/Docs", ""));
    write("Docs/in.txt");
    write("Other/out.txt");
    write("Other/deeper/out2.txt");
    scan();
    ByPath records = changesByPath();
    EXPECT_EQ(1u, records.count("My Files/Docs"));
    EXPECT_EQ(1u, records.count("My Files/Docs/in.txt"));
    EXPECT_EQ(0u, records.count("My Files/Other"));
    EXPECT_EQ(0u, records.count("My Files/Other/out.txt"));
    EXPECT_EQ(0u, records.count("My Files/Other/deeper/out2.txt"));
    EXPECT_TRUE(log.contains("FCA: Ignore Path not in sync folder list: My Files/Other"));
}

TEST_F(FolderScanTest, VanishedTopLevelFolderClearsItsRecordsInsteadOfDeletingThem)
{
    ASSERT_TRUE(db->dropStatusSet("/alice"));
    ASSERT_TRUE(db->setStatusSet("/alice/Docs", ""));
    write("Docs/a.txt");
    baseline("/alice/Docs");
    ASSERT_TRUE(db->getFSSyncRecord("/alice/Docs/a.txt"));

    Poco::File(disk("Docs")).remove(true);
    log.clear();
    scan();
    const std::string path = root / "My Files/Docs";
    EXPECT_TRUE(log.contains("FC: Top Level Path doesn't exist: " + path + " Cleaning Database Entries"));
    EXPECT_TRUE(log.contains("FC: Top Level Path doesn't exist: Quitting Activity "));
    EXPECT_FALSE(current->changesDetected());
    EXPECT_FALSE(db->getFSSyncRecord("/alice/Docs/a.txt"));
    std::vector<std::string> folders;
    db->getSyncFolders(folders);
    EXPECT_TRUE(folders.empty());
}

TEST_F(FolderScanTest, DirectCheckKeepsFilesTheWalkLeftOutButCaseRenamesAreDeletions)
{
    // "a:b.txt" came from the server: the walk leaves its name out, so only the
    // direct check of the disk can tell that it is still there.
    enum Trouble { None, SiblingNotUtf8, UnlistableAfterWalk };
    struct Row
    {
        const char* what;
        Trouble trouble;
        bool caseRenameIsDeletion;
    };
    const Row rows[] = {
        {"plain", None, true},
        // Listed before the others: its name cannot be normalised.
        {"sibling not UTF-8", SiblingNotUtf8, true},
        // The check cannot tell, which is not "gone".
        {"listing fails after the walk", UnlistableAfterWalk, false},
    };
    fs.sortedListings = true;
    int round = 0;
    for (const Row& row : rows)
    {
        startOver("round" + std::to_string(++round) + ".db");
        fs.unlistable.clear();
        events.onEvent = nullptr;
        write("a/Readme.txt");
        baseline();
        write("a/a:b.txt");
        storeServerRecord("a/a:b.txt");
        Poco::File(disk("a/Readme.txt")).renameTo(disk("a/README.txt"));
        if (row.trouble == SiblingNotUtf8)
            write("a/0-\xff.txt");
        if (row.trouble == UnlistableAfterWalk)
            events.onEvent = [this](int code, const std::string& text, int) {
                if (code == 10 && text == "Checking for Changes")
                    fs.unlistable.insert(disk("a"));
            };
        log.clear();
        scan();
        ByPath records = changesByPath();
        EXPECT_EQ(0u, records.count("My Files/a/a:b.txt")) << row.what;
        if (row.trouble != UnlistableAfterWalk)
        {
            EXPECT_TRUE(log.contains("FCA: Direct File Check exists, but not found during File system scan, "
                                     "ignoring : " + disk("a/a:b.txt")))
                << row.what;
        }
        EXPECT_EQ(0, records.at("My Files/a/README.txt")->deleted) << row.what;
        EXPECT_EQ(row.caseRenameIsDeletion ? 2u : 1u, records.size()) << row.what;
        if (row.caseRenameIsDeletion)
        {
            EXPECT_EQ(1, records.at("My Files/a/Readme.txt")->deleted) << row.what;
        }
    }
}

TEST_F(FolderScanTest, FolderWithALinkToItListedFirstIsWalkedUnderItsOwnPath)
{
    write("real/f.txt", "1");
    ASSERT_EQ(0, symlink(disk("real").c_str(), disk("a-link").c_str()));
    fs.sortedListings = true;
    baseline();
    ASSERT_TRUE(db->getFSSyncRecord("/alice/real/f.txt"));

    write("real/f.txt", "22");
    scan();
    ByPath records = changesByPath();
    ASSERT_EQ(1u, records.count("My Files/real/f.txt"));
    EXPECT_EQ(2, records.at("My Files/real/f.txt")->getSize());
    // The same folder is not walked a second time under the link.
    EXPECT_EQ(0u, records.count("My Files/a-link/f.txt"));
}

// A link to a folder is never entered, whatever "allowedfilelist" holds: it
// is named once as left out, and nothing behind it gets a record.
TEST_F(FolderScanTest, ALinkedFolderIsNamedOnceAndNothingBehindItIsCompared)
{
    FerryTest::TempDir elsewhere;
    elsewhere.write("shared/s.txt", "x");
    elsewhere.write("shared/deep/t.txt", "x");
    for (const std::string allowed : {"", "*.*"})
    {
        SCOPED_TRACE(allowed);
        // Names of their own: the names of the round before were named already.
        const std::string linked = "real/linked" + std::to_string(allowed.size());
        const std::string hidden = ".hidden-link" + std::to_string(allowed.size());
        startOver("links" + std::to_string(allowed.size()) + ".db");
        write("real/f.txt");
        ASSERT_EQ(0, symlink((elsewhere / "shared").c_str(), disk(linked).c_str()));
        ASSERT_EQ(0, symlink((elsewhere / "shared").c_str(), disk(hidden).c_str()));
        settings["allowedfilelist"] = allowed;
        log.clear();
        for (int round = 0; round < 3; ++round)
        {
            scan();
            ByPath records = changesByPath();
            EXPECT_EQ(round == 0 ? 1u : 0u, records.count("My Files/real/f.txt"));
            for (const auto& record : records)
                EXPECT_EQ(std::string::npos, record.first.find("link")) << record.first;
            commit();
        }
        EXPECT_EQ(1, log.count("Not synced: My Files/" + linked + " (a symbolic link to a folder"));
        EXPECT_EQ(1, log.count("Not synced: My Files/" + hidden + " (a symbolic link to a folder"));
        EXPECT_EQ(2, log.count("Not synced: "));
        EXPECT_EQ(0, fs.listings().count(elsewhere / "shared"));
    }
}

// Links that lead nowhere are the user's to mend, not failures of the scan:
// each is named once with that reason, no scan writes an error line about
// it, and a synced file the user replaced by one keeps its record, as any
// other item the scan cannot look into. An entry that cannot be looked at
// for another reason, listed right after one, is named as such.
TEST_F(FolderScanTest, ALinkThatLeadsNowhereIsNamedOnceWithItsReason)
{
    FerryTest::TempDir elsewhere;
    write("real/f.txt");
    write("real/was.txt");
    write("real/e-locked.txt");
    baseline();
    ASSERT_TRUE(db->getFSSyncRecordFromLocalFullPath("My Files/real/was.txt"));
    ASSERT_EQ(0, symlink((elsewhere / "gone.txt").c_str(), disk("real/dead.txt").c_str()));
    ASSERT_EQ(0, symlink(disk("real/loop").c_str(), disk("real/loop").c_str()));
    ASSERT_EQ(0, ::unlink(disk("real/was.txt").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "moved.txt").c_str(), disk("real/was.txt").c_str()));
    fs.uninspectable.insert(disk("real/e-locked.txt"));
    // In byte order: the unreadable entry right after a dead link.
    fs.sortedListings = true;
    log.clear();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        scan();
        EXPECT_TRUE(changes().empty());
        commit();
    }
    for (const char* name : {"dead.txt", "loop", "was.txt"})
        EXPECT_EQ(1, log.count("Not synced: My Files/real/" + std::string(name) +
                               " (a symbolic link that leads nowhere (what it names does not exist)"))
            << name;
    EXPECT_EQ(1, log.count("Not synced: My Files/real/e-locked.txt (its type and size could not be read"));
    EXPECT_EQ(4, log.count("Not synced: "));
    // The one error line of each scan is the unreadable entry's.
    int errors = 0;
    for (const auto& line : log.lines())
    {
        if (line.priority > Poco::Message::PRIO_ERROR)
            continue;
        ++errors;
        EXPECT_EQ("initFromPath : Caught Exception Permission denied", line.text);
    }
    EXPECT_EQ(3, errors);
    FSSyncRecordPtr kept = db->getFSSyncRecordFromLocalFullPath("My Files/real/was.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(0, kept->deleted);
}

// A synced folder moved elsewhere and linked back: its records stay as they
// are, neither deleted nor changed by what lies behind the link, and a sync
// folder that is itself a link is named too.
TEST_F(FolderScanTest, AFolderReplacedByALinkKeepsItsRecordsAsTheyAre)
{
    FerryTest::TempDir elsewhere;
    write("Photos/a.txt");
    write("Photos/sub/b.txt");
    baseline();
    ASSERT_EQ(0, std::rename(disk("Photos").c_str(), (elsewhere / "Photos").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "Photos").c_str(), disk("Photos").c_str()));
    elsewhere.write("Photos/a.txt", "changed behind the link");
    elsewhere.write("Photos/new.txt", "x");
    Poco::File(elsewhere / "Photos/sub/b.txt").remove();
    for (int round = 0; round < 2; ++round)
    {
        scan();
        EXPECT_TRUE(changes().empty());
    }
    EXPECT_EQ(1, log.count("Not synced: My Files/Photos (a symbolic link to a folder"));
    FSSyncRecordPtr kept = db->getFSSyncRecordFromLocalFullPath("My Files/Photos/sub/b.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(0, kept->deleted);

    // "My Files" itself moved and linked back.
    ASSERT_EQ(0, std::rename((root / "My Files").c_str(), (elsewhere / "My Files").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "My Files").c_str(), (root / "My Files").c_str()));
    // Alone in the sync root the link leaves nothing to scan; it is named all the same, once.
    log.clear();
    for (const bool alone : {true, false})
    {
        SCOPED_TRACE(alone ? "the link alone in the sync root" : "beside another folder");
        if (!alone)
            root.write("Other/o.txt", "x");
        scan();
        EXPECT_TRUE(changes().empty());
        EXPECT_EQ(1, log.count("Not synced: My Files (a symbolic link to a folder"));
    }
    ASSERT_EQ(0, ::unlink((root / "My Files").c_str()));
    ASSERT_EQ(0, std::rename((elsewhere / "My Files").c_str(), (root / "My Files").c_str()));
}

// Two names of one folder that are one name in NFC form: the first listed
// is synced, the other is named once as left out, and a folder of that name
// is not walked.
TEST_F(FolderScanTest, AUnicodeTwinIsNamedOnceAsLeftOut)
{
    const std::string composed = "Caf\xc3\xa9";
    const std::string decomposed = "Cafe\xcc\x81";
    write("a/" + composed + ".txt", "composed");
    write("a/" + decomposed + ".txt", "decomposed");
    write("b/" + composed + "/in.txt", "composed");
    write("b/" + decomposed + "/in.txt", "decomposed");
    // In byte order the decomposed spelling comes first, and stays.
    fs.sortedListings = true;
    for (int round = 0; round < 2; ++round)
    {
        scan();
        const ByPath records = changesByPath();
        EXPECT_EQ(round == 0 ? 1u : 0u, records.count("My Files/a/" + composed + ".txt"));
        EXPECT_EQ(round == 0 ? 1u : 0u, records.count("My Files/b/" + composed + "/in.txt"));
        commit();
    }
    for (const std::string& twin : {"a/" + composed + ".txt", "b/" + composed})
        EXPECT_EQ(1, log.count("Not synced: My Files/" + twin + " (another item of this folder has the same name in "
                               "another Unicode form (this one's letters are composed)"))
            << twin;
    EXPECT_EQ(2, log.count("Not synced: "));
    EXPECT_EQ(0, fs.listings().count(disk("b/" + composed)));
    FSSyncRecordPtr synced = db->getFSSyncRecordFromLocalFullPath("My Files/b/" + composed + "/in.txt");
    ASSERT_TRUE(synced);
    EXPECT_EQ(10, synced->getSize());
}

TEST_F(FolderScanTest, NameStoredInAnotherNormalFormIsComparedWithThatRecordNotAddedTwice)
{
    write("a/x.txt");
    baseline();
    // A record that came from the server in decomposed form, with its file.
    const std::string nfd = "Cafe\xcc\x81.txt";
    write("a/" + nfd);
    storeServerRecord("a/" + nfd);
    // Edited since it came.
    write("a/" + nfd, "edited");

    scan();
    // The file is compared with that record, and its edit is found there; no
    // record of the composed spelling is added beside it.
    const ByPath records = changesByPath();
    EXPECT_EQ(0u, records.count("My Files/a/Caf\xc3\xa9.txt"));
    for (const auto& change : records)
        EXPECT_EQ("My Files/a/" + nfd, change.first);
    ASSERT_EQ(1u, records.count("My Files/a/" + nfd));
    const FSSyncRecordPtr edited = records.at("My Files/a/" + nfd);
    EXPECT_EQ(Varmel::Util::createUUIDFromString("My Files/a/" + nfd), edited->id);
    EXPECT_EQ(6, edited->getSize());
    EXPECT_EQ(0, edited->deleted);
}

// The disk may spell a file's name and its copy's in either Unicode form;
// the copy holds the change back all the same.
TEST_F(FolderScanTest, AConflictCopyHoldsBackAChangeWhateverFormTheNamesAreSpelledIn)
{
    struct Case
    {
        std::string file;
        std::string copy;
        std::string composed;
    };
    const std::vector<Case> cases = {
        {"Cafe\xcc\x81.txt", "Cafe\xcc\x81(Conflict_2021-06-07 10-00-00).txt", "Caf\xc3\xa9.txt"},
        {"Nai\xcc\x88ve.txt", "Na\xc3\xafve(Conflict_2021-06-07 10-00-00).txt", "Na\xc3\xafve.txt"},
    };
    for (const Case& c : cases)
        write(c.file, "1");
    baseline();

    for (const Case& c : cases)
    {
        write(c.file, "22");
        write(c.copy, "server");
    }
    scan();
    EXPECT_TRUE(changesByPath().empty());
    EXPECT_EQ(static_cast<int>(cases.size()), current->numConflictsDetected());
    std::set<std::string> held;
    for (const FSActivityPtr& conflict : activities(FSActivity::TypeConflict))
        held.insert(conflict->fullPath + " " + conflict->message);
    for (const Case& c : cases)
        EXPECT_EQ(1u, held.count("My Files/" + c.composed + " " + c.composed)) << c.composed;
}

TEST_F(FolderScanTest, ChangeIsHeldBackWhileAConflictCopyExists)
{
    write("notes.txt", "1");
    write("port.txt", "1");
    baseline();

    write("notes.txt", "22");
    write("notes(Conflict_2021-06-07 10-00-00).txt", "server");
    write("port.txt", "22");
    // Not a copy of port.txt: its name does not start with "port(Conflict_".
    write("report(Conflict_2021-06-07 10-00-00).txt", "server");
    for (int round = 0; round < 2; ++round)
    {
        scan();
        ByPath records = changesByPath();
        EXPECT_EQ(0u, records.count("My Files/notes.txt"));
        EXPECT_EQ(1u, records.count("My Files/port.txt"));
        EXPECT_EQ(0u, records.count("My Files/notes(Conflict_2021-06-07 10-00-00).txt"));
        EXPECT_EQ(1, current->numConflictsDetected());
        std::vector<FSActivityPtr> conflicts = activities(FSActivity::TypeConflict);
        ASSERT_EQ(1u, conflicts.size());
        EXPECT_EQ("My Files/notes.txt", conflicts[0]->fullPath);
        EXPECT_EQ("notes.txt", conflicts[0]->message);
    }
}

TEST_F(FolderScanTest, UnreadableFolderProducesNoDeletions)
{
    write("a/x.txt");
    write("a/sub/y.txt");
    write("b/z.txt");
    write("c/broken.txt");
    baseline();

    // Listing "a" fails half-way and "broken.txt" cannot be inspected: neither
    // may turn into deletions on the server.
    fs.unlistable.insert(disk("a"));
    fs.uninspectable.insert(disk("c/broken.txt"));
    Poco::File(disk("b/z.txt")).remove();
    scan();
    ByPath records = changesByPath();
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(1, records.at("My Files/b/z.txt")->deleted);
    EXPECT_TRUE(log.contains("FCA: Skipping File with Exception Processing: My Files/c/broken.txt"));
    EXPECT_TRUE(log.contains("FCA: Folder could not be read, no deletions below it: My Files/a"));

    // A top-level folder whose status cannot be read keeps its records.
    commit();
    fs.uninspectable.insert(root / "My Files");
    log.clear();
    scan();
    EXPECT_FALSE(current->changesDetected());
    EXPECT_FALSE(log.contains("FC: Top Level Path doesn't exist"));
    EXPECT_TRUE(db->getFSSyncRecord("/alice/a/x.txt"));
    fs.uninspectable.clear();

    // A sync root that cannot be listed ends the scan before any comparison.
    fs.unlistable.insert(root.path());
    log.clear();
    scan();
    EXPECT_FALSE(current->changesDetected());
    EXPECT_TRUE(log.contains("FC: Path scan contains no folder entries"));
}

TEST_F(FolderScanTest, SkipRegexIsCompiledOnceAndAnInvalidOneIsIgnored)
{
    write("build/out.o");
    write("src/main.c");
    baseline();
    Poco::File(disk("build/out.o")).remove();
    write("src/new.c");

    settings["skipregex"] = "^build$";
    scan();
    ByPath records = changesByPath();
    // The matched folder is neither compared nor checked for deletions.
    EXPECT_EQ(0u, records.count("My Files/build/out.o"));
    EXPECT_EQ(1u, records.count("My Files/src/new.c"));
    EXPECT_TRUE(log.contains("FCA: Skipping Matched SKIP Regex for Directory: My Files/build"));

    settings["skipregex"] = "([unclosed";
    log.clear();
    scan();
    records = changesByPath();
    EXPECT_EQ(1u, records.count("My Files/build/out.o"));
    EXPECT_EQ(1u, records.count("My Files/src/new.c"));
    EXPECT_EQ(1, log.count("FCA: Ignoring invalid skip expression"));
    EXPECT_TRUE(log.contains("FCA: Ending Activity "));
}

TEST_F(FolderScanTest, StopAtEachCheckpoint)
{
    enum Point { DuringPause, AfterLoad, MidWalkNewFolders, MidWalkDeletionCheck };
    struct Row
    {
        const char* what;
        Point point;
        bool withBaseline;
        const char* line;
        bool changes;
        bool ending;
    };
    const Row rows[] = {
        {"pause", DuringPause, false, "FC: Quitting Activity ", false, false},
        {"after load", AfterLoad, false, "FC: Quitting Activity ", false, true},
        {"top of a folder", MidWalkNewFolders, false, "FC: Quitting Activity ", true, true},
        {"deletion check", MidWalkDeletionCheck, true, "FC: Quitting FolderCacheActivity ", false, false},
    };
    for (const Row& row : rows)
    {
        clock.onSleep = nullptr;
        events.onEvent = nullptr;
        // Folders are walked in path order: the root, "My Files", then d10 to
        // d24; the progress event of the 10th folder comes at d17.
        for (int i = 0; i < 15; ++i)
            write("d" + std::to_string(10 + i) + "/f.txt");
        if (row.withBaseline)
            baseline();
        if (row.point == DuringPause)
            clock.onSleep = [this] { current->stop(); };
        else
            events.onEvent = [this, &row](int code, const std::string& text, int) {
                if ((row.point == AfterLoad && code == 10 && text == "Checking for Changes") ||
                    (row.point != AfterLoad && code == 11))
                    current->stop();
            };
        log.clear();
        scan();
        EXPECT_TRUE(log.contains(row.line)) << row.what;
        EXPECT_EQ(row.changes, current->changesDetected()) << row.what;
        EXPECT_EQ(row.ending, log.contains("FCA: Ending Activity ")) << row.what;
        if (row.point == DuringPause)
        {
            EXPECT_TRUE(clock.stopSetInPause) << "the pause waits on the event a stop sets";
        }
        if (row.changes)
        {
            // Only the folders compared before the stop.
            ByPath records = changesByPath();
            EXPECT_EQ(1u, records.count("My Files/d10/f.txt")) << row.what;
            EXPECT_EQ(0u, records.count("My Files/d24/f.txt")) << row.what;
        }
    }
}

// The program's own pause ends at a stop (a stop of the program waited the
// whole pause before), and the stop stays set for the scan to see.
TEST(ScanClock, TheRealPauseEndsAtAStop)
{
    Poco::Event stop(true);
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.set();
    });
    const auto start = std::chrono::steady_clock::now();
    Varmel::Sync::ScanClock::system().sleep(stop, 120000);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(waited, std::chrono::seconds(60));
    EXPECT_TRUE(stop.tryWait(0));
}

// A scan cut short names only what it reached and forgets nothing it did not
// reach: the scan after it does not name the same item again.
TEST_F(FolderScanTest, AScanCutShortForgetsNothingItDidNotReach)
{
    // Folders are walked in path order; the progress event of the 10th
    // folder comes at d17, before d24.
    for (int i = 0; i < 15; ++i)
        write("d" + std::to_string(10 + i) + "/f.txt");
    write("d24/draft.tmp");
    const std::string named = "Not synced: My Files/d24/draft.tmp (";
    scan();
    EXPECT_EQ(1, log.count(named));

    events.onEvent = [this](int code, const std::string&, int) {
        if (code == 11)
            current->stop();
    };
    log.clear();
    scan();
    ASSERT_TRUE(log.contains("FC: Quitting")) << "the scan was not cut short";
    EXPECT_EQ(0, log.count("Not synced: "));

    events.onEvent = nullptr;
    log.clear();
    scan();
    EXPECT_EQ(0, log.count("Not synced: "));
}

// A synced folder that was a link for a while and is a real folder again
// stays marked until a scan has compared everything below it and found
// nothing lacking: while it is marked the worker sends no removal below it
// and asks for the server's copy instead. A scan stopped part-way (the
// program stopping) has not walked the subfolders after the stop; what they
// lack would otherwise go to the server as removals at the next start.
TEST_F(FolderScanTest, AFolderThatWasALinkIsUnmarkedOnlyByAScanThatComparedAllOfIt)
{
    struct Row
    {
        const char* what;
        bool lacking;
        bool stopped;
        bool marked;
    };
    const Row rows[] = {
        {"a whole scan, nothing lacking", false, false, false},
        {"a whole scan, a subfolder lacks its file", true, false, true},
        {"a scan stopped before that subfolder", true, true, true},
        {"a scan stopped before that subfolder, nothing lacking", false, true, true},
    };
    const std::string folder = "My Files/Docs";
    auto marked = [this, &folder] {
        std::vector<std::string> linked;
        db->getLinkedFolders(linked);
        return std::find(linked.begin(), linked.end(), folder) != linked.end();
    };
    int round = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        events.onEvent = nullptr;
        startOver("was-a-link-" + std::to_string(round++) + ".db");
        write("Docs/d.txt");
        write("Docs/z/s.txt");
        baseline();
        ASSERT_TRUE(db->markLinkedFolder(folder));
        // New folders in the real folder. Folders are walked in path order:
        // the root, "My Files", "Docs", then a01 to a07, whose progress event
        // (the 10th folder's) comes before z; holding no synced items, a07
        // lets the walk go on to the top of z, where it hears the stop.
        for (int i = 1; i <= 7; ++i)
            write("Docs/a0" + std::to_string(i) + "/f.txt");
        if (row.lacking)
            Poco::File(disk("Docs/z/s.txt")).remove();
        if (row.stopped)
            events.onEvent = [this](int code, const std::string&, int) {
                if (code == 11)
                    current->stop();
            };
        log.clear();
        scan();
        ASSERT_EQ(row.stopped, log.contains("FC: Quitting Activity "));
        EXPECT_EQ(row.marked, marked());
        if (!row.stopped)
            continue;

        // The next whole scan finds what the folder lacks and keeps it marked.
        events.onEvent = nullptr;
        scan();
        EXPECT_EQ(row.lacking, marked());
        EXPECT_EQ(row.lacking ? 1u : 0u, changesByPath().count("My Files/Docs/z/s.txt"));
    }
}

TEST_F(FolderScanTest, EveryEndOfAScanIsToldOnceWithItsResultComplete)
{
    enum How { Normal, VanishedTopLevelFolder, StoppedInThePause };
    struct Row
    {
        const char* what;
        How how;
        bool changes;
    };
    const Row rows[] = {
        {"a scan that runs to its end", Normal, true},
        {"a top-level folder gone", VanishedTopLevelFolder, false},
        {"a stop during the pause", StoppedInThePause, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        startOver(std::string("ends-") + std::to_string(row.how) + ".db");
        clock.onSleep = nullptr;
        switch (row.how)
        {
        case Normal:
            write("Docs/a.txt");
            break;
        case VanishedTopLevelFolder:
            // startOver left no "My Files" behind.
            break;
        case StoppedInThePause:
            write("Docs/a.txt");
            clock.onSleep = [this] { current->stop(); };
            break;
        }
        scan();
        EXPECT_EQ(1, endings.load());
        EXPECT_TRUE(endedAtEnd);
        EXPECT_EQ(row.changes, changesAtEnd);
        EXPECT_EQ(row.changes, current->changesDetected());
    }
}

// Without content checks, a file of its record's size is told by its
// modification time to the second: against the record's time, and against
// the local file's time kept at the last sync (a server may date its version
// otherwise). The scan reads no file for it.
TEST_F(FolderScanTest, ASameSizeFileIsToldByItsModificationTime)
{
    const long long base = 1600000000;
    auto ticks = [](long long seconds, long long nanos) {
        return (seconds * 1000000000LL + nanos) / 100 + 122192928000000000LL;
    };
    struct Case
    {
        const char* name;
        long long fileSeconds;
        long long fileNanos;
        long long recordSeconds;
        long long recordNanos;
        long long syncedSeconds; // 0: no local time kept
        std::string content;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"as recorded, to the second", base, 300000000, base, 0, 0, "x", false},
        {"edited, size kept", base + 5, 0, base, 0, 0, "y", true},
        {"edited within the same second", base, 900000000, base, 100000000, 0, "y", false},
        {"a second earlier", base - 1, 999999999, base, 0, 0, "y", true},
        {"the server dates its version otherwise", base + 100, 0, base, 0, base + 100, "x", false},
        {"edited after that", base + 200, 0, base, 0, base + 100, "y", true},
        {"size changed, time kept", base, 0, base, 0, 0, "yy", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        FSSyncRecordPtr stored = fileWithRecord("f" + std::to_string(i) + ".txt", c.content, c.fileSeconds,
            c.fileNanos, ticks(c.recordSeconds, c.recordNanos));
        if (c.syncedSeconds)
            stored->setFileModTime(AttributeManager::getUTCTimeStrFromUTCTimestamp(ticks(c.syncedSeconds, 0)));
        ASSERT_TRUE(db->FSSyncRecordAdd(stored.get(), "")) << c.name;
    }

    scan();
    const ByPath records = changesByPath();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].changed, records.count("My Files/f" + std::to_string(i) + ".txt") == 1) << cases[i].name;
}

// Where the record keeps the local file's time of the last sync to the
// nanosecond, a file of its size is unchanged only at exactly that time: an
// edit within the second of a download (placed at the server's whole second)
// is seen, with and without content checks. A kept time whose second is not
// the one of the time text was left behind by a program that does not keep
// it, and the text decides. So it does beside a stored time no file can have
// (the database holds what any program wrote into it), whichever way the
// records are read.
TEST_F(FolderScanTest, ASameSizeFileIsToldByItsExactTimeWhereTheRecordKeepsIt)
{
    const long long base = 1600000000;
    auto ticks = [](long long seconds) { return seconds * 10000000LL + 122192928000000000LL; };
    const Poco::Int64 lowest = std::numeric_limits<Poco::Int64>::min();
    const Poco::Int64 highest = std::numeric_limits<Poco::Int64>::max();
    struct Case
    {
        const char* name;
        long long fileSeconds;
        long fileNanos;
        long long syncedSeconds; // of the time text
        long long keptNs;
        std::string content;
        bool changed;
        Poco::Int64 recordTime = 0; // 0: that of base
    };
    const long long ns = 1000000000LL;
    const std::vector<Case> cases = {
        {"placed at the whole second, untouched", base, 0, base, base * ns, "x", false},
        {"written within the second of a download", base, 500000000, base, base * ns, "y", true},
        {"sent with its nanoseconds, untouched", base, 123456789, base, base * ns + 123456789, "x", false},
        {"written a nanosecond later", base, 123456790, base, base * ns + 123456789, "y", true},
        {"kept time left behind by another program", base + 100, 500000000, base + 100, base * ns, "y", false},
        {"size changed at the kept time", base, 0, base, base * ns, "yy", true},
        {"kept time one above the lowest", base, 500000000, base, lowest + 1, "x", false},
        {"kept time one above the lowest, a second later", base + 1, 0, base, lowest + 1, "x", true},
        {"kept time at the highest", base, 500000000, base, highest, "x", false},
        {"time value at the lowest", base, 500000000, base, FSSyncRecord::NO_LOCAL_TIME, "x", false, lowest},
        {"time value one above the lowest, a second later", base + 1, 0, base, FSSyncRecord::NO_LOCAL_TIME, "x",
            true, lowest + 1},
    };
    for (const char* checkModTime : {"0", "1"})
    {
        SCOPED_TRACE(std::string("checkmodtime ") + checkModTime);
        startOver(std::string("exact-") + checkModTime + ".db");
        settings["checkmodtime"] = checkModTime;
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            const Case& c = cases[i];
            FSSyncRecordPtr stored = fileWithRecord("f" + std::to_string(i) + ".txt", c.content, c.fileSeconds,
                c.fileNanos, c.recordTime ? c.recordTime : ticks(base));
            stored->setFileModTime(AttributeManager::getUTCTimeStrFromUTCTimestamp(ticks(c.syncedSeconds)));
            stored->setLocalModNs(c.keptNs);
            ASSERT_TRUE(db->FSSyncRecordAdd(stored.get(), "")) << c.name;
        }

        log.clear();
        scan();
        EXPECT_TRUE(log.contains("FCA: Scan complete"));
        const ByPath records = changesByPath();
        for (std::size_t i = 0; i < cases.size(); ++i)
        {
            const auto found = records.find("My Files/f" + std::to_string(i) + ".txt");
            EXPECT_EQ(cases[i].changed, found != records.end()) << cases[i].name;
            // What is sent carries the time found, to the nanosecond.
            if (found != records.end())
            {
                EXPECT_EQ(cases[i].fileSeconds * ns + cases[i].fileNanos, found->second->getLocalModNs())
                    << cases[i].name;
            }
        }
    }
}

TEST_F(FolderScanTest, AStoredRecordOfANewItemsUuidKeepsItWhenManyItemsAreNew)
{
    // Stored rows the scan does not compare with (flagged "SKIP"), whose
    // UUIDs new items would get: a file and a folder.
    for (const auto& item : {std::make_pair(std::string("a/kept.txt"), 1), std::make_pair(std::string("b"), 0)})
    {
        const std::string path = "My Files/" + item.first;
        const std::string::size_type slash = path.rfind('/');
        FSSyncRecordPtr stored(new FSSyncRecord(Varmel::Util::createUUIDFromString(path), item.second,
            path.substr(slash + 1), "/alice", "/alice/" + item.first, 1, 0, "", "SKIP", "Server", "",
            path.substr(0, slash), path));
        ASSERT_TRUE(db->FSSyncRecordAdd(stored.get(), ""));
    }
    // Many more new items than stored rows, as on a first sync.
    for (int i = 0; i < 40; ++i)
        write("a/new" + std::to_string(i) + ".txt");
    write("a/kept.txt");
    write("b/inner.txt");

    scan();
    const ByPath records = changesByPath();
    EXPECT_EQ(0u, records.count("My Files/a/kept.txt"));
    EXPECT_EQ(0u, records.count("My Files/b"));
    EXPECT_EQ(1u, records.count("My Files/a/new39.txt"));
    EXPECT_EQ(1u, records.count("My Files/b/inner.txt"));
    EXPECT_EQ(43u, records.size()); // the area, a, 40 new files, b/inner.txt
}

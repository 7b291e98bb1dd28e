// The local side of a run: the skip rules of the change list in their order,
// the in-use test, items that vanish during the walk, links, and the upload
// pass's handling of files the server already holds, locks and large files.
#include <fstream>
#include <unistd.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <Poco/String.h>
#include "core/Util.h"
#include "offline/FaultyOfflineFileSystem.h"
#include "offline/OfflineJobFixture.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineEntryPtr;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;
using Varmel::Sync::OfflineJobActivity;

namespace {

// Checks which entries of a job's local folder reach the change list, and what the upload pass
// then does with such files. The tests of the list build an activity by hand, without starting it,
// and compare the sorted names that changeList returns; the last three tests run a whole job with
// runJob and look at the requests and files the server received. Locks and vanishing files come
// from a FaultyOfflineFileSystem that is handed to the activity and declared before it, so that it
// outlives it. Settings and records have to be in place before an activity reads them, so each
// test sets them up first.
class OfflineJobLocalTest : public OfflineJobFixture
{
protected:
    // Lets table rows share one folder: a file, record or activity message left by the row before
    // would turn up in the next row's exact comparisons. The old job record goes too, because
    // makeJob adds a new one for the same folder.
    void resetLocal()
    {
        Poco::File(local).remove(true);
        // The folder has to exist again before the next file is written, since an output stream
        // creates no missing parent folders.
        Poco::File(local).createDirectories();
        db->FODeleteRecordsForJobRecord(local);
        db->FODeleteJobRecordForPath(local);
        db->activityDeleteAll();
    }

    // Names of the change list of one walk of the job's folder.
    std::vector<std::string> changeList(OfflineJobActivity& activity)
    {
        // Settings are read here, so a change to config() counts if it is made before this call.
        // No connect() is needed: the list is built from the disk and the database.
        activity.readSettings();
        activity.loadChangedList(local);
        std::vector<std::string> names;
        // Only the bare name is kept, so "sub/a.txt" appears as "a.txt". Duplicates stay in the
        // list, which lets a test notice a file that was walked twice.
        for (const FOOfflineEntryPtr& entry : activity.uploadList()) names.push_back(entry->name);
        // A folder is listed in no fixed order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes a file of the given size by writing its last byte only, so even large files are quick
    // to create. For size 3 it seeks to offset 2 and puts one byte there. The size must be at
    // least 1; the table's rows of size 0 are folders and do not come here.
    static void writeSized(const std::string& path, std::size_t size)
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size) - 1);
        out.put('x');
    }
};

// Runs one walk per row with a single odd item beside an ordinary file, and checks both the list
// and the exact skip message.
TEST_F(OfflineJobLocalTest, SkipRulesTable)
{
    const std::string badChars = "VQMX-50021-Bad characters in file name";
    // The two sizes around the backup limit are one byte apart: with a limit of 1, a file of
    // 1048576 + 1048575 = 2097151 bytes is kept and one of 2097152 bytes is skipped. In the
    // "format character" row the literal is split before "b.txt" because b is a hexadecimal digit
    // and would otherwise be read as part of the escape.
    const struct
    {
        const char* what;
        int syncType;
        std::string name;
        bool folder;
        std::size_t size;
        // Settings added for this row alone; "@LOCAL@" stands for the job's folder, whose path is
        // known only at run time.
        std::vector<std::pair<std::string, std::string>> keys;
        bool kept;
        // Kept rows leave this empty as well, since they must not produce a message either.
        std::string skipMessage; // empty: skipped without a record
    } rows[] = {
        {"leading tilde", 0, "~lock.txt", false, 3, {}, false, badChars + " skipping file/folder with invalid characters"},
        {"tilde inside", 0, "a~b.txt", false, 3, {}, true, ""},
        {"colon", 0, "a:b.txt", false, 3, {}, false, badChars + " skipping file/folder with invalid characters"},
        {"dot dot allowed", 0, "a..b.txt", false, 3, {}, true, ""},
        {"dot dot refused", 0, "a..b.txt", false, 3, {{"disabledotdot", "1"}}, false,
         badChars + " skipping file/folder with invalid characters"},
        {"cache folder", 0, ".cache", true, 0, {}, false, badChars + " Skipping file/folder with bad characters"},
        {"conflict copy", 0, "Conflict_a.txt", false, 3, {}, false, badChars + " Skipping file/folder with bad characters"},
        {"leading blank", 0, " a.txt", false, 3, {}, false, badChars + " Skipping file/folder with bad characters"},
        {"skip expression", 0, "build.TMP", false, 3, {{"skipregex", "\\.tmp$"}}, false, ""},
        {"format character", 0, "a\xE2\x80\x8B" "b.txt", false, 3, {}, false,
         badChars + " Skipping files with invalid chars"},
        {"excluded path", 1, "private", true, 0, {{"excludepaths", "/nowhere|@LOCAL@/private"}}, false,
         "FCA: Skipping Excluded Path: "},
        {"excluded only for backups", 0, "private", true, 0, {{"excludepaths", "@LOCAL@/private"}}, true, ""},
        {"hidden", 0, ".profile", false, 3, {}, false, ""},
        {"hidden but allowed", 0, ".profile", false, 3, {{"allowedfilelist", "ini|profile"}}, true, ""},
        {"banned extension", 0, "setup.EXE", false, 3, {{"uploadrestrictions", "bat|EXE"}}, false,
         "VQMX-50022-Skipping file with bad extension Skipping Banned Extension bat|exe"},
        {"backup restriction", 1, "a.iso", false, 3, {{"backuprestrictions", "iso"}}, false,
         "VQMX-50022-Skipping file with bad extension Skipping Banned Extension |iso"},
        {"restricted name", 0, "thumbs.db", false, 3, {{"uploadrestrictionsfilename", "Thumbs.db"}}, false,
         "VQMX-50033-Skipping file restricted by the server thumbs.db"},
        {"restricted name in capitals", 0, "Thumbs.db", false, 3, {{"uploadrestrictionsfilename", "thumbs.db"}}, true,
         ""},
        {"partial download", 0, "report.part", false, 3, {}, false, badChars + " FCA: Ignore File with extension: "},
        {"within the backup limit", 1, "big.bin", false, (1u << 20) + 1048575u, {{"backupsizelimit", "1"}}, true, ""},
        {"above the backup limit", 1, "big.bin", false, 2u << 20, {{"backupsizelimit", "1"}}, false,
         "VQMX-50032-Skipping restricted backup files Skipping Large Files for Backup "},
        {"limit only for backups", 0, "big.bin", false, 2u << 20, {{"backupsizelimit", "1"}}, true, ""},
        {"the sync folder in a backup", 1, "Sync", true, 0, {{"syncfolderlocation", "@LOCAL@/SYNC/"}}, false, ""},
        {"not UTF-8", 0, "bad\xFF.txt", false, 3, {}, false, badChars + " Skipping file/folder name that is not valid UTF-8"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        resetLocal();
        const std::string path = local + "/" + row.name;
        if (row.folder)
            Poco::File(path).createDirectories();
        else
            writeSized(path, row.size);
        // Without this second file, a walk that broke off at the odd item would look the same as
        // one that skipped it.
        writeLocal("plain.txt", "the walk goes on");
        // A copy of the shared settings record, so that a row's keys do not leak into the rows
        // after it.
        RecordList own{RecordPtr(new Record(*settings.front()))};
        for (const auto& key : row.keys)
            (*own.front())[key.first] = Poco::replace(key.second, std::string("@LOCAL@"), local);
        FOOfflineJobData job = makeJob(row.syncType);
        OfflineJobActivity activity(own, job, db, false);
        std::vector<std::string> names = changeList(activity);

        std::vector<std::string> expected{"plain.txt"};
        if (row.kept) expected.push_back(row.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, names);
        // The activity type follows the kind of job: type 1 reports a skipped backup, the other
        // rows a skipped network folder item.
        const int skipType = row.syncType == 1 ? FSActivity::TypeSkippedBackup : FSActivity::TypeSkippedNetworkFolder;
        std::vector<std::string> messages = activityMessages(skipType);
        // Where a message is expected it must be the only one, so an item reported twice fails as
        // well.
        if (row.skipMessage.empty())
            EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
        else
            EXPECT_EQ(std::vector<std::string>{row.skipMessage}, messages);
    }
}

// Four files cover the cases: "locked.bin" is probed and skipped with a message, "locked.pdf" is
// listed without a probe despite its lock, "recorded.bin" is unchanged and so not probed, and
// "gone.bin" disappears just before its probe.
TEST_F(OfflineJobLocalTest, InUseTestAsksOnlyNewOrChangedFilesWithoutCreatingAny)
{
    FaultyOfflineFileSystem disk;
    writeLocal("locked.bin", "abc");
    writeLocal("locked.pdf", "abc");
    writeLocal("recorded.bin", "abc");
    writeLocal("gone.bin", "abc");
    // Recorded as its last transfer left it: its size and its time.
    const Poco::Int64 recordedTime = Poco::File(local + "/recorded.bin").getLastModified().utcTime();
    // The size 3 is that of "abc". With another size or time the file would count as changed and
    // be probed.
    FOOfflineEntry recorded(local + "/recorded.bin", 1, "recorded.bin", local, 3, recordedTime, local, "", "");
    db->FOAddRecord(&recorded);
    // "recorded.bin" is locked too, so a needless probe of it would show in the messages as well
    // as in the list of probes.
    disk.locked = {local + "/locked.bin", local + "/locked.pdf", local + "/recorded.bin"};
    disk.vanishBeforeProbe = {local + "/gone.bin"};
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);

    OfflineJobActivity activity(settings, job, db, false, disk);
    EXPECT_EQ(std::vector<std::string>{"locked.pdf"}, changeList(activity));
    EXPECT_EQ(std::vector<std::string>{"VQMX-50024-File in use by another application "},
              activityMessages(FSActivity::TypeSkippedNetworkFolder));
    std::vector<std::string> probed = disk.probed();
    std::sort(probed.begin(), probed.end());
    EXPECT_EQ((std::vector<std::string>{local + "/gone.bin", local + "/locked.bin"}), probed);
    // The file that vanished before the test stays gone.
    EXPECT_FALSE(isLocal("gone.bin"));

    // With the test switched off nothing is probed.
    config()["skipinusecheck"] = "1";
    // A fresh file system starts with an empty list of probes, while the first one already holds
    // two.
    FaultyOfflineFileSystem quiet;
    quiet.locked = disk.locked;
    OfflineJobActivity unchecked(settings, job, db, false, quiet);
    // "locked.bin" now gets through despite its lock. "gone.bin" is missing because the first
    // walk's probe left it deleted, "recorded.bin" because it is still unchanged.
    EXPECT_EQ((std::vector<std::string>{"locked.bin", "locked.pdf"}), changeList(unchecked));
    EXPECT_TRUE(quiet.probed().empty());
}

// A recorded file of the recorded size: under the defaults its time decides
// (to the second); "checkmodtime" and "checkcrc" keep their own tests.
TEST_F(OfflineJobLocalTest, SameSizeFilesAreToldByTimeUnlessTheSettingsAskForMore)
{
    const Poco::Timestamp recorded = Poco::Timestamp::fromEpochTime(1600000000);
    // Poco timestamps count microseconds: this is 0.3 seconds later and within the same second,
    // while the next value is a full minute later.
    const Poco::Timestamp sameSecond = recorded + 300000;
    const Poco::Timestamp later = recorded + 60 * Poco::Timestamp::resolution();
    const struct
    {
        const char* what;
        const char* checkModTime;
        const char* checkCRC;
        Poco::Timestamp time;
        const char* content;
        bool changed;
    } rows[] = {
        {"defaults, another second", "0", "0", later, "version 2", true},
        {"defaults, the same second", "0", "0", sameSecond, "version 1", false},
        {"times asked, another second", "1", "0", later, "version 2", true},
        {"checksums asked, same content at another time", "0", "1", later, "version 1", false},
        {"checksums asked, other content", "0", "1", later, "version 2", true},
        {"both asked, same content at another time", "1", "1", later, "version 1", false},
    };
    const std::string path = local + "/a.txt";
    // Both contents used in the table are nine bytes long, so the size never tells them apart.
    writeLocal("a.txt", "version 1");
    std::string crc;
    // Taken while the file still holds "version 1"; the rows overwrite the file, but their records
    // keep this checksum.
    ASSERT_TRUE(Varmel::Util::getFileCRC(path, crc, 0, 9, nullptr));
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Puts the record back to the same starting point for each row, whatever the walk before
        // did to it.
        db->FODeleteRecordsForJobRecord(local);
        FOOfflineEntry item(path, 1, "a.txt", local, 9, recorded.utcTime(), local, crc, "2020-09-13 12:26:40");
        db->FOAddRecord(&item);
        writeLocal("a.txt", row.content);
        // Has to follow the write, which sets the file's time to the present.
        Poco::File(path).setLastModified(row.time);
        config()["checkmodtime"] = row.checkModTime;
        config()["checkcrc"] = row.checkCRC;
        OfflineJobActivity activity(settings, job, db, false);
        EXPECT_EQ(row.changed ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{}, changeList(activity));
    }
}

// The neighbours on both sides of the vanished name must still be listed; a walk that gave up at
// "b.txt" could lose one of them.
TEST_F(OfflineJobLocalTest, ItemsThatVanishDuringTheWalkAreSkippedOneByOne)
{
    FaultyOfflineFileSystem disk;
    writeLocal("a.txt", "a");
    writeLocal("b.txt", "b");
    writeLocal("c.txt", "c");
    disk.vanished = {local + "/b.txt"};
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false, disk);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "c.txt"}), changeList(activity));
}

TEST_F(OfflineJobLocalTest, RecordedNamesThatAreNotUTF8CompareByteForByte)
{
    // Records of another job's folder, one of them with a name that has no
    // normal form, and one whose normal form a new local name shares.
    const std::string other = dir / "Other";
    // The first name holds a byte that is not valid UTF-8. The second spells an accented e as the
    // letter plus a combining accent, bytes CC 81.
    for (const std::string& name : {std::string("bad\xFF.txt"), std::string("e\xCC\x81.txt")})
    {
        FOOfflineEntry item(local + "/" + name, 1, name, local, 1, 0, other, "", "");
        db->FOAddRecord(&item);
    }
    // The same accented e as a single character, bytes C3 A9. It equals the recorded name only
    // after normalization, and is left out of the list although its 11 bytes differ from the
    // recorded size of 1.
    writeLocal("\xC3\xA9.txt", "precomposed");
    writeLocal("new.txt", "new");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    EXPECT_EQ(std::vector<std::string>{"new.txt"}, changeList(activity));
}

// One link leads back to the job's own folder and one out of it. Following the first would list
// "a.txt" again, following the second would list "secret.txt".
TEST_F(OfflineJobLocalTest, LinksToFoldersAreNotFollowedAndLoopsEnd)
{
    writeLocal("sub/a.txt", "a");
    ASSERT_EQ(0, ::symlink(local.c_str(), (local + "/sub/loop").c_str()));
    // The link dangles until the next line creates its target, which is in place before the walk
    // starts.
    ASSERT_EQ(0, ::symlink((dir / "elsewhere").c_str(), (local + "/out").c_str()));
    dir.write("elsewhere/secret.txt", "not part of the job");
    config()["allowedfilelist"] = "*.*";
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    OfflineJobActivity activity(settings, job, db, false);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), changeList(activity));
}

TEST_F(OfflineJobLocalTest, UploadPassSkipsFilesTheServerHoldsAndRecordsThem)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("same.txt"), "same");
    writeLocal("same.txt", "same");
    writeLocal("new.txt", "new");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncNetworkFolder);
    auto run = runJob(job);
    // Both files count as uploaded, but only "new.txt" causes a request: the server already holds
    // "same.txt", which is merely recorded.
    EXPECT_EQ(2, run->uploadedCount());
    EXPECT_EQ(1, uploads());
    EXPECT_TRUE(db->getFORecord(local + "/same.txt"));
    EXPECT_EQ("new", serverContent("new.txt"));
}

TEST_F(OfflineJobLocalTest, ALockedServerFileIsNotOverwritten)
{
    server.makeFolder(USER, REMOTE);
    server.putFile(USER, serverPath("a.txt"), "server");
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup);
    writeLocal("a.txt", "local version");
    ASSERT_TRUE(loggedIn()->lockFile(serverPath("a.txt"), 0, ""));

    // Without the setting the upload is tried (and left to the server).
    runJob(job);
    // Request counts run on across both jobs of this test, so the same count of 1 after the second
    // run means that it sent nothing.
    EXPECT_EQ(1, uploads());
    EXPECT_EQ(0, requestCount("/core/getfilelockinfo"));

    config()["checklockedbeforeupload"] = "1";
    auto checked = runJob(job);
    EXPECT_EQ(1, uploads());
    // Still the first text, so neither the attempt of the first run nor the second run replaced
    // the locked file.
    EXPECT_EQ("server", serverContent("a.txt"));
    EXPECT_EQ(0, checked->uploadedCount());
    EXPECT_TRUE(hasActivityContaining(
        FSActivity::TypeSyncError, "The file : " + serverPath("a.txt") +
                                       " shall not be uploaded, since it is locked verify storage and upload permissions"));
}

TEST_F(OfflineJobLocalTest, FilesAboveTwentyMebibytesGoInPieces)
{
    server.makeFolder(USER, REMOTE);
    // Exactly 20 * 1048576 bytes, the largest size still sent whole; the next file is one byte
    // larger and goes in pieces.
    writeSized(local + "/exact.bin", 20971520);
    writeSized(local + "/over.bin", 20971521);
    FOOfflineJobData job = makeJob(FOOfflineJobData::SyncBackup);
    auto run = runJob(job);
    EXPECT_EQ(2, run->uploadedCount());
    int pieces = 0;
    int whole = 0;
    for (const RecordedRequest& request : server.recorder().all())
    {
        if (request.path != "/upload") continue;
        // An offset in the request's target marks a piece; an upload without one carries the whole
        // file.
        if (request.target.find("&offset=") != std::string::npos)
            ++pieces;
        else
            ++whole;
    }
    EXPECT_EQ(1, whole);
    EXPECT_EQ(2, pieces);
    TreeItem over;
    ASSERT_TRUE(server.item(USER, serverPath("over.bin"), over));
    // The pieces were joined to the full size, with no byte lost or doubled at the seam.
    EXPECT_EQ(20971521, over.size);
}

} // namespace

// Deletions on the server carried out in the sync folder: deepest first, and
// only what the user cannot lose by it.
#include <gtest/gtest.h>
#include "store/FSSyncRecord.h"
#include "CraftedDelta.h"
#include "FaultyReplaceFileSystem.h"
#include "SyncFixture.h"

using FerryTest::CraftedDelta;
using FerryTest::Fault;
using Varmel::Sync::FSSyncRecord;

namespace {

class FSWorkerLocalDelete : public FerryTest::SyncFixture
{
protected:
    Varmel::Sync::FSSyncRecordPtr changeRecord(const std::string& relative)
    {
        Varmel::Sync::FSSyncRecordPtr record(new FSSyncRecord);
        record->setFullPath(serverPath(relative));
        record->setLocalFullPath("My Files/" + relative);
        const std::string::size_type slash = relative.rfind('/');
        record->setLocalParent(slash == std::string::npos ? "My Files" : "My Files/" + relative.substr(0, slash));
        record->setName(relative.substr(slash == std::string::npos ? 0 : slash + 1));
        return record;
    }

    std::vector<std::string> deletedPaths()
    {
        std::vector<std::string> out;
        for (const auto& entry : activities(Varmel::Sync::FSActivity::TypeLocalDelete))
            out.push_back(entry->fullPath);
        std::sort(out.begin(), out.end());
        return out;
    }
};

} // namespace

TEST_F(FSWorkerLocalDelete, OnlyWhatIsStillAsSyncedGoes)
{
    for (const char* file : {"Old/a.txt", "Keep/a.txt", "Junk/j.txt", "edited.txt", "samesize.txt", "pending.txt",
                             "uploaded.txt", "Pend/p.txt", "missing.txt", "skip.txt"})
        serverWrite(file, std::string("content of ") + file);
    ASSERT_TRUE(pass());

    // The user's side.
    writeLocal("Keep/mine.txt", "never synced");
    writeLocal("Junk/Thumbs.db", "thumbnails");
    writeLocal("Junk/.hidden", "hidden");
    writeLocal("Junk/j(Conflict_2020-01-01 00-00-00).txt", "an old conflict copy");
    writeLocal("edited.txt", "edited, and longer than before");
    setLocalTime("samesize.txt", localTime("samesize.txt") + 25);
    Poco::File(localPath("missing.txt")).remove();
    worker->sendList() = {changeRecord("pending.txt"), changeRecord("uploaded.txt"), changeRecord("Pend/new.txt")};
    Varmel::Sync::ActiveThreadContext upload;
    upload.record = *changeRecord("uploaded.txt");
    worker->uploadOK(upload);

    // Another client deletes all of it.
    for (const char* item : {"Old", "Keep", "Junk", "edited.txt", "samesize.txt", "pending.txt", "uploaded.txt",
                             "Pend", "missing.txt"})
        serverRemove(item);
    serverMeta("skip.txt", "", "SKIP");
    log.clear();

    EXPECT_TRUE(pass());
    EXPECT_EQ((std::vector<std::string>{"My Files/Junk/j.txt", "My Files/Keep/a.txt",
                                        "My Files/Old", "My Files/Old/a.txt", "My Files/Pend/p.txt",
                                        "My Files/skip.txt", "My Files/uploaded.txt"}),
              deletedPaths());
    for (const char* gone : {"Old", "Junk/j.txt", "Junk/Thumbs.db", "Keep/a.txt", "uploaded.txt", "Pend/p.txt",
                             "skip.txt"})
        EXPECT_FALSE(localExists(gone)) << gone;
    // Files never synced stay, and so does their folder, with a word why.
    EXPECT_EQ("hidden", readLocal("Junk/.hidden"));
    EXPECT_EQ("an old conflict copy", readLocal("Junk/j(Conflict_2020-01-01 00-00-00).txt"));
    const auto warnings = activities(Varmel::Sync::FSActivity::TypeUnsyncedWarning);
    std::vector<std::string> keptFolders;
    for (const auto& warning : warnings)
        keptFolders.push_back(warning->fullPath);
    std::sort(keptFolders.begin(), keptFolders.end());
    EXPECT_EQ((std::vector<std::string>{"My Files/Junk", "My Files/Keep"}), keptFolders);
    // A folder that holds a file of the user's own stays with it.
    EXPECT_EQ("never synced", readLocal("Keep/mine.txt"));
    EXPECT_TRUE(log.contains("FS Cannot Delete Folder: " + localPath("Keep") + " Found file : mine.txt"));
    // Changed since the last sync, with or without a new size.
    EXPECT_EQ("edited, and longer than before", readLocal("edited.txt"));
    EXPECT_EQ("content of samesize.txt", readLocal("samesize.txt"));
    // Kept as the user's, which is no failure: a warning that says so.
    for (const char* kept : {"edited.txt", "samesize.txt"})
    {
        const std::string line = std::string("FS Delete Local File kept: My Files/") + kept +
                                 " is gone from the server but was changed here since its last sync (size ";
        int warnings = 0;
        for (const auto& logged : log.lines())
        {
            if (logged.text.compare(0, line.size(), line) == 0)
                warnings += logged.priority == Poco::Message::PRIO_WARNING;
            EXPECT_FALSE(logged.priority <= Poco::Message::PRIO_ERROR && logged.text.find(kept) != std::string::npos)
                << logged.text;
        }
        EXPECT_EQ(1, warnings) << kept;
    }
    EXPECT_TRUE(log.contains("FS Delete Local File kept: My Files/edited.txt is gone from the server but was changed "
                             "here since its last sync (size 30 bytes"));
    // A change that waits for upload, in the file or directly in the folder.
    EXPECT_TRUE(localExists("pending.txt"));
    EXPECT_TRUE(localExists("Pend"));
    // Nothing left to delete is no deletion, and no failure either.
    EXPECT_FALSE(log.contains("Deletion failed for : " + localPath("missing.txt")));
    EXPECT_FALSE(log.contains("Failed deleting file/dir My Files/missing.txt"));
    EXPECT_TRUE(log.contains("FS Delete Local File already gone: My Files/missing.txt"));
    EXPECT_EQ(serverStatus(), storedStatus());
}

// This client's own deletions and moves come back from the server as
// deletions of paths already gone: that is what they wanted, and no error.
// A removal the file system refuses stays an error in the log; neither
// writes an activity entry.
TEST_F(FSWorkerLocalDelete, APathAlreadyGoneIsNoErrorARefusedRemovalIs)
{
    FerryTest::FaultyReplaceFileSystem fileSystem(FerryTest::FaultyReplaceFileSystem::Fault::RemoveRefused);
    replaceFileSystem = &fileSystem;
    restartWorker();
    serverWrite("gone.txt", "deleted here");
    serverWrite("Moved/a.txt", "moved here");
    serverWrite("refused.txt", "cannot go");
    ASSERT_TRUE(pass());

    Poco::File(localPath("gone.txt")).remove();
    serverRemove("gone.txt");
    Poco::File(localPath("Moved")).renameTo(localPath("There"));
    serverMove("Moved", "There");
    serverRemove("refused.txt");
    log.clear();
    EXPECT_TRUE(pass());

    std::vector<std::string> errors;
    for (const auto& line : log.lines())
        if (line.priority <= Poco::Message::PRIO_ERROR)
            errors.push_back(line.text);
    EXPECT_EQ(std::vector<std::string>{"Failed deleting file/dir My Files/refused.txt: Permission denied"}, errors);
    for (const char* gone : {"gone.txt", "Moved/a.txt", "Moved"})
        EXPECT_FALSE(log.contains("Deletion failed for : " + localPath(gone))) << gone;
    EXPECT_TRUE(log.contains("Deletion failed for : " + localPath("refused.txt")));
    EXPECT_EQ("cannot go", readLocal("refused.txt"));
    EXPECT_EQ("moved here", readLocal("There/a.txt"));

    std::vector<std::string> entries;
    for (int type = Varmel::Sync::FSActivity::TypeDownload; type <= Varmel::Sync::FSActivity::TypeUnsyncedWarning;
         ++type)
        for (const auto& entry : activities(type))
            if (type != Varmel::Sync::FSActivity::TypeDownload)
                entries.push_back(std::to_string(type) + " " + entry->fullPath + " " + entry->message);
    EXPECT_TRUE(entries.empty()) << entries.front();
    EXPECT_EQ(serverStatus(), storedStatus());
    worker->shutdown();
    worker.reset();
    replaceFileSystem = &Varmel::Sync::ReplaceFileSystem::system();
}

TEST_F(FSWorkerLocalDelete, AFileNeverUploadedSurvivesATombstoneOfItsPath)
{
    // Another client's file at the same path came and went since this client
    // last synced; the server does not send its tombstone.
    serverWrite("other.txt", "synced before");
    ASSERT_TRUE(pass());
    serverWrite("new.txt", "another client's");
    serverRemove("new.txt");
    writeLocal("new.txt", "mine, not uploaded yet");
    server.recorder().clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ("mine, not uploaded yet", readLocal("new.txt"));

    // A server that sends it anyway still deletes nothing of the user's.
    serverWrite("later.txt", "a change");
    const std::vector<FerryTest::Fields> records = {CraftedDelta::recordOf(server, USER, serverPath("new.txt")),
                                                    CraftedDelta::recordOf(server, USER, serverPath("later.txt"))};
    ASSERT_EQ("1", CraftedDelta::get(records[0], "isdeleted"));
    server.addFault(Fault::answer("/app/sync/getsyncdelta", 200,
                                  CraftedDelta::answer(CraftedDelta::meta(storedStatus(), serverStatus(), 2),
                                                       records)));
    log.clear();
    EXPECT_TRUE(pass());
    EXPECT_EQ("mine, not uploaded yet", readLocal("new.txt"));
    EXPECT_TRUE(log.contains("FS Delete Local File, SKIPPING DELETE..never synced, Ignoring: My Files/new.txt"));
    EXPECT_EQ("a change", readLocal("later.txt"));
    EXPECT_TRUE(activities(Varmel::Sync::FSActivity::TypeLocalDelete).empty());
}

// The record of a removed item stays with the size and time it had: a file
// put back at that path with both is new there, and the same removal sent
// again (a delta read once more after a restart) does not take it.
TEST_F(FSWorkerLocalDelete, AFileBackAtARemovedPathSurvivesItsRemovalSentAgain)
{
    const long long time = serverWrite("data.bin", "the user's text");
    ASSERT_TRUE(pass());
    serverRemove("data.bin");
    ASSERT_TRUE(pass());
    ASSERT_FALSE(Poco::File(localPath("data.bin")).exists());
    const FerryTest::Fields removal = CraftedDelta::recordOf(server, USER, serverPath("data.bin"));
    ASSERT_EQ("1", CraftedDelta::get(removal, "isdeleted"));

    const std::size_t deletions = activities(Varmel::Sync::FSActivity::TypeLocalDelete).size();
    writeLocal("data.bin", "the user's text", time);
    serverWrite("later.txt", "a change");
    const std::vector<FerryTest::Fields> records = {removal,
                                                    CraftedDelta::recordOf(server, USER, serverPath("later.txt"))};
    server.addFault(Fault::answer("/app/sync/getsyncdelta", 200,
                                  CraftedDelta::answer(CraftedDelta::meta(storedStatus(), serverStatus(), 2),
                                                       records)));
    EXPECT_TRUE(pass());
    ASSERT_TRUE(Poco::File(localPath("data.bin")).exists());
    EXPECT_EQ("the user's text", readLocal("data.bin"));
    EXPECT_EQ("a change", readLocal("later.txt"));
    EXPECT_EQ(deletions, activities(Varmel::Sync::FSActivity::TypeLocalDelete).size());
}

// Only what file managers and this client leave behind may go with a folder
// unsynced; what the user keeps there, synced or not, keeps the folder.
TEST_F(FSWorkerLocalDelete, IgnorableEntries)
{
    const struct
    {
        const char* name;
        bool disposable;
    } entries[] = {{"varmel.db-journal", true}, {"Thumbs.db", true},       {"desktop.ini", true},
                   {"Desktop.ini", true},       {".DS_Store", true},       {"sync.ico", true},
                   {"notes.tmp", false},        {".git/config", false},    {"~draft.txt", false},
                   {".hidden", false},          {"x.cache", false},        {"a(Conflict_1).txt", false},
                   {".ferry-part-notes", false}, {".ferry-part-123-4.part", false}};
    for (const auto& entry : entries)
    {
        SCOPED_TRACE(entry.name);
        const std::string folder = localPath("Box");
        Poco::File(folder).createDirectories();
        writeLocal(std::string("Box/") + entry.name, "x");
        EXPECT_EQ(entry.disposable, worker->canDeleteDirectory(folder));
        Poco::File(folder).remove(true);
    }
    writeLocal("Box/notes.txt", "x");
    EXPECT_FALSE(worker->canDeleteDirectory(localPath("Box")));
    EXPECT_FALSE(worker->canDeleteDirectory(localPath("Box/notes.txt")));
    EXPECT_FALSE(worker->canDeleteDirectory(localPath("Nowhere")));
}

// The local-to-server half end to end against the loopback server: what the
// user changes in the sync folder reaches the server through a real scan and
// the upload pass, and the server pass that follows leaves both trees equal.
#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include "scan/DirChangeNotification.h"
#include "server/Fault.h"
#include "worker/SyncErrorCodes.h"
#include "FaultyReplaceFileSystem.h"
#include "LocalToServerFixture.h"

using Varmel::Sync::FSActivity;

namespace {

class LocalToServer : public FerryTest::LocalToServerFixture
{
protected:
    void SetUp() override { ASSERT_TRUE(pass()); }

    // Uploads sent so far: whole ones and the pieces of chunked ones.
    int uploads(bool chunked)
    {
        int n = 0;
        for (const auto& request : requestsTo("/upload"))
            if ((request.target.find("offset=") != std::string::npos) == chunked)
                ++n;
        return n;
    }

    // The upload job of a scanned change, bound to a connector of its own.
    Varmel::Sync::ActiveThreadContext uploadJob(const std::string& relative)
    {
        Varmel::Sync::ActiveThreadContext job;
        job.initRealtime(Varmel::Sync::ACTIVE_UPLOAD, own, localPath(relative), *change(relative), false);
        job.connector.reset(new Quellstor::QSConnector(*worker->connector()));
        job.slot = 0;
        return job;
    }

    bool queued()
    {
        Poco::AutoPtr<Poco::Notification> next(worker->queue().dequeueNotification());
        return dynamic_cast<Varmel::Sync::DirChangeNotification*>(next.get()) != nullptr;
    }

    // Sixty files on both sides, then ten of them removed here and scanned:
    // enough to be held for approval under the defaults.
    void removeTenOfSixtySyncedFiles()
    {
        for (int i = 0; i < 60; ++i)
            writeLocal("f" + std::to_string(i) + ".txt", "x", nextChangeTime());
        ASSERT_TRUE(syncUp());
        settle();
        for (int i = 0; i < 10; ++i)
            Poco::File(localPath("f" + std::to_string(i) + ".txt")).remove();
        worker->fileChanged();
        settle();
    }
};

} // namespace

TEST_F(LocalToServer, NewChangedAndDeletedLocalItemsReachTheServer)
{
    writeLocal("a.txt", "alpha", nextChangeTime());
    writeLocal("Docs/b.txt", "bravo", nextChangeTime());
    writeLocal("Docs/Deep/c.bin", std::string("\0\1\2three", 8), nextChangeTime());
    Poco::File(localPath("Empty")).createDirectories();
    writeLocal("Old/gone.txt", "to be deleted", nextChangeTime());
    EXPECT_TRUE(syncUp());
    expectInStep();
    EXPECT_EQ(4, uploads(false));
    // Every finished upload has its entry once the pass is over.
    std::set<std::string> logged;
    for (const auto& entry : activities(FSActivity::TypeUpload))
        logged.insert(entry->fullPath);
    EXPECT_EQ((std::set<std::string>{"My Files/a.txt", "My Files/Docs/b.txt", "My Files/Docs/Deep/c.bin",
                                     "My Files/Old/gone.txt"}),
              logged);

    writeLocal("a.txt", "alpha, longer now", nextChangeTime());
    writeLocal("Docs/new.txt", "new", nextChangeTime());
    Poco::File(localPath("Old")).remove(true);
    Poco::File(localPath("Docs/Deep/c.bin")).remove();
    server.recorder().clear();
    EXPECT_TRUE(syncUp());
    expectInStep();
    FerryTest::TreeItem gone;
    EXPECT_FALSE(server.item(USER, serverPath("Old"), gone));
    EXPECT_EQ(2, requestCount("/app/explorer/deletefile"));

    // Nothing changed: the scan finds nothing and nothing is sent.
    server.recorder().clear();
    EXPECT_EQ(0u, scanLocal());
    EXPECT_TRUE(sendLocal());
    EXPECT_EQ(0, requestCount("/upload"));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    expectInStep();
    // A successful pass clears the upload errors of earlier ones.
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
}

// A file with a conflict copy beside it waits: the user has two versions to
// reconcile, and sending one would decide for them.
TEST_F(LocalToServer, AFileWithAConflictCopyBesideItIsNotSent)
{
    writeLocal("Docs/doc.txt", "first", nextChangeTime());
    ASSERT_TRUE(syncUp());
    writeLocal("Docs/doc.txt", "changed here", nextChangeTime());
    ASSERT_EQ(1u, scanLocal());
    writeLocal("Docs/doc(Conflict_2021-01-01 00-00-00).txt", "the server's", nextChangeTime());
    server.recorder().clear();

    EXPECT_TRUE(sendLocal());
    EXPECT_EQ(0, requestCount("/upload"));
    EXPECT_EQ("first", serverRead("Docs/doc.txt"));
    const auto conflicts = activities(FSActivity::TypeConflict);
    ASSERT_EQ(1u, conflicts.size());
    EXPECT_EQ("doc.txt", conflicts.front()->message);

    // Once the copy is gone, the file goes up.
    Poco::File(localPath("Docs/doc(Conflict_2021-01-01 00-00-00).txt")).remove();
    EXPECT_TRUE(syncUp());
    EXPECT_EQ("changed here", serverRead("Docs/doc.txt"));
}

TEST_F(LocalToServer, FilesAboveTwentyMebibytesGoUpInPieces)
{
    const long long chunk = Varmel::Sync::FSWorker::CHUNK_SIZE;
    writeLocal("exact.bin", std::string(static_cast<std::size_t>(chunk), 'e'), nextChangeTime());
    writeLocal("over.bin", std::string(static_cast<std::size_t>(chunk + 1), 'o'), nextChangeTime());
    std::string big(45 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) >> 7);
    writeLocal("Media/big.bin", big, nextChangeTime());

    EXPECT_TRUE(syncUp());
    expectInStep();
    // One request for the file of exactly 20 MiB; two pieces for one byte
    // more, three for 45 MB.
    EXPECT_EQ(1, uploads(false));
    EXPECT_EQ(5, uploads(true));
    EXPECT_EQ(big, serverRead("Media/big.bin"));
}

TEST_F(LocalToServer, DeletingAFolderSendsOneDeletionForEverythingInIt)
{
    for (int i = 0; i < 20; ++i)
        writeLocal("Old/f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    writeLocal("Old/Inner/g.txt", "g", nextChangeTime());
    writeLocal("Older/keep.txt", "k", nextChangeTime());
    writeLocal("Older/drop.txt", "d", nextChangeTime());
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    ASSERT_TRUE(syncUp());
    expectInStep();

    Poco::File(localPath("Old")).remove(true);
    Poco::File(localPath("Older/drop.txt")).remove();
    server.recorder().clear();
    EXPECT_TRUE(syncUp());
    expectInStep();
    // "Old" once; "Older/drop.txt" merely starts with the same letters. The
    // two go together, in either order.
    std::vector<std::string> deletions;
    for (const auto& request : requestsTo("/app/explorer/deletefile"))
        deletions.push_back(request.body);
    std::sort(deletions.begin(), deletions.end());
    EXPECT_EQ((std::vector<std::string>{"path=%2Fann%40example%2FOlder&name=drop.txt",
                                        "path=%2Fann%40example&name=Old"}),
              deletions);
    EXPECT_TRUE(log.contains("FS Parent Folder Already Deleted for Item My Files/Old/Inner/g.txt because parent "
                             "was removed: /ann@example/Old, hence skipping"));
}

// The look before a removal cut off with the connection: the removal waits,
// and the debug line says which folder could not be read and why, apart.
TEST_F(LocalToServer, ALookCutOffNamesTheFolderAndTheCauseApart)
{
    writeLocal("Old/gone.txt", "to be deleted", nextChangeTime());
    ASSERT_TRUE(syncUp());
    Poco::File(localPath("Old")).remove(true);
    ASSERT_EQ(2u, scanLocal());
    // Cut off on the kept connection and again on the new one it goes on then.
    FerryTest::Fault cut = FerryTest::Fault::drop("/app/sync/getsyncdelta");
    cut.times = 2;
    server.addFault(cut);
    server.recorder().clear();
    log.clear();
    worker->doSendFiles();
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_TRUE(log.contains("FS The server's changes of /" + std::string(USER) +
                             " could not be read: Poco Exception caught : "))
        << ::testing::PrintToString(log.texts());
}

TEST_F(LocalToServer, AMissingFileEndsOnlyItsOwnUpload)
{
    writeLocal("a.txt", "alpha", nextChangeTime());
    writeLocal("b.txt", "bravo", nextChangeTime());
    writeLocal("c.txt", "charlie", nextChangeTime());
    ASSERT_EQ(3u, scanLocal());
    // Gone between the scan and the upload pass.
    Poco::File(localPath("b.txt")).remove();

    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ("alpha", serverRead("a.txt"));
    EXPECT_EQ("charlie", serverRead("c.txt"));
    const auto errors = activities(FSActivity::TypeUploadError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(Varmel::Sync::MissingFileForUploadErrorCode().getCode(), errors[0]->message);
    EXPECT_EQ(serverPath("b.txt"), errors[0]->fullPath);
    EXPECT_TRUE(log.contains("doSendFilesVQMX-50029-File marked for upload is missing File marked for upload is "
                             "missing:  " + localPath("b.txt")));
    // A new scan is asked for; the login is not in doubt.
    EXPECT_TRUE(queued());
    EXPECT_TRUE(worker->isAuthenticated());

    pass();
    worker->sendList().clear();
    EXPECT_TRUE(syncUp());
    expectInStep();
}

// The files wait on the transfer thread behind the running upload; a refused
// upload ends the pass, the files behind it are not sent, and the next pass
// sends them.
TEST_F(LocalToServer, ARefusedUploadStopsTheFilesQueuedBehindItUntilTheNextPass)
{
    const int files = 8;
    for (int i = 1; i <= files; ++i)
        writeLocal("f" + std::to_string(i) + ".txt", "content " + std::to_string(i));
    ASSERT_EQ(static_cast<std::size_t>(files), scanLocal());
    FerryTest::Fault refusal = FerryTest::Fault::refuse("/upload");
    refusal.skip = 1;
    server.addFault(refusal);

    // Under the default "maxthreads" one transfer thread sends them in list order.
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ(2, uploads(false)) << "the first file and the refused one; nothing behind it";
    EXPECT_EQ("content 1", serverRead("f1.txt"));
    ASSERT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    EXPECT_FALSE(worker->isAuthenticated());

    pass();
    worker->sendList().clear();
    EXPECT_TRUE(syncUp());
    for (int i = 1; i <= files; ++i)
        EXPECT_EQ("content " + std::to_string(i), serverRead("f" + std::to_string(i) + ".txt")) << i;
    expectInStep();
}

// A file that cannot be read (mode 000, another user's file) costs only
// itself and is reported once; it is not tried at every poll but after a
// pause that grows with each try, and a change to it is tried at once.
TEST_F(LocalToServer, AnUnreadableFileWaitsLongerAfterEachTryAndIsTriedAtOnceWhenItChanges)
{
    struct Case
    {
        const char* file;
        // What happens to the file once it can be read again.
        std::function<void(const std::string&)> change;
        bool triedAtOnce;
    };
    const std::vector<Case> cases = {
        {"unchanged.txt", nullptr, false},
        {"mode.txt", [this](const std::string& file) { ::chmod(localPath(file).c_str(), 0600); }, true},
        {"size.txt", [this](const std::string& file) { writeLocal(file, "locked, and longer"); }, true},
        {"time.txt", [this](const std::string& file) { setLocalTime(file, nextChangeTime()); }, true},
    };
    // The files are refused by the worker's file system whatever rights the test has.
    FerryTest::FaultyReplaceFileSystem files;
    replaceFileSystem = &files;
    restartWorker();
    ASSERT_TRUE(pass());
    FerryTest::LogCapture lines({"Sync", "root"});
    auto linesNaming = [&lines](const std::string& path, Poco::Message::Priority priority) {
        int n = 0;
        for (const auto& line : lines.lines())
            n += line.priority == priority && line.text.find(path) != std::string::npos;
        return n;
    };
    writeLocal("open.txt", "open", nextChangeTime());
    for (const Case& c : cases)
    {
        writeLocal(c.file, "locked", nextChangeTime());
        ::chmod(localPath(c.file).c_str(), 0644);
        files.refuseToRead(localPath(c.file), true);
    }
    worker->fileChanged();
    settle();

    EXPECT_EQ("open", serverRead("open.txt"));
    EXPECT_TRUE(worker->isAuthenticated()) << "a file that cannot be read says nothing about the login";
    const auto errors = activities(FSActivity::TypeUploadError);
    EXPECT_EQ(cases.size(), errors.size());
    for (const Case& c : cases)
    {
        FerryTest::TreeItem item;
        EXPECT_FALSE(server.item(USER, serverPath(c.file), item)) << c.file;
        EXPECT_EQ(1, linesNaming("My Files/" + std::string(c.file), Poco::Message::PRIO_ERROR)) << c.file;
        EXPECT_EQ(1, files.opened(localPath(c.file))) << c.file;
    }

    // Ten minutes of the loop: each file is tried again twice at the most
    // (after two and after four more minutes), with one warning a try.
    lines.clear();
    for (int turns = 0; turns < 120; ++turns)
        turn();
    for (const Case& c : cases)
    {
        const int tries = files.opened(localPath(c.file)) - 1;
        EXPECT_GE(tries, 1) << c.file;
        EXPECT_LE(tries, 2) << c.file;
        EXPECT_EQ(0, linesNaming("My Files/" + std::string(c.file), Poco::Message::PRIO_ERROR)) << c.file;
        EXPECT_EQ(tries, linesNaming("My Files/" + std::string(c.file), Poco::Message::PRIO_WARNING)) << c.file;
    }
    EXPECT_EQ(cases.size(), activities(FSActivity::TypeUploadError).size()) << "the entries stay while the files wait";

    // The files can be read again; one that did not change waits for its pause.
    for (const Case& c : cases)
    {
        files.refuseToRead(localPath(c.file), false);
        if (c.change)
            c.change(c.file);
    }
    settle();
    for (const Case& c : cases)
    {
        FerryTest::TreeItem item;
        EXPECT_EQ(c.triedAtOnce, server.item(USER, serverPath(c.file), item)) << c.file;
    }
    clock.advance(3600);
    settle();
    EXPECT_EQ("locked", serverRead("unchanged.txt"));
    expectInStep();
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
}

TEST_F(LocalToServer, AFileThatVanishesWhileItsJobWaitsEndsThatJobWith50029)
{
    writeLocal("a.txt", "alpha");
    ASSERT_EQ(1u, scanLocal());
    Varmel::Sync::ActiveThreadContext job = uploadJob("a.txt");
    Poco::File(localPath("a.txt")).remove();

    const Varmel::Sync::ActiveThreadContext done = worker->simulImpl(job);
    // The pool goes on with the other files of the pass.
    EXPECT_TRUE(done.success);
    EXPECT_EQ(Varmel::Sync::MissingFileForUploadErrorCode().getCode(), done.result);
    ASSERT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(queued());
}

// A job waiting behind another on its transfer thread does not start once
// the worker stops: the stop does not wait for every file queued.
TEST_F(LocalToServer, AJobQueuedBehindAnotherDoesNotStartOnceTheWorkerStops)
{
    writeLocal("a.txt", "alpha");
    ASSERT_EQ(1u, scanLocal());
    Varmel::Sync::ActiveThreadContext job = uploadJob("a.txt");
    job.queued = true;
    worker->shutdown();

    const Varmel::Sync::ActiveThreadContext done = worker->simulImpl(job);
    EXPECT_FALSE(done.success);
    EXPECT_EQ("Stopped", done.result);
    EXPECT_EQ(0, uploads(false));
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
}

TEST_F(LocalToServer, RemoteFolders)
{
    // An existing server folder is no failure; a refused one is 50017.
    serverMkdir("There");
    serverMkdir("Locked");
    server.setPermission(USER, serverPath("Locked"), true, false);
    ASSERT_TRUE(pass());
    Poco::File(localPath("There/New")).createDirectories();
    ASSERT_EQ(1u, scanLocal());
    EXPECT_TRUE(worker->doSendFiles());
    FerryTest::TreeItem created;
    EXPECT_TRUE(server.item(USER, serverPath("There/New"), created));
    pass();

    server.makeFolder(USER, serverPath("Already"));
    Poco::File(localPath("Already")).createDirectories();
    Poco::File(localPath("Locked/Inner")).createDirectories();
    writeLocal("Locked/Inner/x.txt", "x");
    ASSERT_EQ(3u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    const auto errors = activities(FSActivity::TypeUploadError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0]->message.find("Error: " + Varmel::Sync::FailedRemoteCreateErrorCode().getCode() + " " +
                                          serverPath("Locked/Inner") + " "));
    EXPECT_NE(std::string::npos, errors[0]->message.find(" .verify that you are able to create a folder using a "
                                                         "webbrowser"));
    EXPECT_EQ("My Files/Locked/Inner", errors[0]->fullPath);
    EXPECT_TRUE(events.contains(4, Varmel::Sync::FailedRemoteCreateErrorCode().getCode() +
                                       " : My Files/Locked/Inner"));
    // The server answered: the login is not in doubt.
    EXPECT_TRUE(worker->isAuthenticated());
    // The file inside was not sent.
    EXPECT_EQ(0, requestCount("/upload"));
}

// A conflict copy is made for a file and holds back that file alone: a
// folder the user puts in the file's place under its name goes up with what
// it holds, and so does what comes after it in the pass.
TEST_F(LocalToServer, AConflictCopyHoldsBackNothingOfAFolderInItsFilesPlace)
{
    struct Case
    {
        const char* file;
        const char* copy;
    };
    const Case cases[] = {{"D2", "D2(Conflict_2021-01-01 00-00-00)"},
                          {"N.md", "N(Conflict_2021-01-01 00-00-00).md"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string file = c.file;
        writeLocal(file, "synced", nextChangeTime());
        ASSERT_TRUE(syncUp());
        writeLocal(c.copy, "the server's", nextChangeTime());
        Poco::File(localPath(file)).remove();
        writeLocal(file + "/inside.txt", "inside", nextChangeTime());
        writeLocal(file + "/Sub/deeper.txt", "deeper", nextChangeTime());
        writeLocal("zz/after " + file, "after", nextChangeTime());
        log.clear();
        scanLocal();
        EXPECT_TRUE(sendLocal());
        EXPECT_EQ("inside", serverRead(file + "/inside.txt"));
        EXPECT_EQ("deeper", serverRead(file + "/Sub/deeper.txt"));
        EXPECT_EQ("after", serverRead("zz/after " + file));
        EXPECT_EQ("the server's", readLocal(c.copy));
        EXPECT_TRUE(errorLines().empty()) << errorLines().front();
        expectInStep();
    }
}

// A remote folder that cannot be made costs what lies below it, and only
// that: the rest of the pass goes. It is said once, not for each item below
// it nor at each pass; it is tried again after a pause that grows, and goes
// up with what it holds once the server takes it.
TEST_F(LocalToServer, AFolderThatCannotBeMadeCostsOnlyWhatLiesBelowIt)
{
    serverMkdir("Locked");
    server.setPermission(USER, serverPath("Locked"), true, false);
    ASSERT_TRUE(pass());
    writeLocal("Locked/Inner/x.txt", "x", nextChangeTime());
    writeLocal("Locked/Inner/Deeper/y.txt", "y", nextChangeTime());
    writeLocal("Open/z.txt", "z", nextChangeTime());
    writeLocal("top.txt", "t", nextChangeTime());
    const std::string code = Varmel::Sync::FailedRemoteCreateErrorCode().getCode();
    const auto said = [&] {
        int n = 0;
        for (const std::string& text : events.texts(4))
            n += text == code + " : My Files/Locked/Inner";
        return n;
    };
    const auto asked = [&] {
        int n = 0;
        for (const auto& request : requestsTo("/app/explorer/createfolder"))
            n += request.target.find("Inner") != std::string::npos || request.body.find("Inner") != std::string::npos;
        return n;
    };
    ASSERT_EQ(7u, scanLocal());
    EXPECT_FALSE(sendLocal());
    EXPECT_EQ("z", serverRead("Open/z.txt"));
    EXPECT_EQ("t", serverRead("top.txt"));
    EXPECT_EQ(1, said());
    EXPECT_EQ(1, asked()) << "only the topmost folder that cannot be made is asked for";
    ASSERT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    EXPECT_EQ("My Files/Locked/Inner", activities(FSActivity::TypeUploadError)[0]->fullPath);

    // Right away, the folder waits for its pause: nothing is asked, and its
    // entry stays.
    ASSERT_EQ(4u, scanLocal());
    EXPECT_FALSE(sendLocal());
    EXPECT_EQ(1, asked());
    EXPECT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    // After it, it is asked again, and not said again.
    for (int pause = 1; pause <= 2; ++pause)
    {
        clock.advance(pause * worker->syncFrequency() + 1);
        ASSERT_EQ(4u, scanLocal());
        EXPECT_FALSE(sendLocal());
        EXPECT_EQ(1 + pause, asked());
        EXPECT_EQ(1, said());
        EXPECT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    }

    // Once the server takes it, a scan after the next pause finds it and it goes.
    server.setPermission(USER, serverPath("Locked"), true, true);
    clock.advance(4 * worker->syncFrequency() + 1);
    turn();
    EXPECT_TRUE(worker->scanRequested() || worker->folderCheckActivity()) << "no scan looks for it again";
    settle();
    EXPECT_EQ("x", serverRead("Locked/Inner/x.txt"));
    EXPECT_EQ("y", serverRead("Locked/Inner/Deeper/y.txt"));
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
    EXPECT_EQ(1, said());
}

// An upload in pieces that the server cuts off (it refuses a later piece
// after taking in the ones before, as when another machine's upload of the
// same file starts it anew) costs no other file and puts no login in doubt:
// the file waits for a pause that doubles with each cut in a row before the
// whole file goes again, a scan finds it once the pause is over, and the
// user is told once, when the cuts go on.
// A file written again in the moment between its scan and its upload goes
// up as the upload read it, and the client keeps that as what it sent: the
// file is in step and not sent a second time. A second upload of the same
// text would be dated when it went (for an old date), and another machine
// whose save the first one crossed would take it for an edit made after its
// own and drop its text.
TEST_F(LocalToServer, AFileWrittenBetweenItsScanAndItsUploadIsSentOnce)
{
    struct Case
    {
        const char* name;
        std::string text;
        long long modified;
        long nanos;
    };
    const long long longBefore = nextChangeTime() - 400 * 86400;
    const long long scanned = nextChangeTime() + 3600;
    const std::vector<Case> cases = {
        {"restored.txt", "restored from a backup, other size", longBefore, 0},
        {"restored-size.txt", "scanned text", longBefore, 0},
        {"later.txt", "written later, other size", scanned + 5, 0},
        {"same-second.txt", "scanned text", scanned, 500000000},
    };
    FerryTest::FaultyReplaceFileSystem files;
    replaceFileSystem = &files;
    restartWorker();
    ASSERT_TRUE(pass());
    for (const Case& c : cases)
        writeLocal(c.name, "synced base", nextChangeTime());
    worker->fileChanged();
    settle();
    for (const Case& c : cases)
        ASSERT_EQ("synced base", serverRead(c.name)) << c.name;

    std::set<std::string> rewritten;
    std::mutex rewriting;
    files.beforeOpen = [&](const std::string& path) {
        for (const Case& c : cases)
        {
            if (path != localPath(c.name))
                continue;
            std::lock_guard<std::mutex> lock(rewriting);
            if (rewritten.insert(c.name).second)
                writeLocal(c.name, c.text, c.modified, c.nanos);
        }
    };
    server.recorder().clear();
    for (const Case& c : cases)
        writeLocal(c.name, "scanned text", scanned);
    clock.advance(120);
    worker->fileChanged();
    settle();
    ASSERT_EQ(cases.size(), rewritten.size()) << "every upload opened its file";
    for (const Case& c : cases)
        EXPECT_EQ(c.text, serverRead(c.name)) << c.name;
    EXPECT_EQ(static_cast<int>(cases.size()), requestCount("/upload"));

    // Later turns find the file as the upload read it: nothing goes again.
    files.beforeOpen = nullptr;
    server.recorder().clear();
    for (int turns = 0; turns < 3; ++turns)
    {
        clock.advance(120);
        worker->fileChanged();
        settle();
    }
    EXPECT_EQ(0, requestCount("/upload")) << "the text the upload read is in step";
    for (const Case& c : cases)
        EXPECT_EQ(c.text, serverRead(c.name)) << c.name;
}

TEST_F(LocalToServer, AnUploadTheServerCutsOffWaitsLongerAfterEachCut)
{
    const long piece = 1000;
    // The scans' pause moves a clock of its own (one that outlives the worker):
    // the pauses here are counted to the second.
    static FerryTest::ManualWorkerClock scanPauses;
    scanClock = &scanPauses;
    tuneServices = [](Varmel::Sync::WorkerServices& services) {
        services.uploadPieceSize = piece;
        services.cutUploadPauses = {10, 1000};
        services.cutUploadDraw = [] { return 0.5; };
    };
    restartWorker();
    ASSERT_TRUE(pass());
    FerryTest::Fault cut = FerryTest::Fault::refuse("/upload", "unexpected offset 1000 (1000 bytes received)");
    cut.where("offset", std::to_string(piece));
    cut.times = -1;
    server.addFault(cut);
    const std::string text(3 * piece, 'p');
    writeLocal("Up/p.bin", text, nextChangeTime());
    writeLocal("other.txt", "other", nextChangeTime());
    const auto starts = [this] {
        int n = 0;
        for (const auto& request : requestsTo("/upload"))
            n += request.target.find("&offset=0&") != std::string::npos;
        return n;
    };
    scanLocal();
    EXPECT_FALSE(sendLocal());
    EXPECT_EQ("other", serverRead("other.txt"));
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_EQ(1, starts());

    // Pauses of 15, 30 and 60 s (the first of 10 s, doubled after each cut,
    // drawn half-way to twice it): not a second earlier.
    int cuts = 1;
    for (const long long pause : {15, 30, 60})
    {
        clock.advance(pause - 1);
        scanLocal();
        EXPECT_FALSE(sendLocal());
        EXPECT_EQ(cuts, starts()) << "sent again before its pause of " << pause << " s was over";
        clock.advance(1);
        scanLocal();
        EXPECT_FALSE(sendLocal());
        EXPECT_EQ(++cuts, starts());
        EXPECT_EQ(cuts >= 3 ? 1 : 0, events.count(Varmel::Sync::UPLOAD_CUT_EVENT)) << cuts << " cuts";
    }
    ASSERT_EQ(1u, events.texts(Varmel::Sync::UPLOAD_CUT_EVENT).size());
    EXPECT_EQ("My Files/Up/p.bin", events.texts(Varmel::Sync::UPLOAD_CUT_EVENT).front());
    EXPECT_TRUE(worker->isAuthenticated());

    // The cuts end; once the pause is over, the loop's scan finds the file
    // and it lands.
    server.faults().clear();
    clock.advance(120 + 1);
    turn();
    EXPECT_TRUE(worker->scanRequested() || worker->folderCheckActivity()) << "no scan looks for it again";
    settle();
    EXPECT_EQ(text, serverRead("Up/p.bin"));
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
    EXPECT_EQ(1u, events.texts(Varmel::Sync::UPLOAD_CUT_EVENT).size());
}

TEST_F(LocalToServer, EveryNewRemoteFolderIsMadeBeforeTheFirstFileGoesUp)
{
    // Files above, beside and below new folders: the folders go first, in
    // the list's order, and every file still lands in its folder.
    writeLocal("top.txt", "t");
    Poco::File(localPath("A/B")).createDirectories();
    writeLocal("A/a.txt", "a");
    writeLocal("A/B/b.txt", "b");
    Poco::File(localPath("C")).createDirectories();
    writeLocal("C/c.txt", "c");
    ASSERT_EQ(7u, scanLocal());
    ASSERT_TRUE(worker->doSendFiles());

    std::vector<std::string> order;
    for (const FerryTest::RecordedRequest& request : server.recorder().all())
        if (request.path == "/app/explorer/createfolder" || request.path == "/upload")
            order.push_back(request.path);
    ASSERT_EQ(7u, order.size());
    EXPECT_EQ(std::vector<std::string>(3, "/app/explorer/createfolder"),
              std::vector<std::string>(order.begin(), order.begin() + 3));
    for (const char* file : {"top.txt", "A/a.txt", "A/B/b.txt", "C/c.txt"})
    {
        FerryTest::TreeItem item;
        EXPECT_TRUE(server.item(USER, serverPath(file), item)) << file;
    }
}

TEST_F(LocalToServer, APendingDeleteApprovalHoldsBackOnlyTheDeletions)
{
    for (int i = 0; i < 60; ++i)
        writeLocal("Docs/f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    ASSERT_EQ(60, db->getTotalFSFiles());

    // 9 deletions, a truncation and an edit of 60 files (18 %) is above the
    // default 10 %: the deletions and the truncation wait for the user, who is
    // asked about 11 changes; the edit and the new file go up all the same.
    for (int i = 0; i < 9; ++i)
        Poco::File(localPath("Docs/f" + std::to_string(i) + ".txt")).remove();
    writeLocal("Docs/f59.txt", "");
    writeLocal("Docs/f58.txt", "edited", nextChangeTime());
    writeLocal("Docs/new.txt", "new");
    server.recorder().clear();
    events.clear();
    ASSERT_EQ(12u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("new", serverRead("Docs/new.txt"));
    EXPECT_EQ("edited", serverRead("Docs/f58.txt"));
    EXPECT_EQ("x", serverRead("Docs/f0.txt"));
    EXPECT_EQ("x", serverRead("Docs/f59.txt"));
    ASSERT_EQ(1, events.count(6));
    for (const auto& event : events.events())
        if (event.code == 6)
        {
            EXPECT_EQ(11, event.level);
        }
    EXPECT_EQ("10 deleted or emptied items wait for approval", events.texts(6).back());
    EXPECT_TRUE(log.contains("#### Need Delete Approval, skipping upload"));
    EXPECT_TRUE(log.contains("Delete approval needed: 10 deleted or emptied items wait for approval"));
    // What a user of a client without an approval button can do.
    int named = 0;
    for (const std::string& text : log.texts())
        named += text.find("To send them, set \"skipdeleteapproval\" to 1 in syncclientconfig.xml and restart; to "
                           "keep the files, put them back into the sync folder") != std::string::npos;
    EXPECT_EQ(1, named);
    pass();
    worker->sendList().clear();

    // A later scan finds the same request: it waits again, unannounced.
    ASSERT_EQ(10u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ(1, events.count(6));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    worker->sendList().clear();

    // The approval covers a request of about that size, once.
    worker->changesApproved(10);
    ASSERT_EQ(10u, scanLocal());
    EXPECT_TRUE(worker->doSendFiles());
    EXPECT_EQ(0, worker->approvedChanges());
    pass();
    worker->sendList().clear();
    expectInStep();
    EXPECT_EQ(9, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ("", serverRead("Docs/f59.txt"));
}

// A file turned into a folder takes the file off the server: seven of sixty
// are a mass deletion like any other. They wait with what lies in the new
// folders (the server still has files there); the approval sends them all.
TEST_F(LocalToServer, FilesTurnedIntoFoldersWaitForApprovalAsDeletions)
{
    for (int i = 0; i < 60; ++i)
        writeLocal("Docs/f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    ASSERT_EQ(60, db->getTotalFSFiles());

    for (int i = 0; i < 7; ++i)
    {
        const std::string name = "Docs/f" + std::to_string(i) + ".txt";
        Poco::File(localPath(name)).remove();
        writeLocal(name + "/inside.txt", "inside " + std::to_string(i));
    }
    server.recorder().clear();
    events.clear();
    ASSERT_EQ(14u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    for (const char* request : {"/app/explorer/deletefile", "/app/explorer/createfolder", "/upload"})
        EXPECT_EQ(0, requestCount(request)) << request;
    EXPECT_EQ("x", serverRead("Docs/f0.txt"));
    EXPECT_EQ("x", serverRead("Docs/f6.txt"));
    ASSERT_EQ(1u, events.texts(6).size());
    const std::string asked = events.texts(6).front();
    EXPECT_EQ(0u, asked.find("7 ")) << asked;
    EXPECT_NE(std::string::npos, asked.find("wait for approval")) << asked;
    pass();
    worker->sendList().clear();

    worker->changesApproved(7);
    ASSERT_EQ(14u, scanLocal());
    EXPECT_TRUE(worker->doSendFiles());
    pass();
    worker->sendList().clear();
    EXPECT_EQ("inside 6", serverRead("Docs/f6.txt/inside.txt"));
    expectInStep();
}

TEST_F(LocalToServer, HeldChangesAreLookedForAgainByALaterScan)
{
    ASSERT_NO_FATAL_FAILURE(removeTenOfSixtySyncedFiles());
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(1, events.count(6));

    // Nothing else happens: no file event, no approval. After a pause a scan
    // looks for the held changes; the next pause is longer.
    clock.advance(worker->syncFrequency() + 1);
    turn();
    EXPECT_NE(nullptr, worker->folderCheckActivity()) << "a scan was started";
    settle();
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(1, events.count(6)) << "the same request is not announced again";
    clock.advance(worker->syncFrequency() + 1);
    turn();
    EXPECT_EQ(nullptr, worker->folderCheckActivity()) << "the second pause is twice the first";
    EXPECT_FALSE(worker->scanRequested());
    clock.advance(worker->syncFrequency());
    turn();
    EXPECT_NE(nullptr, worker->folderCheckActivity());
}

// The share that asks for approval is one of files: the folder is no file
// of its own (7 files of 67 are 10 %, 8 items of 67 files would be 11 %).
TEST_F(LocalToServer, AHeldFolderIsCountedAsOneItemBesideItsFiles)
{
    for (int i = 0; i < 60; ++i)
        writeLocal("f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    for (int i = 0; i < 7; ++i)
        writeLocal("Old/o" + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    Poco::File(localPath("Old")).remove(true);
    events.clear();
    ASSERT_EQ(8u, scanLocal());
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ(std::vector<std::string>{"8 deleted or emptied items wait for approval"}, events.texts(6));
    EXPECT_TRUE(log.contains("Delete approval needed: 8 deleted or emptied items wait for approval (7 changed files "
                             "against 67 synced files, 10%)"));
}

// The README's way out of a held mass deletion: copy the files back. Copied
// back they are edits of files the server has, with nothing left to hold.
TEST_F(LocalToServer, DeletedFilesCopiedBackEndTheRequestWithoutANewOne)
{
    ASSERT_NO_FATAL_FAILURE(removeTenOfSixtySyncedFiles());
    ASSERT_EQ(std::vector<std::string>{"10 deleted or emptied items wait for approval"}, events.texts(6));

    // Copied back with the time of the copy: 10 of 60 files changed.
    for (int i = 0; i < 10; ++i)
        writeLocal("f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    log.clear();
    events.clear();
    worker->fileChanged();
    settle();
    EXPECT_EQ(0, events.count(6)) << "no request for nothing";
    int scans = 0;
    for (const std::string& text : events.texts(10))
        scans += text == "Scanning Directories";
    EXPECT_EQ(1, scans) << "the scan that found the copies, and none after it";
    EXPECT_FALSE(log.contains("Delete approval needed"));
    EXPECT_FALSE(log.contains("#### Need Delete Approval, skipping upload"));
    EXPECT_FALSE(log.contains("A new scan looks for the changes held by"));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    expectInStep();

    // Nothing waits for a scan either, however long the worker idles.
    for (int round = 0; round < 3; ++round)
    {
        clock.advance(2 * worker->syncFrequency() + 1);
        turn();
        EXPECT_EQ(nullptr, worker->folderCheckActivity()) << round;
        EXPECT_FALSE(worker->scanRequested()) << round;
    }
}

TEST_F(LocalToServer, AFolderRenameSentAsARenameNeedsNoDeleteApproval)
{
    config()["usenewrenamelogic"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    for (int i = 0; i < 60; ++i)
        writeLocal((i < 20 ? "Docs/f" : "f") + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    ASSERT_EQ(60, db->getTotalFSFiles());

    Poco::File(localPath("Docs")).renameTo(localPath("Papers"));
    server.recorder().clear();
    events.clear();
    for (int round = 0; round < 3; ++round)
        syncUp();
    EXPECT_EQ(0, events.count(6));
    EXPECT_EQ(1, requestCount("/app/explorer/renamefile"));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    EXPECT_EQ(0, requestCount("/upload"));
    expectInStep();
    EXPECT_EQ("x", serverRead("Papers/f0.txt"));
}

TEST_F(LocalToServer, SkipDeleteApprovalSendsLargeDeletionsAtOnce)
{
    config()["skipdeleteapproval"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    for (int i = 0; i < 60; ++i)
        writeLocal("f" + std::to_string(i) + ".txt", "x", nextChangeTime());
    ASSERT_TRUE(syncUp());
    for (int i = 0; i < 30; ++i)
        Poco::File(localPath("f" + std::to_string(i) + ".txt")).remove();
    events.clear();
    EXPECT_TRUE(syncUp());
    EXPECT_EQ(0, events.count(6));
    expectInStep();
    EXPECT_EQ(30u, serverTree().entries.size());
}

TEST_F(LocalToServer, RenamedFoldersAndFiles)
{
    // Folder renames are found by the inode kept with the folder's record.
    config()["usenewrenamelogic"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    writeLocal("Docs/a.txt", "alpha", nextChangeTime());
    writeLocal("Docs/Inner/b.txt", "bravo", nextChangeTime());
    writeLocal("name.txt", "n", nextChangeTime());
    ASSERT_TRUE(syncUp());

    Poco::File(localPath("Docs")).renameTo(localPath("Papers"));
    Poco::File(localPath("name.txt")).renameTo(localPath("Name.txt"));
    server.recorder().clear();
    ASSERT_EQ(1u, scanLocal());
    ASSERT_NE(nullptr, change("Docs"));
    EXPECT_EQ(1, change("Docs")->renamed);
    EXPECT_TRUE(worker->doSendFiles());
    // The folder moved on the server with everything in it; nothing was uploaded.
    EXPECT_EQ(1, requestCount("/app/explorer/renamefile"));
    EXPECT_EQ(0, requestCount("/upload"));
    EXPECT_EQ((std::set<std::string>{own + "/Papers"}), worker->renamedFolders());
    EXPECT_EQ("bravo", serverRead("Papers/Inner/b.txt"));
    pass();
    worker->sendList().clear();

    // The scan that follows a rename finds the file renamed in the same moment.
    EXPECT_TRUE(syncUp());
    expectInStep();
    EXPECT_EQ(1, requestCount("/upload"));
    EXPECT_EQ(1, requestCount("/app/explorer/deletefile"));
    EXPECT_TRUE(syncUp());
    expectInStep();
}

// Between the rename going up and the next server pass, another device saves
// into a sibling whose name begins with the new folder's: that save arrives.
TEST_F(LocalToServer, ASaveBesideAFolderJustRenamedArrives)
{
    config()["usenewrenamelogic"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    writeLocal("Old/x.txt", "x", nextChangeTime());
    writeLocal("Projects 2024/plan.txt", "first plan", nextChangeTime());
    ASSERT_TRUE(syncUp());

    Poco::File(localPath("Old")).renameTo(localPath("Projects"));
    ASSERT_EQ(1u, scanLocal());
    EXPECT_TRUE(worker->doSendFiles());
    ASSERT_EQ((std::set<std::string>{own + "/Projects"}), worker->renamedFolders());
    serverWrite("Projects 2024/plan.txt", "second plan, from elsewhere");
    EXPECT_TRUE(pass());
    EXPECT_EQ("second plan, from elsewhere", readLocal("Projects 2024/plan.txt"));
    EXPECT_EQ("x", readLocal("Projects/x.txt"));
}

// The server refuses a rename because another device made an item of that
// name meanwhile: what lies there on the server is that device's, not this
// client's renamed content. Taken for this client's own (a folder's items),
// its version was recorded as synced here and the local text went up over it
// as an ordinary edit, unseen.
TEST_F(LocalToServer, ARenameTheServerRefusesTakesNothingAsItsOwn)
{
    struct Row
    {
        const char* what;
        const char* from;  // renamed here
        const char* to;
        const char* file;  // the file both sides write, below or at the new name
        bool asRename;     // sent as a rename (else as a removal and new items)
    };
    const Row rows[] = {
        {"folder", "Old", "New", "New/notes.md", true},
        // Neighbours sent as a removal and new items: the look before the
        // upload keeps the other device's text.
        {"folder moved", "Old2", "New/Inner", "New/Inner/notes.md", false},
        {"file", "Docs/old.md", "Docs/notes.md", "Docs/notes.md", false},
    };
    config()["usenewrenamelogic"] = "1";
    restartWorker();
    ASSERT_TRUE(pass());
    for (const Row& row : rows)
    {
        const std::string file = row.file;
        const std::string folder = file.substr(0, file.rfind('/'));
        const bool isFolder = std::string(row.what) != "file";
        writeLocal(isFolder ? std::string(row.from) + "/notes.md" : std::string(row.from), "first",
                   nextChangeTime());
        ASSERT_TRUE(syncUp()) << row.what;

        Poco::File(localPath(row.from)).renameTo(localPath(row.to));
        ASSERT_LE(1u, scanLocal()) << row.what;
        writeLocal(file, "mine, after the rename", nextChangeTime());
        pass();
        serverWrite(file, "theirs, saved elsewhere");
        server.recorder().clear();
        EXPECT_TRUE(worker->doSendFiles()) << row.what;
        EXPECT_EQ(0, requestCount("/upload")) << row.what << ": the rename goes first, and is refused";
        EXPECT_EQ(row.asRename ? 1 : 0, requestCount("/app/explorer/renamefile")) << row.what;
        EXPECT_TRUE(worker->renamedFolders().empty()) << row.what;
        pass();
        worker->sendList().clear();
        for (int poll = 0; poll < 3; ++poll)
        {
            clock.advance(worker->syncFrequency() + 1);
            syncUp();
        }

        // Both texts are kept: the local one in place, the other device's
        // as a conflict copy beside it and on the server until the user
        // settles it.
        EXPECT_EQ("mine, after the rename", readLocal(file)) << row.what;
        std::vector<std::string> copies;
        for (const auto& entry : FerryTest::SyncTree::local(localPath(folder), true).entries)
            if (entry.first.compare(0, 16, "notes(Conflict_2") == 0)
                copies.push_back(entry.second.content);
        EXPECT_EQ((std::vector<std::string>{"theirs, saved elsewhere"}), copies) << row.what;
        EXPECT_EQ("theirs, saved elsewhere", serverRead(file)) << row.what;
    }
}

TEST_F(LocalToServer, ReadOnlyItemsAreRepairedInsteadOfSent)
{
    const long long serverTime = serverWrite("RO/report.txt", "server text");
    serverWrite("RO/gone.txt", "restore me");
    serverWrite("Keep/kept.txt", "keep me");
    serverWrite("Keep/edit.txt", "edit me");
    serverMeta("RO", "Boss", "READONLY");
    serverMeta("RO/report.txt", "Boss", "READONLY");
    serverMeta("RO/gone.txt", "Boss", "READONLY");
    serverMeta("Keep/kept.txt", "Boss", "NODELETE");
    serverMeta("Keep/edit.txt", "Boss", "NODELETE");
    ASSERT_TRUE(pass());
    ASSERT_EQ("server text", readLocal("RO/report.txt"));

    writeLocal("RO/report.txt", "local edit", nextChangeTime());
    Poco::File(localPath("RO/gone.txt")).remove();
    writeLocal("RO/new.txt", "stays local");
    Poco::File(localPath("Keep/kept.txt")).remove();
    writeLocal("Keep/edit.txt", "edited", nextChangeTime());
    server.recorder().clear();
    ASSERT_EQ(5u, scanLocal());
    EXPECT_TRUE(worker->doSendFiles());

    // The server's versions are back, with the server's time; the new file
    // stays local only; the changed not-deletable file went up.
    EXPECT_EQ("server text", readLocal("RO/report.txt"));
    EXPECT_EQ(serverTime, localTime("RO/report.txt"));
    // The local edit is kept beside it as a conflict copy, and reported.
    std::vector<std::string> copies;
    for (const auto& entry : FerryTest::SyncTree::local(localPath("RO"), true).entries)
        if (entry.first.compare(0, 17, "report(Conflict_2") == 0)
            copies.push_back(entry.second.content);
    EXPECT_EQ((std::vector<std::string>{"local edit"}), copies);
    const auto conflicts = activities(Varmel::Sync::FSActivity::TypeConflict);
    ASSERT_EQ(1u, conflicts.size());
    EXPECT_EQ("My Files/RO/report.txt", conflicts.front()->fullPath);
    EXPECT_EQ("restore me", readLocal("RO/gone.txt"));
    EXPECT_EQ("keep me", readLocal("Keep/kept.txt"));
    EXPECT_EQ("stays local", readLocal("RO/new.txt"));
    EXPECT_EQ("edited", serverRead("Keep/edit.txt"));
    EXPECT_EQ(1, requestCount("/upload"));
    EXPECT_EQ(0, requestCount("/app/explorer/deletefile"));
    ASSERT_EQ(1u, worker->sendList().size());
    EXPECT_TRUE(log.contains("SKIP NEW READONLY ITEM (could be due to read-only permissions, or remote-to-local sync "
                             "config)" + serverPath("RO/new.txt")));
    pass();
    FerryTest::TreeItem item;
    EXPECT_FALSE(server.item(USER, serverPath("RO/new.txt"), item));
    // The repaired files look unchanged to the next scan; only the new file
    // is found again, and again kept back.
    EXPECT_EQ(1u, scanLocal());
    EXPECT_NE(nullptr, change("RO/new.txt"));
}

TEST_F(LocalToServer, AFailedRepairDownloadLeavesTheLocalFileAsItWas)
{
    serverWrite("RO/report.txt", "server text");
    serverMeta("RO/report.txt", "Boss", "READONLY");
    ASSERT_TRUE(pass());
    writeLocal("RO/report.txt", "local edit", nextChangeTime());
    ASSERT_EQ(1u, scanLocal());

    server.addFault(FerryTest::Fault::cut("/core/downloadfile", 4));
    EXPECT_FALSE(worker->doSendFiles());
    EXPECT_EQ("local edit", readLocal("RO/report.txt"));
    EXPECT_FALSE(worker->isAuthenticated());
    // No half download is left beside it.
    EXPECT_EQ((std::vector<std::string>{"report.txt"}),
              FerryTest::SyncTree::local(localPath("RO"), true).paths());
    EXPECT_EQ(0, requestCount("/upload"));
    EXPECT_EQ("server text", serverRead("RO/report.txt"));
}

TEST_F(LocalToServer, AFolderDeletedHereSurvivesWhenTheServerChangedSomethingInIt)
{
    writeLocal("Shared/a.txt", "alpha", nextChangeTime());
    writeLocal("Shared/b.txt", "bravo", nextChangeTime());
    ASSERT_TRUE(syncUp());

    // Deleted here while another client adds a file to it.
    Poco::File(localPath("Shared")).remove(true);
    ASSERT_EQ(3u, scanLocal());
    serverWrite("Shared/theirs.txt", "their work");

    // The cycle's server pass brings the new file (and its folder) back
    // before the deletions go out.
    ASSERT_TRUE(pass());
    EXPECT_EQ("their work", readLocal("Shared/theirs.txt"));
    EXPECT_TRUE(worker->doSendFiles());
    pass();
    worker->sendList().clear();
    EXPECT_EQ("their work", serverRead("Shared/theirs.txt"));
    expectInStep();
    EXPECT_EQ((std::vector<std::string>{"Shared", "Shared/theirs.txt"}), serverTree().paths());
}

TEST_F(LocalToServer, AServerChangeInAReadOnlyFolderArrivesThroughTheLoop)
{
    serverWrite("RO/report.txt", "first");
    serverMeta("RO", "Boss", "READONLY");
    serverMeta("RO/report.txt", "Boss", "READONLY");
    settle();
    ASSERT_EQ("first", readLocal("RO/report.txt"));

    const long long time = serverWrite("RO/report.txt", "second, longer");
    for (int poll = 0; poll < 2; ++poll)
    {
        clock.advance(worker->syncFrequency() + 1);
        settle();
    }
    EXPECT_EQ("second, longer", readLocal("RO/report.txt"));
    EXPECT_EQ(time, localTime("RO/report.txt"));
    expectInStep();
}

TEST_F(LocalToServer, AFileSentAfterItCouldNotBeReadStartsAfreshWhenItCannotAgain)
{
    FerryTest::FaultyReplaceFileSystem files;
    replaceFileSystem = &files;
    restartWorker();
    ASSERT_TRUE(pass());
    FerryTest::LogCapture lines({"Sync", "root"});
    auto linesNaming = [&lines](Poco::Message::Priority priority) {
        int n = 0;
        for (const auto& line : lines.lines())
            n += line.priority == priority && line.text.find("My Files/doc.txt") != std::string::npos;
        return n;
    };
    for (int time = 1; time <= 2; ++time)
    {
        SCOPED_TRACE(time);
        const std::string version = "version " + std::to_string(time);
        writeLocal("doc.txt", version, nextChangeTime());
        files.refuseToRead(localPath("doc.txt"), true);
        lines.clear();
        worker->fileChanged();
        settle();
        // Said as a failure of its own, not as one more of the last.
        EXPECT_EQ(1, linesNaming(Poco::Message::PRIO_ERROR));
        EXPECT_EQ(0, linesNaming(Poco::Message::PRIO_WARNING));
        EXPECT_NE(version, serverRead("doc.txt"));

        // Readable again, unchanged: it goes once the first pause is over.
        files.refuseToRead(localPath("doc.txt"), false);
        clock.advance(worker->syncFrequency());
        settle();
        EXPECT_EQ(version, serverRead("doc.txt"));
    }
    expectInStep();
}

// The upload sends the file as it finds it, which may be newer than what the
// scan found: the version that comes back is known as its own all the same,
// neither downloaded again nor taken for another client's.
TEST_F(LocalToServer, AFileChangedBetweenTheScanAndItsUploadIsKnownAsItsOwnEcho)
{
    writeLocal("Docs/w.txt", "first", nextChangeTime());
    ASSERT_TRUE(syncUp());
    writeLocal("Docs/w.txt", "second", nextChangeTime());
    ASSERT_EQ(1u, scanLocal());
    writeLocal("Docs/w.txt", "third, and longer", nextChangeTime());
    server.recorder().clear();
    log.clear();

    EXPECT_TRUE(sendLocal());
    EXPECT_EQ("third, and longer", serverRead("Docs/w.txt"));
    EXPECT_EQ("third, and longer", readLocal("Docs/w.txt"));
    EXPECT_TRUE(requestsTo("/core/downloadfile").empty());
    // Its echo was told by the server's checksum, as any echo of its size and second.
    const std::vector<std::string> lines = log.texts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" names the bytes this client sent: its own upload, not downloaded") != std::string::npos;
    }));
    EXPECT_FALSE(log.contains("is another than the one this client just sent"));
    expectInStep();
}

// Transfer jobs of the sync worker against the loopback server: the job body,
// the completion handlers with their texts and effects, and the error report.
#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include "scan/DirChangeNotification.h"
#include "connector/RequestAbort.h"
#include "server/SyncEndpoints.h"
#include "worker/SyncErrorCodes.h"
#include "worker/FSSimulWorker.h"
#include "WorkerFixture.h"

using FerryTest::Fault;
using Varmel::Sync::ActiveThreadContext;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSSyncRecord;

namespace {

// 2021-06-01 00:00:00 UTC as seconds since 1970 and as a server time value.
const long long JUNE_FIRST = 1622505600LL;
// Ten million ticks make a second, and the offset shifts the starting point: 1622505600 seconds
// become 16225056000000000 ticks, and 138417984000000000 with the offset added. The first download
// test goes the other way and expects the seconds back as the file's modification time.
const Poco::Int64 JUNE_FIRST_TICKS = JUNE_FIRST * 10000000LL + 122192928000000000LL;

// Gives each test a started worker and builds records and jobs for it. Most tests hand a job
// straight to simulImpl and examine the context it returns, the events, the activity log and the
// server's state; some call a completion handler directly with a result they set themselves.
class FSWorkerJobs : public FerryTest::WorkerFixture
{
protected:
    void SetUp() override
    {
        worker = startedWorker();
        // The download jobs name targets directly in this folder, so it has to be there before the
        // first of them runs.
        Poco::File(cache()).createDirectories();
    }

    // The same folder that the tests read as "data/.cache" through dir.
    std::string cache() const { return dataPath() + "/.cache"; }

    // The record of "<own>/Docs/<name>", below "My Files" locally.
    FSSyncRecord record(const std::string& name, Poco::Int64 size)
    {
        // The size is whatever the caller claims and is not taken from a real file. That is how
        // tests provoke a mismatch: "hello" has 5 bytes, so a record saying 5 passes and one
        // saying 6 fails. "Ann" comes back as the friendly name of the activity entries.
        return FSSyncRecord(Poco::UUIDGenerator::defaultGenerator().create(), 1, name, own + "/Docs",
                            own + "/Docs/" + name, size, JUNE_FIRST_TICKS, "x,", "", "Ann", own, "My Files/Docs",
                            "My Files/Docs/" + name);
    }

    // A job bound to its own logged-in connector, as the pool binds it.
    ActiveThreadContext job(Varmel::Sync::ActiveEvent mode, const std::string& remotePath,
                            const std::string& localPath, const FSSyncRecord& rec, bool chunked = false)
    {
        ActiveThreadContext out;
        out.initRealtime(mode, remotePath, localPath, rec, chunked);
        // The copy is taken from the worker's connector at this moment, so the worker must already
        // be logged in when this is called. Tests about a worker without a login therefore bind a
        // connector themselves.
        out.connector.reset(new Quellstor::QSConnector(*worker->connector()));
        out.slot = 0;
        return out;
    }

    // Keeps only the events that frame a transfer, 14 at its start and 15 at its end, in the order
    // they came. The level is added to the text: a start has 0 for a download and 1 for an upload;
    // an end has 0 for success, 2 for a failed download and 1 for a failed upload.
    std::vector<std::pair<int, std::string>> transferEvents()
    {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& e : events.events())
            if (e.code == 14 || e.code == 15)
                out.emplace_back(e.code, e.message + "/" + std::to_string(e.level));
        return out;
    }

    // Asks the server object directly instead of going through a connector, so that a check of
    // uploaded content does not rest on the client code being tested.
    std::string serverFile(const std::string& path)
    {
        std::string content;
        server.readFile(USER, path, content);
        return content;
    }

    // The user's root on the server, which corresponds to "My Files" locally: own + "/Docs/a.txt"
    // and "My Files/Docs/a.txt" are the same file.
    const std::string own = std::string("/") + USER;
    // Several tests replace it. An assignment first builds the new worker and only then destroys
    // the old one, so a test that needs the old one stopped earlier calls shutdown() itself.
    std::unique_ptr<Varmel::Sync::FSWorker> worker;
};

} // namespace

// The record's size agrees with the 5 bytes on the server, so this is the plain good case that the
// failure tests below differ from.
TEST_F(FSWorkerJobs, DownloadIntoTheCacheWithTimeAndAttributes)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/a.txt", "hello"));
    const std::string target = cache() + "/a.txt";
    ActiveThreadContext done =
        worker->simulImpl(job(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/a.txt", target, record("a.txt", 5)));
    EXPECT_TRUE(done.success);
    EXPECT_EQ("", done.result);
    EXPECT_EQ(0, done.slot);
    EXPECT_EQ("hello", dir.read("data/.cache/a.txt"));
    // The time comes from the record's ticks and not from the moment of the download, which would
    // give today's date.
    EXPECT_EQ(JUNE_FIRST, Poco::File(target).getLastModified().epochTime());
    struct stat st;
    ASSERT_EQ(0, stat(target.c_str(), &st));
    // The record carries "x,", and the file ends up with the owner's execute bit, which a newly
    // created file does not normally have.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{14, "a.txt/0"}, {15, "a.txt/0"}}), transferEvents());
    EXPECT_TRUE(log.contains("Download OK: a.txt| UTC Mod: 2021-06-01 00:00:00| Local Mod: "));
    // A good download leaves no trace in the activity log.
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());
    EXPECT_TRUE(server.sync().rechecks(USER).empty());
}

// Each case fails in its own way, yet all must leave the same traces: an end event of level 2, one
// error entry, a recheck request and a log line. The last part shows what a repeated failure and a
// refused session do differently.
TEST_F(FSWorkerJobs, FailedDownloadsAreReportedWithTheirCodeAndRechecked)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/a.txt", "hello"));
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/locked.txt", "L"));
    // The lock does not stop the download itself. It only changes the code reported once the size
    // turns out wrong, as the third case shows.
    ASSERT_TRUE(worker->connector()->lockFile(own + "/Docs/locked.txt", 0, ""));

    struct Case
    {
        const char* name;
        Poco::Int64 size; // the record's size
        std::string result;
        std::string code;
    };
    const std::string failed = "VQMX-50001-Downloading of the file failed";
    const std::string locked = "VQMX-50002-Downloading of the file failed because the file is locked by another user";
    // The sizes of a.txt and locked.txt are one more than the server's content, 6 against 5 and 2
    // against 1, so both transfers complete and then fail the size check. The file gone.txt never
    // gets that far, since its request is answered with 403.
    const Case cases[] = {
        {"a.txt", 6, "Size Mismatch", failed},
        {"gone.txt", 5, "Failed: File Access Forbidden.", failed},
        {"locked.txt", 2, "Size Mismatch", locked},
    };
    for (const Case& c : cases)
    {
        // Events and entries are emptied for each case, so that the counts and the last event
        // below belong to this file alone.
        events.clear();
        db->activityDeleteAll();
        // The fault is added just before the job it is meant for; set up ahead of the loop, it
        // would be met by the download of a.txt, which comes first.
        if (std::string(c.name) == "gone.txt")
            server.addFault(Fault::answer("/core/downloadfile", 403, ""));
        const std::string path = own + "/Docs/" + c.name;
        ActiveThreadContext done =
            worker->simulImpl(job(Varmel::Sync::ACTIVE_DOWNLOAD, path, cache() + "/" + c.name, record(c.name, c.size)));
        // The file's failure ends its own job only: the pool goes on.
        EXPECT_TRUE(done.success) << c.name;
        EXPECT_EQ(c.result, done.result) << c.name;
        EXPECT_EQ(15, transferEvents().back().first) << c.name;
        EXPECT_EQ(std::string(c.name) + "/2", transferEvents().back().second) << c.name;

        const auto errors = activities(FSActivity::TypeSyncError);
        ASSERT_EQ(1u, errors.size()) << c.name;
        // Result and code follow each other without a separator, so the first case reads "Failed
        // Download: Size MismatchVQMX-50001-Downloading of the file failed".
        EXPECT_EQ("Failed Download: " + c.result + c.code, errors[0]->message) << c.name;
        EXPECT_EQ(path, errors[0]->fullPath) << c.name;
        EXPECT_EQ("Ann", errors[0]->friendly) << c.name;
        // The recorded requests are not cleared between the cases, so only the last one is looked
        // at.
        const auto rechecks = requestsTo("/app/sync/recheckrecord");
        ASSERT_FALSE(rechecks.empty()) << c.name;
        // The path travels form-encoded: each "/" becomes %2F and the "@" becomes %40.
        EXPECT_EQ("path=%2Fann%40example%2FDocs%2F" + std::string(c.name), rechecks.back().body) << c.name;
        EXPECT_TRUE(log.contains("Issued Recheck Record: " + path)) << c.name;
    }
    // The user hears of download failures once per server pass, and of one
    // file's failures once until it works.
    EXPECT_TRUE(worker->downloadFailureNotified());
    events.clear();
    db->activityDeleteAll();
    // The file a.txt already failed in the loop. It fails again here, with 9 recorded against 5
    // real bytes, and this time neither a notice nor an entry may appear.
    worker->simulImpl(job(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/a.txt", cache() + "/a.txt", record("a.txt", 9)));
    EXPECT_EQ(0, events.count(4));
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());

    // A refused session is the pass's failure: it ends and logs in again.
    server.addFault(Fault::answer("/core/downloadfile", 401, ""));
    // The size is right this time, so the 401 alone makes the job fail. Compare the 403 above,
    // where success stayed true and only the file was given up.
    ActiveThreadContext refused =
        worker->simulImpl(job(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/a.txt", cache() + "/a.txt", record("a.txt", 5)));
    EXPECT_FALSE(refused.success);
}

// Runs 16 handlers at once, 8 failed downloads and 8 finished uploads, against the one worker they
// share. A lost update in its lists or a second notice would show in the counts at the end.
TEST_F(FSWorkerJobs, CompletionHandlersOnManyThreadsAtOnce)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(server.putFile(USER, own + "/Docs/a" + std::to_string(i) + ".txt", "hello"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        const std::string name = "a" + std::to_string(i) + ".txt";
        // The contexts are built here on the test's thread; only the handlers run concurrently.
        ActiveThreadContext failing =
            job(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/" + name, cache() + "/" + name, record(name, 1));
        // No download has run, so the text that a job would have left is set by hand.
        failing.result = "Size Mismatch";
        // The lambda holds its own copy of the context, as the loop's variable is gone before the
        // thread needs it, and mutable lets the handler receive that copy as a non-const object.
        threads.emplace_back([this, failing]() mutable { worker->downloadFailed(failing); });
        ActiveThreadContext uploaded = job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", "/tmp/u",
                                           record("u" + std::to_string(i), 1));
        threads.emplace_back([this, uploaded]() mutable { worker->uploadOK(uploaded); });
    }
    // Every handler must have ended before the shared lists are read, and a thread still joinable
    // when it is destroyed would terminate the program.
    for (auto& t : threads)
        t.join();
    // One notice per server pass, however many jobs fail together.
    EXPECT_EQ(std::vector<std::string>{"Failed to download file(s); check the Activity Log for details."},
              events.texts(4));
    // The single notice does not swallow the details: each of the 8 files still gets its own entry
    // and its own recheck.
    EXPECT_EQ(8u, activities(FSActivity::TypeSyncError).size());
    EXPECT_EQ(8u, server.sync().rechecks(USER).size());
    // Every job gets its entry into the just-uploaded set.
    EXPECT_EQ(8u, worker->uploadedList().size());
}

TEST_F(FSWorkerJobs, JobThreadsAskTheServerThroughTheirOwnConnector)
{
    // A worker whose own connector holds no login: whatever a job asks the
    // server can only have gone through the job's connector.
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/locked.txt", "L"));
    // This connector has to log in before the password in the configuration is made wrong, as it
    // is the only one here with a working login.
    Quellstor::QSConnectorPtr jobConnector = loggedIn();
    ASSERT_TRUE(jobConnector->lockFile(own + "/Docs/locked.txt", 0, ""));
    config()["password"] = "wrong";
    config()["checklockedbeforeupload"] = "1";
    worker = makeWorker();
    // The startup is meant to fail. The worker remains usable for running jobs, which is all this
    // test needs of it.
    ASSERT_FALSE(worker->startup(settings, false, "", "", ""));
    ASSERT_FALSE(worker->connector()->isAuthenticated());
    // Forgets the requests made so far, so that the check for uploads at the end sees only what
    // the two jobs sent.
    server.recorder().clear();

    ActiveThreadContext download;
    // Not built with job(), which would bind a copy of the worker's connector and so one without a
    // login.
    download.initRealtime(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/locked.txt", cache() + "/locked.txt",
                          record("locked.txt", 5), true);
    download.connector = jobConnector;
    ActiveThreadContext done = worker->simulImpl(download);
    // The server's file has 1 byte and the record says 5. The mismatch leads to the question
    // whether the file is locked, and the code VQMX-50002 below proves that the question was
    // answered.
    EXPECT_EQ("Size Mismatch", done.result);
    EXPECT_EQ(std::vector<std::string>{own + "/Docs/locked.txt"}, server.sync().rechecks(USER));
    const auto errors = activities(FSActivity::TypeSyncError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0]->message.find("VQMX-50002-"));

    dir.write("sync/My Files/Docs/locked.txt", "new");
    ActiveThreadContext upload;
    upload.initRealtime(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", syncRoot() + "/My Files/Docs/locked.txt",
                        record("locked.txt", 3), false);
    upload.connector = jobConnector;
    done = worker->simulImpl(upload);
    // The lock is found before anything is sent, again through the job's connector; without a
    // login there the check could not have given this answer.
    EXPECT_EQ("The file : " + own + "/Docs/locked.txt shall not be uploaded, since it is locked", done.result);
    EXPECT_TRUE(requestsTo("/upload").empty());
}

TEST_F(FSWorkerJobs, UploadsWholeAndChunkedAreRecorded)
{
    ASSERT_TRUE(server.makeFolder(USER, own + "/Docs"));
    // The two sizes show both units in the activity texts: 2048 bytes appear as "2 KB" and 2 bytes
    // as "2 B".
    dir.write("sync/My Files/Docs/a.txt", std::string(2048, 'a'));
    dir.write("sync/My Files/Docs/b.txt", "bb");

    // The first round sends a.txt whole and the second b.txt in pieces; events, records and lists
    // must not reveal the difference.
    for (bool chunked : {false, true})
    {
        const std::string name = chunked ? "b.txt" : "a.txt";
        events.clear();
        ActiveThreadContext done =
            worker->simulImpl(job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", syncRoot() + "/My Files/Docs/" + name,
                                  record(name, chunked ? 2 : 2048), chunked));
        EXPECT_TRUE(done.success) << name;
        EXPECT_EQ("", done.result) << name;
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{14, name + "/1"}, {15, name + "/0"}}), transferEvents());
    }
    EXPECT_EQ(std::string(2048, 'a'), serverFile(own + "/Docs/a.txt"));
    EXPECT_EQ("bb", serverFile(own + "/Docs/b.txt"));

    // The entries of finished uploads are written together once the
    // transfers of a step have ended.
    EXPECT_TRUE(activities(FSActivity::TypeUpload).empty());
    worker->flushActivities();
    // A set, so that the order in which the entries were written does not matter.
    std::set<std::string> uploads;
    for (const auto& entry : activities(FSActivity::TypeUpload))
        uploads.insert(entry->message + " | " + entry->fullPath + " | " + entry->friendly);
    EXPECT_EQ((std::set<std::string>{"a.txt (2 KB) | My Files/Docs/a.txt | Ann",
                                     "b.txt (2 B) | My Files/Docs/b.txt | Ann"}),
              uploads);
    EXPECT_EQ((std::set<std::string>{own + "/Docs/a.txt", own + "/Docs/b.txt"}), worker->uploadedList());
    // The list above holds server paths while this question is asked with a local one, so "My
    // Files/Docs/a.txt" has to be matched with own + "/Docs/a.txt". A path that does not start
    // with "My Files" finds nothing, even with a known file name.
    EXPECT_TRUE(worker->inUploadedList("My Files/Docs/a.txt"));
    EXPECT_FALSE(worker->inUploadedList("My Files/Docs/c.txt"));
    EXPECT_FALSE(worker->inUploadedList("Elsewhere/a.txt"));
    // The counterpart of the failure tests: success neither drops the login nor asks for a scan.
    EXPECT_TRUE(worker->isAuthenticated());
    EXPECT_TRUE(worker->queue().empty());
}

TEST_F(FSWorkerJobs, UploadFailureTextsAndEffects)
{
    const std::string code = "VQMX-50018-Uploading of the file failed";
    const std::string quota = "VQMX-50019-Quota exceeded, Uploading of the file failed";
    const std::string hint = ": verify storage and upload permissions";
    struct Case
    {
        std::string result;
        std::string activity;
        std::string notice;
    };
    // The cases cover how the texts are chosen. Without a result the notice has nothing before its
    // colon. A result with a VQMX code of its own replaces the general code in the activity entry.
    // The word "quota" turns the notice into the quota text, but only in lower case: "Failed:
    // Quota" is passed on as it is.
    const Case cases[] = {
        {"", code + hint, " : Error for \"My Files/Docs/a.txt\""},
        {"Failed: VQMX-50099-Server refused", "Failed: VQMX-50099-Server refused" + hint,
         "Failed: VQMX-50099-Server refused : Error for \"My Files/Docs/a.txt\""},
        {"Failed: over quota", code + hint, quota + " Failed to upload file, Disk Quota Exceeded"},
        {"Failed: Quota", code + hint, "Failed: Quota : Error for \"My Files/Docs/a.txt\""},
    };
    for (const Case& c : cases)
    {
        // Each case needs a fresh worker, because a failure leaves the login dropped and a
        // notification queued, and both are checked again below.
        worker = startedWorker();
        events.clear();
        db->activityDeleteAll();
        ActiveThreadContext failed = job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", "/tmp/a.txt", record("a.txt", 1));
        failed.result = c.result;
        worker->uploadFailed(failed);

        const auto errors = activities(FSActivity::TypeUploadError);
        ASSERT_EQ(1u, errors.size()) << c.result;
        EXPECT_EQ(c.activity, errors[0]->message) << c.result;
        EXPECT_EQ("My Files/Docs/a.txt", errors[0]->fullPath) << c.result;
        EXPECT_EQ(std::vector<std::string>{c.notice}, events.texts(4)) << c.result;
        EXPECT_EQ(1, events.count(16)) << c.result;
        // The log line has the general code in every case, even where the activity entry shows the
        // server's own.
        EXPECT_TRUE(log.contains(code + " : /tmp/a.txt " + c.result)) << c.result;
        // The next server pass logs in again, and a scan finds what is left.
        EXPECT_FALSE(worker->isAuthenticated()) << c.result;
        ASSERT_EQ(1, worker->queue().size()) << c.result;
    }
    // Something already queued: no second request for a scan.
    ActiveThreadContext again = job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", "/tmp/a.txt", record("a.txt", 1));
    worker->uploadFailed(again);
    EXPECT_EQ(1, worker->queue().size());
    // Dequeuing hands over ownership, and the AutoPtr takes it without a further reference, so the
    // notification is released at the end of the test.
    Poco::AutoPtr<Poco::Notification> queued(worker->queue().dequeueNotification());
    EXPECT_TRUE(dynamic_cast<Varmel::Sync::DirChangeNotification*>(queued.get()));
}

// The previous test calls the handler directly; here a real upload is refused by the server and
// must reach the same effects by itself. Unlike a failed download, it also ends with success
// false.
TEST_F(FSWorkerJobs, RefusedUploadGoesThroughTheFailureHandler)
{
    ASSERT_TRUE(server.makeFolder(USER, own + "/Docs"));
    dir.write("sync/My Files/Docs/a.txt", "a");
    server.addFault(Fault::refuse("/upload", "No space left"));
    ActiveThreadContext done = worker->simulImpl(
        job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", syncRoot() + "/My Files/Docs/a.txt", record("a.txt", 1)));
    EXPECT_FALSE(done.success);
    EXPECT_FALSE(done.result.empty());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{14, "a.txt/1"}, {15, "a.txt/1"}}), transferEvents());
    EXPECT_EQ(1u, activities(FSActivity::TypeUploadError).size());
    EXPECT_TRUE(worker->uploadedList().empty());
    EXPECT_FALSE(worker->isAuthenticated());
}

TEST_F(FSWorkerJobs, TransfersCutByTheProgramsStopAreNoFailures)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/down.txt", "d"));
    dir.write("sync/My Files/Docs/up.txt", "u");
    const std::string up = syncRoot() + "/My Files/Docs/up.txt";
    // Captures the root logger as well, so that error lines written outside the worker's own log
    // are noticed too.
    FerryTest::LogCapture connectorLog({"root"});
    // The console program cuts every connection before it stops the worker.
    Quellstor::RequestAbort::abortAll();
    // The abort applies to the whole process and not to one connector. Clearing it in a destructor
    // reopens the connections however the test is left; otherwise later tests would find their
    // requests cut.
    struct Reopen
    {
        ~Reopen() { Quellstor::RequestAbort::clear(); }
    } reopen;
    const ActiveThreadContext sent =
        worker->simulImpl(job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", up, record("up.txt", 1)));
    const ActiveThreadContext fetched = worker->simulImpl(
        job(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/down.txt", cache() + "/down.txt", record("down.txt", 1)));
    // The pool takes no further job, and nothing calls them failed.
    EXPECT_FALSE(sent.success);
    EXPECT_FALSE(fetched.success);
    EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
    EXPECT_TRUE(activities(FSActivity::TypeSyncError).empty());
    EXPECT_EQ(0, events.count(4));
    EXPECT_FALSE(log.contains(Varmel::Sync::UploadFailedErrorCode().getCode()));
    EXPECT_FALSE(log.contains("Issued Recheck Record"));
    EXPECT_TRUE(log.contains("Upload of " + up + " stopped as the sync stops; it is tried again at the next start"));
    EXPECT_TRUE(log.contains("Download of " + own +
                             "/Docs/down.txt stopped as the sync stops; it is tried again at the next start"));
    // The interrupted download must not leave a partial file under its final name.
    EXPECT_FALSE(Poco::File(cache() + "/down.txt").exists());
    // In Poco a smaller number is a more severe priority, so "greater than PRIO_ERROR" allows
    // warnings and anything milder.
    for (const FerryTest::LogCapture* lines : {&log, &connectorLog})
        for (const FerryTest::LogCapture::Line& line : lines->lines())
            EXPECT_GT(line.priority, Poco::Message::PRIO_ERROR) << line.text;
}

// A file that changes while it is sent (one still being copied into the sync
// folder) is normal operation: it goes once it stays unchanged, without a
// failure, an error line or a new login.
TEST_F(FSWorkerJobs, AFileThatChangesWhileItIsSentGoesLaterWithoutAFailure)
{
    FerryTest::LogCapture connectorLog({"root"});
    // It holds more than its size says, as a file that grows meanwhile does.
    const std::string growing = "/proc/self/status";
    // Both ways of sending must notice the change, each starting with emptied logs, events and
    // queue.
    for (bool chunked : {false, true})
    {
        SCOPED_TRACE(chunked ? "in pieces" : "whole");
        log.clear();
        connectorLog.clear();
        events.clear();
        // Empties the queue so that the check at the end can only be met by what this round
        // queues. A dequeued notification belongs to the caller, hence the release().
        while (!worker->queue().empty())
            worker->queue().dequeueNotification()->release();
        const ActiveThreadContext sent =
            worker->simulImpl(job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", growing, record("status", 1), chunked));
        // The other uploads of the pass go on, and the login is not in doubt.
        EXPECT_TRUE(sent.success);
        EXPECT_TRUE(worker->isAuthenticated());
        EXPECT_TRUE(activities(FSActivity::TypeUploadError).empty());
        EXPECT_EQ(0, events.count(4));
        EXPECT_EQ(1, log.count("Upload of " + growing + " waits: the file changed while it was sent; it goes once a "
                                                         "scan finds it unchanged"));
        // The client's lines only: the test server may call the piece the
        // client stopped sending a failed request.
        for (const FerryTest::LogCapture* lines : {&log, &connectorLog})
            for (const FerryTest::LogCapture::Line& line : lines->lines())
            {
                // Stricter than the test before: not even a warning is allowed here, only notices
                // and milder lines.
                if (line.logger != "TestServer")
                {
                    EXPECT_GT(line.priority, Poco::Message::PRIO_WARNING) << line.logger << ": " << line.text;
                }
            }
        // A scan looks for it again.
        EXPECT_FALSE(worker->queue().empty());
    }
}

TEST_F(FSWorkerJobs, LockedServerFileIsNotUploadedWhenAskedToCheck)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/a.txt", "old"));
    // The lock is kept by the server, so it outlasts the shutdown of the worker whose connector
    // set it.
    ASSERT_TRUE(worker->connector()->lockFile(own + "/Docs/a.txt", 0, ""));
    dir.write("sync/My Files/Docs/a.txt", "new");
    const std::string local = syncRoot() + "/My Files/Docs/a.txt";

    // The setting has to be in place before the next worker starts, so the old one is stopped
    // first and a new one started after the change.
    worker->shutdown();
    config()["checklockedbeforeupload"] = "1";
    worker = startedWorker();
    ActiveThreadContext done =
        worker->simulImpl(job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", local, record("a.txt", 3)));
    EXPECT_TRUE(done.success); // the pass goes on with the other files
    EXPECT_EQ("The file : " + own + "/Docs/a.txt shall not be uploaded, since it is locked", done.result);
    EXPECT_TRUE(requestsTo("/upload").empty());
    // The lock check comes before the start event, so a file held back this way shows neither a
    // start nor an end.
    EXPECT_TRUE(transferEvents().empty());
    EXPECT_EQ("old", serverFile(own + "/Docs/a.txt"));
    const auto errors = activities(FSActivity::TypeUploadError);
    ASSERT_EQ(1u, errors.size());
    // The activity entry gives only the general code; the reason, the lock, appears in the job's
    // result and in the notice.
    EXPECT_EQ("VQMX-50018-Uploading of the file failed: verify storage and upload permissions", errors[0]->message);
    EXPECT_EQ(std::vector<std::string>{done.result + " : Error for \"My Files/Docs/a.txt\""}, events.texts(4));
    // Although the job reports success, so that the pass goes on, the login is dropped as after
    // any other failed upload.
    EXPECT_FALSE(worker->isAuthenticated());

    // An unlocked file goes up.
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/b.txt", "old"));
    dir.write("sync/My Files/Docs/b.txt", "new");
    // The worker no longer counts as logged in at this point, yet the job's copied connector still
    // completes the upload.
    done = worker->simulImpl(
        job(Varmel::Sync::ACTIVE_UPLOAD, own + "/Docs", syncRoot() + "/My Files/Docs/b.txt", record("b.txt", 3)));
    EXPECT_TRUE(done.success);
    EXPECT_EQ("new", serverFile(own + "/Docs/b.txt"));
}

TEST_F(FSWorkerJobs, UnknownModeAndJobsOnThePool)
{
    // The value 7 is neither the download nor the upload mode. The job must be turned down before
    // any transfer event is sent.
    ActiveThreadContext odd = job(static_cast<Varmel::Sync::ActiveEvent>(7), own, "/tmp/x", record("x", 1));
    ActiveThreadContext done = worker->simulImpl(odd);
    EXPECT_FALSE(done.success);
    EXPECT_EQ("Unknown Mode", done.result);
    EXPECT_TRUE(transferEvents().empty());

    // Jobs started through the pool run on the default thread pool and come back with their outcome.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(server.putFile(USER, own + "/Docs/f" + std::to_string(i), std::string(i + 1, 'x')));
    // From here on the jobs go through the pool instead of a direct simulImpl call, so their
    // effects may be read only after waitForAllJobs.
    Varmel::Sync::FSSimulWorker pool(worker.get(), 2, settings);
    ASSERT_EQ(1, pool.init(worker->connector()));
    for (int i = 0; i < 3; ++i)
    {
        const std::string name = "f" + std::to_string(i);
        ActiveThreadContext download;
        // No connector is set here, as binding one to the job is the pool's task. The sizes match
        // the content, i + 1 bytes for file i, so every job can succeed.
        download.initRealtime(Varmel::Sync::ACTIVE_DOWNLOAD, own + "/Docs/" + name, cache() + "/" + name,
                              record(name, i + 1), true);
        ASSERT_TRUE(pool.addJob(download));
    }
    EXPECT_TRUE(pool.waitForAllJobs());
    // The last file, i = 2, holds three characters.
    EXPECT_EQ("xxx", dir.read("data/.cache/f2"));
}

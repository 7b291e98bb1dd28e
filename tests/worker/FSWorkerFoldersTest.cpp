// Step 1 of a server pass against the loopback server: the folder list, the
// folder status sets, rechecks, and the clean-up of unshared folders.
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "server/SyncEndpoints.h"
#include "server/XmlAnswer.h"
#include "worker/SyncErrorCodes.h"
#include "WorkerFixture.h"

using FerryTest::Fault;
using FerryTest::XmlAnswer;
using Varmel::Sync::FSWorker;

namespace {

// Runs single steps of a sync worker against an in-process server and checks both sides of each
// step: the returned values and the requests the server recorded. The worker and the test share
// the server, the database and the configuration, so a test changes those first and then starts a
// worker. Workers are short-lived, so what carries over from one listing to the next is the stored
// status sets and the server's own state. Answers queued with addFault stand in for the server's
// real ones to reach cases it would not produce by itself. The last tests run the clean-up on real
// files below the sync root and look at what is left on disk.
class FSWorkerFolders : public FerryTest::WorkerFixture
{
protected:
    struct Listing
    {
        // The step's return value. It can be true while result stays false, for example when the
        // server lists no folder.
        bool ok;
        // The in/out flag as the step left it. A test passes true to see it cleared and false to
        // see it set.
        bool result;
        // Held by value, because the worker that produced the list is gone once listOnce returns.
        FSWorker::FolderList folders;
    };

    // One folder-list step of a fresh worker, the way a server pass runs it.
    Listing listOnce(bool statusSets = false, bool myFilesDisabled = false, bool result = false)
    {
        auto worker = startedWorker(myFilesDisabled);
        Listing out;
        out.ok = statusSets ? worker->doGetSyncFolderStatusSet(result) : worker->doGetSyncFolderList(result);
        // Read only after the step has run, since the step changes result through its reference
        // parameter.
        out.result = result;
        out.folders = worker->syncFolders();
        return out;
    }

    // Reads the set the server holds at this moment, so it must be called again after each change
    // on the server. A folder the server does not know gives an empty string, not a failure.
    std::string serverStatus(const std::string& folder)
    {
        for (const auto& f : server.sync().folders(USER))
            if (f.path == folder)
                return f.statusSet;
        return std::string();
    }

    // Builds a canned answer with one syncfolder record per element. An empty vector gives
    // well-formed XML that lists no folder, which the failure table below uses.
    static std::string folderAnswer(const std::vector<FerryTest::Fields>& records, const std::string& allowSync)
    {
        XmlAnswer answer("syncfolders");
        for (const auto& fields : records)
            answer.record("syncfolder", fields);
        return answer.meta({{"allowsync", allowSync}}).str();
    }

    static FSWorker::FolderList only(const std::string& name, bool skipDetect = false)
    {
        return FSWorker::FolderList{{name, skipDetect}};
    }

    // The user's own folder as the server names it; request bodies carry it encoded, "/" as %2F
    // and "@" as %40.
    const std::string own = std::string("/") + USER;
};

} // namespace

TEST_F(FSWorkerFolders, NewAndChangedFoldersAreListedWithTheirSkipDetectFlag)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/a.txt", "A"));

    Listing first = listOnce();
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.result);
    // The database holds no status set for the folder yet, so it counts as changed.
    EXPECT_EQ(only(own), first.folders);
    const auto sent = requestsTo("/app/sync/getsyncfolderlist");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("POST", sent[0].method);
    EXPECT_EQ("/app/sync/getsyncfolderlist?v=1&friendly=Ann%27s%20laptop", sent[0].target);
    // The count covers only paths sent along. The own folder is listed without being named, so
    // with no network folder the body is count=0.
    EXPECT_EQ("count=0", sent[0].body);
    EXPECT_EQ("application/x-www-form-urlencoded", sent[0].header("Content-Type"));
    EXPECT_EQ("Ferry Link", sent[0].header("User-Agent"));
    EXPECT_TRUE(sent[0].hasHeader("Cookie"));

    // Once the stored status set matches, the folder needs no fetch.
    ASSERT_TRUE(db->setStatusSet(own, serverStatus(own)));
    Listing unchanged = listOnce();
    EXPECT_TRUE(unchanged.ok);
    // result went in as false, so the step itself set it: an answer in which nothing changed is
    // still a success, unlike an answer without any folder.
    EXPECT_TRUE(unchanged.result);
    EXPECT_TRUE(unchanged.folders.empty());

    ASSERT_TRUE(server.putFile(USER, own + "/Docs/b.txt", "B"));
    // The upload moved the server's set on while the stored one stayed, so the two differ again
    // and the folder comes back.
    EXPECT_EQ(only(own), listOnce().folders);

    // The server's skip-detect flag travels with the folder.
    server.addFault(Fault::answer("/app/sync/getsyncfolderlist", 200,
                                  folderAnswer({{{"name", own},
                                                 {"statusset", "server,99;"},
                                                 {"skipdetect", "1"},
                                                 {"teamfolder", "0"},
                                                 {"teamfolderaccount", ""}}},
                                               "1")));
    // The canned set has to differ from the stored one, or the folder would be left out as
    // unchanged and its flag never seen.
    EXPECT_EQ(only(own, true), listOnce().folders);
}

TEST_F(FSWorkerFolders, FoldersTheServerNoLongerListsAreDropped)
{
    ASSERT_TRUE(db->setStatusSet("/SHARED/gone", "server,1;"));
    // An outdated set for a folder that is still listed, to show that a differing set marks a
    // folder for fetching but does not drop its row.
    ASSERT_TRUE(db->setStatusSet(own, "server,0;"));
    Listing listing = listOnce();
    EXPECT_TRUE(listing.ok);
    std::vector<std::string> stored;
    db->getSyncFolders(stored);
    EXPECT_EQ(std::vector<std::string>{own}, stored);
}

TEST_F(FSWorkerFolders, NetworkFolderPathsAndDisabledMyFiles)
{
    // Without own files and network folders there is nothing to ask for.
    Listing nothing = listOnce(false, true, true);
    EXPECT_TRUE(nothing.ok);
    // The flag went in as true, so this shows that having nothing to ask does not clear it.
    EXPECT_TRUE(nothing.result);
    EXPECT_TRUE(nothing.folders.empty());
    EXPECT_TRUE(requestsTo("/app/sync/getsyncfolderlist").empty());

    // The folder has to exist on the server to be listed, and the database has to know its path
    // for the worker to send it.
    ASSERT_TRUE(server.makeFolder(USER, "/EXTERNAL/NAS one"));
    std::vector<std::string> external{"/EXTERNAL/NAS one"};
    db->updateExternalPaths(external);
    Listing listing = listOnce(false, true);
    EXPECT_TRUE(listing.ok);
    const auto sent = requestsTo("/app/sync/getsyncfolderlist");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("count=1&path1=%2FEXTERNAL%2FNAS%20one", sent[0].body);
    // One network path is enough to make the step ask. The server's answer still brings the own
    // folder, ahead of the network one, although the request named only the latter.
    EXPECT_EQ((FSWorker::FolderList{{own, false}, {"/EXTERNAL/NAS one", false}}), listing.folders);
}

TEST_F(FSWorkerFolders, AllowSyncZeroStopsTheStep)
{
    server.sync().setAllowSync(USER, false);
    Listing refused = listOnce(false, false, true);
    EXPECT_FALSE(refused.ok);
    // Passed in as true, so false here proves that the refusal clears the flag.
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(log.contains("doGetSyncFolderList Sync Disabled from Server, Skipping.. "));

    // Even an answer that also lists folders.
    server.sync().setAllowSync(USER, true);
    server.addFault(Fault::answer("/app/sync/getsyncfolderlist", 200,
                                  folderAnswer({{{"name", own}, {"statusset", "server,1;"}}}, "0")));
    Listing both = listOnce(false, false, true);
    EXPECT_FALSE(both.ok);
    EXPECT_FALSE(both.result);
    // The folder has no stored status set and would normally be queued; allowsync 0 takes
    // precedence over the records beside it.
    EXPECT_TRUE(both.folders.empty());
}

TEST_F(FSWorkerFolders, AuthenticationFailedAnswerLogsInAgain)
{
    // The refusal arrives with HTTP status 200, so the worker can recognise it only by reading the
    // body.
    const std::string refusal = XmlAnswer::command("0", "Authentication Failed");
    auto worker = startedWorker();
    bool result = true;
    server.addFault(Fault::answer("/app/sync/getsyncfolderlist", 200, refusal));
    // The step fails even though the new login succeeds: it does not repeat its own request, and
    // the list has to be asked for again.
    EXPECT_FALSE(worker->doGetSyncFolderList(result));
    // This path leaves the caller's flag alone, unlike the allowsync refusal, which clears it.
    EXPECT_TRUE(result);
    EXPECT_TRUE(log.contains("doGetSyncFolderListAuthentication Failed : Logging back in"));
    EXPECT_EQ(1u, requestsTo("/core/loginguest").size());
    EXPECT_TRUE(worker->isAuthenticated());

    // A re-login that the server refuses leaves the worker logged out.
    server.addFault(Fault::answer("/app/sync/getsyncfolderlist", 200, refusal));
    server.addFault(Fault::refuse("/core/loginguest"));
    // Both answers are queued before the call because the new login happens inside the step.
    EXPECT_FALSE(worker->doGetSyncFolderList(result));
    EXPECT_FALSE(worker->isAuthenticated());
}

TEST_F(FSWorkerFolders, FailedRequests)
{
    struct Case
    {
        const char* name;
        std::vector<Fault> faults;
        bool ok;
        bool authenticated;
        int logins; // re-logins that followed
        std::string line;
    };
    // Three outcomes are told apart. A 500 fails the step and leaves the worker logged out with no
    // new login. A dropped connection fails it too, but one new login follows and the worker stays
    // authenticated. A 200 answer without a usable folder returns true and leaves result false, so
    // the return value alone does not show that folders arrived.
    const Case cases[] = {
        {"server error", {Fault::answer("/app/sync/getsyncfolderlist", 500, "oops")}, false, false, 0,
         "doGetSyncFolderList Bad HTTP Status, Timeout? 500"},
        {"dropped connection", {Fault::drop("/app/sync/getsyncfolderlist")}, false, true, 1,
         "doGetSyncFolderListPoco Exception caught : "},
        {"not XML", {Fault::answer("/app/sync/getsyncfolderlist", 200, "<syncfolders><syncfolder>")}, true, true, 0,
         "doGetSyncFolderList Sync Folder List is empty from Server.."},
        {"no folder", {Fault::answer("/app/sync/getsyncfolderlist", 200, folderAnswer({}, "1"))}, true, true, 0,
         "doGetSyncFolderListGetSyncDelta Returned : "},
    };
    for (const Case& c : cases)
    {
        // A new worker for each row, since the row before may have left its worker logged out.
        auto worker = startedWorker();
        for (const Fault& f : c.faults)
            server.addFault(f);
        // Cleared after the start, so that only lines logged by the step itself can match.
        log.clear();
        bool result = false;
        EXPECT_EQ(c.ok, worker->doGetSyncFolderList(result)) << c.name;
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(worker->syncFolders().empty()) << c.name;
        // Stays false even in the rows where the step returns true: an empty or unreadable answer
        // does not count as a received list.
        EXPECT_FALSE(worker->folderListReceived()) << c.name;
        EXPECT_EQ(c.authenticated, worker->isAuthenticated()) << c.name;
        // The rows expecting 0 after the dropped connection's single login rely on startedWorker
        // beginning with an empty request record.
        EXPECT_EQ(static_cast<std::size_t>(c.logins), requestsTo("/core/loginguest").size()) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
    }

    // An expired session answers 401: the worker counts as logged out.
    auto worker = startedWorker();
    // Expired after the start, so the worker still believes in a session that the server no longer
    // accepts.
    server.expireSessions(USER);
    bool result = false;
    EXPECT_FALSE(worker->doGetSyncFolderList(result));
    EXPECT_FALSE(worker->isAuthenticated());

    // A connector without a login sends nothing.
    config()["password"] = "wrong";
    // Built and started by hand, because this startup is expected to fail.
    auto refused = makeWorker();
    EXPECT_FALSE(refused->startup(settings, false, "", "", ""));
    // The expired worker above did send a list request, which would otherwise spoil the check that
    // none was sent.
    server.recorder().clear();
    EXPECT_FALSE(refused->doGetSyncFolderList(result));
    EXPECT_TRUE(log.contains("doGetSyncFolderList ERROR Preparing HTTP"));
    EXPECT_TRUE(requestsTo("/app/sync/getsyncfolderlist").empty());
}

TEST_F(FSWorkerFolders, TeamFolderOfAnotherAccountIsShownToTheUser)
{
    server.addFault(Fault::answer(
        "/app/sync/getsyncfolderlist", 200,
        folderAnswer({{{"name", own}, {"statusset", "server,1;"}},
                      {{"name", "/SHARED/other"}, {"statusset", "server,1;"}, {"teamfolder", "1"},
                       {"teamfolderaccount", "other"}}},
                     "1")));
    Listing listing = listOnce();
    EXPECT_TRUE(listing.ok);
    // The mismatched team folder is left out, but the step goes on and keeps the other folder of
    // the same answer.
    EXPECT_EQ(only(own), listing.folders);
    EXPECT_TRUE(events.contains(4, "Team Folder available locally is not matching Server configured, Sync needs restart"));
}

TEST_F(FSWorkerFolders, StatusSetsOfTheSelectedFolders)
{
    ASSERT_TRUE(server.putFile(USER, own + "/Docs/a.txt", "A"));
    ASSERT_TRUE(server.makeFolder(USER, "/EXTERNAL/NAS"));
    std::vector<std::string> limits{own + "/Docs"};
    db->addLimitPaths(limits);
    std::vector<std::string> external{"/EXTERNAL/NAS"};
    db->updateExternalPaths(external);

    Listing selected = listOnce(true);
    EXPECT_TRUE(selected.ok);
    EXPECT_TRUE(selected.result);
    // With a selection in place the selected subfolder is asked for and listed instead of the
    // whole own folder.
    EXPECT_EQ((FSWorker::FolderList{{own + "/Docs", false}, {"/EXTERNAL/NAS", false}}), selected.folders);
    auto sent = requestsTo("/app/sync/getsyncfolderstatusset");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/app/sync/getsyncfolderstatusset", sent[0].target);
    // Selected paths come first, then network folders, numbered from 1. Here v=1 travels in the
    // body, while the folder list request has it in the query.
    EXPECT_EQ("v=1&count=2&path1=%2Fann%40example%2FDocs&path2=%2FEXTERNAL%2FNAS", sent[0].body);

    // Without own files the selected paths stay out.
    server.recorder().clear();
    listOnce(true, true);
    sent = requestsTo("/app/sync/getsyncfolderstatusset");
    ASSERT_EQ(1u, sent.size());
    // The network folder moves up from path2 to path1, so the numbering has no gap when the
    // selected paths are left out.
    EXPECT_EQ("v=1&count=1&path1=%2FEXTERNAL%2FNAS", sent[0].body);

    server.sync().setAllowSync(USER, false);
    Listing refused = listOnce(true, false, true);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(log.contains("doGetSyncFolderStatusSet Sync Disabled, Skipping.. "));
}

TEST_F(FSWorkerFolders, StatusSetsWithNothingToAskOrNothingFound)
{
    Listing nothing = listOnce(true, false, true);
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.result);
    // Unlike the folder list, which asks even with count=0, this step sends no request when no
    // path is selected.
    EXPECT_TRUE(requestsTo("/app/sync/getsyncfolderstatusset").empty());

    // A selected folder the server does not have: a warning for the user.
    std::vector<std::string> limits{own + "/Gone"};
    db->addLimitPaths(limits);
    Listing none = listOnce(true);
    EXPECT_TRUE(none.ok);
    // The pair true and false means that the request worked but there is nothing to synchronize.
    EXPECT_FALSE(none.result);
    const std::string warning = Varmel::Sync::NoSyncFoldersErrorCode().getCode();
    EXPECT_EQ("VQMX-50003-Warning: No Folders available for synchronization", warning);
    EXPECT_TRUE(events.contains(4, warning));
    EXPECT_GE(events.count(16), 1);
    const auto errors = activities(Varmel::Sync::FSActivity::TypeSyncError);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(warning, errors[0]->message);
    // The error concerns the whole selection and not one item, so it carries no path.
    EXPECT_EQ("", errors[0]->fullPath);
}

TEST_F(FSWorkerFolders, RecheckAsksTheServerAndNeverFails)
{
    ASSERT_TRUE(server.putFile(USER, own + "/a b.txt", "A"));
    auto worker = startedWorker();
    EXPECT_TRUE(worker->doRecheckRecord(own + "/a b.txt"));
    // The server sees the decoded path, while the body checked below has the space as %20.
    EXPECT_EQ(std::vector<std::string>{own + "/a b.txt"}, server.sync().rechecks(USER));
    const auto sent = requestsTo("/app/sync/recheckrecord");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("path=%2Fann%40example%2Fa%20b.txt", sent[0].body);
    EXPECT_TRUE(log.contains("Recheck Response: "));

    // An unknown path and a broken connection are logged and ignored (the
    // connection breaks again when the request goes once more on a new one).
    EXPECT_TRUE(worker->doRecheckRecord(own + "/nope"));
    Fault broken = Fault::drop("/app/sync/recheckrecord");
    broken.times = 2;
    server.addFault(broken);
    // Two drops use up the first attempt and the repeat on a new connection, and the result is
    // still true.
    EXPECT_TRUE(worker->doRecheckRecord(own + "/a b.txt"));
    EXPECT_TRUE(log.contains("doRecheckRecordPoco Exception caught Ignoring for Recheck : "));

    // Without a connector there is nothing to ask with.
    auto idle = makeWorker();
    // A worker that was made but never started is the one case here that returns false.
    EXPECT_FALSE(idle->doRecheckRecord(own + "/a b.txt"));
}

TEST_F(FSWorkerFolders, CleanSharedKeepsWhatIsSyncedAndWipesTheRest)
{
    // Team folders live under their own local root: /SHARED/teamacct/Plans is "Team Folder/Plans",
    // while /SHARED/bob/Projects is "Shared with Me/bob/Projects".
    config()["teamfoldername"] = "Team Folder";
    config()["teamfolderaccount"] = "teamacct";
    // A stored row is what makes a folder count as synced. This one also protects its parent: bob
    // must stay because Projects lies below it, while bob/Old beside it goes.
    ASSERT_TRUE(db->setStatusSet("/SHARED/bob/Projects", ""));
    ASSERT_TRUE(db->setStatusSet("/SHARED/carol", ""));
    ASSERT_TRUE(db->setStatusSet("/SHARED/teamacct/Plans", ""));
    ASSERT_TRUE(db->setStatusSet(own, ""));

    // Lies outside the sync root, so a deletion that followed the link would show up as a missing
    // file.
    FerryTest::TempDir outside;
    outside.write("keep/precious.txt", "P");

    struct Row
    {
        const char* path;  // below the sync root; ending in "/" for a folder
        bool kept;
    };
    // Names must match as whole path components: with bob synced, neither "bo" nor "bobby" is
    // covered, and Plans covers neither "Pla" nor "Plans2". Only folders are wiped, so a loose
    // file in a kept folder survives.
    const Row rows[] = {
        {"My Files/doc.txt", true},
        {"Shared with Me/note.txt", true},                  // a plain file is never wiped
        {"Shared with Me/bob/Projects/f.txt", true},        // the synced folder
        {"Shared with Me/bob/loose.txt", true},
        {"Shared with Me/bob/Old/o.txt", false},            // beside the synced folder
        {"Shared with Me/bo/x.txt", false},                 // a prefix of a synced owner's name
        {"Shared with Me/bobby/y.txt", false},
        {"Shared with Me/carol/x/y.txt", true},             // inside a folder synced whole
        {"Shared with Me/dave/d.txt", false},
        {"Team Folder/Plans/p.txt", true},
        {"Team Folder/Pla/q.txt", false},
        {"Team Folder/Plans2/r.txt", false},
        {"Team Folder/loose.txt", true},
    };
    // Written before the link is made, because these files create the "Shared with Me" folder that
    // the link is placed in.
    for (const Row& row : rows)
        dir.write(std::string("sync/") + row.path, "x");
    // A link to a folder elsewhere is removed as a link; its target stays.
    ASSERT_EQ(0, symlink((outside / "keep").c_str(), (syncRoot() + "/Shared with Me/linked").c_str()));

    auto worker = startedWorker();
    worker->cleanOldSyncFolders();
    for (const Row& row : rows)
        EXPECT_EQ(row.kept, Poco::File(syncRoot() + "/" + row.path).exists()) << row.path;
    // The link's target still exists, as the next check shows, so a false here means that the link
    // itself was removed.
    EXPECT_FALSE(Poco::File(syncRoot() + "/Shared with Me/linked").exists());
    EXPECT_TRUE(Poco::File(outside / "keep/precious.txt").exists());
    EXPECT_TRUE(log.contains("Cleaning unwanted Folder for remove unshared option: " + syncRoot() +
                             "/Shared with Me/dave"));
}

TEST_F(FSWorkerFolders, CleanSharedRefusesRootsOutsideTheSharedFolders)
{
    // One synced folder is needed, or the clean-up would stop early for lack of sync folders and
    // the root names would not be put to the test.
    ASSERT_TRUE(db->setStatusSet("/SHARED/bob", ""));
    dir.write("sync/My Files/doc.txt", "x");
    // Matches no synced folder, so it would be wiped if the sync root were ever taken for the
    // shared root.
    dir.write("sync/Stray/s.txt", "x");
    // Sits beside the sync root, exactly where "../elsewhere" leads from it.
    dir.write("elsewhere/e.txt", "x");

    auto worker = startedWorker();
    // An empty name would make the sync root the shared root.
    for (const char* name : {"", ".", "..", "../elsewhere", "a/b"})
    {
        // Each name is tried with both values of the flag, so the refusal cannot depend on it.
        worker->cleanShared(name, true);
        worker->cleanShared(name, false);
    }
    EXPECT_TRUE(Poco::File(syncRoot() + "/My Files/doc.txt").exists());
    EXPECT_TRUE(Poco::File(syncRoot() + "/Stray/s.txt").exists());
    EXPECT_TRUE(Poco::File(dir / "elsewhere/e.txt").exists());

    // Without any sync folder nothing is cleaned.
    ASSERT_TRUE(db->dropStatusSet("/SHARED/bob"));
    // The same folder is wiped in the test above. Here it stays, because with no stored folder to
    // compare against every shared folder would look unwanted.
    dir.write("sync/Shared with Me/dave/d.txt", "x");
    worker->cleanShared("Shared with Me", false);
    EXPECT_TRUE(Poco::File(syncRoot() + "/Shared with Me/dave/d.txt").exists());
    EXPECT_TRUE(log.contains("Skipping Cleaning because no sync folders found "));
}

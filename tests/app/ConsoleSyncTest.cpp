// The console program keeping a folder in step with the standalone test
// server: a first start that syncs both ways, and a start after the program
// was killed in the middle of a sync.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>
#include <sys/time.h>
#include <gtest/gtest.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "app/ConsoleFixture.h"
#include "core/Util.h"
#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3ResultSet.h"
#include "support/FullDisk.h"

using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

class ConsoleSyncTest : public ConsoleFixture
{
protected:
    // A file in the account's own area, placed before the server starts.
    void seed(const std::string& relative, const std::string& content)
    {
        writeFile(temp / ("server/accounts/" + std::string(USER) + "/files/" + USER + "/" + relative), content);
    }
    std::string local(const std::string& relative) { return readFile(syncPath() + "/My Files/" + relative); }
    // The program started on a server that holds a.txt and Docs/b.txt, once
    // both have arrived.
    ChildProcess& runWithATreeSyncedDown()
    {
        seed("a.txt", "alpha");
        seed("Docs/b.txt", "bravo");
        startServer();
        writeConsoleFile(VariantRow());
        ChildProcess& program = run();
        EXPECT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return local("Docs/b.txt") == "bravo"; }));
        return program;
    }
    std::string remote(const std::string& relative)
    {
        return server->serverFile(USER, "/" + std::string(USER) + "/" + relative);
    }
    int cacheEntries()
    {
        std::vector<std::string> names;
        try
        {
            Poco::File(dataPath() + "/.cache").list(names);
        }
        catch (...)
        {
        }
        return static_cast<int>(names.size());
    }
    // Files in the download cache, at any depth.
    int cachedFiles() { return filesBelow(dataPath() + "/.cache"); }
    static int filesBelow(const std::string& folder)
    {
        int n = 0;
        try
        {
            for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
                n += it->isDirectory() ? filesBelow(it->path()) : 1;
        }
        catch (...)
        {
        }
        return n;
    }
    // Requests to this path the server has seen.
    int requestsTo(const std::string& path)
    {
        const std::string answer = server->adminAnswer("requests", {});
        int n = 0;
        for (std::size_t at = answer.find(path); at != std::string::npos; at = answer.find(path, at + 1))
            ++n;
        return n;
    }
    int downloadRequests() { return requestsTo("/core/downloadfile"); }
    // Live file records in the sync database: the files a pass has taken in
    // as synced (-1 while the program holds the database).
    int syncedFiles()
    {
        try
        {
            wxSQLite3Database db;
            db.Open(dataPath() + "/syncclient.db");
            wxSQLite3ResultSet rs = db.ExecuteQuery("select count(*) from OBJECT where TYPE = 1 and ISDELETED = 0;");
            const int files = rs.NextRow() ? rs.GetInt(0) : -1;
            rs.Finalize();
            db.Close();
            return files;
        }
        catch (...)
        {
            return -1;
        }
    }
    // Live records per local path: more than one is a duplicate.
    int duplicateRecords()
    {
        wxSQLite3Database db;
        db.Open(dataPath() + "/syncclient.db");
        wxSQLite3ResultSet rs = db.ExecuteQuery(
            "select count(*) - count(distinct LOCALFULLPATH) from OBJECT where ISDELETED = 0;");
        const int duplicates = rs.NextRow() ? rs.GetInt(0) : -1;
        rs.Finalize();
        db.Close();
        return duplicates;
    }
};

TEST_F(ConsoleSyncTest, AFirstStartSyncsATreeDownAndALocalChangeUp)
{
    ChildProcess& program = runWithATreeSyncedDown();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ("alpha", local("a.txt"));

    writeFile(syncPath() + "/My Files/new.txt", "new here");
    writeFile(syncPath() + "/My Files/a.txt", "alpha, changed");
    ASSERT_TRUE(within(std::chrono::seconds(120), [&] {
        return remote("new.txt") == "new here" && remote("a.txt") == "alpha, changed";
    }));
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    EXPECT_EQ(0, duplicateRecords());

    // A whole sync logged at "trace", the default level, names no secret.
    const std::string log = readFile(dataPath() + "/syncclient.log");
    EXPECT_NE(std::string::npos, log.find(":T: "));
    for (const std::string& secret :
         {std::string(PASSWORD), std::string("demo+pw"), std::string("demo%20pw"),
          Varmel::Util::getSHA1Hash(PASSWORD), std::string("ferrysid=")})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
}

// With the settings the program starts with: an edit that keeps the file's
// size is told by its modification time.
TEST_F(ConsoleSyncTest, AnEditThatKeepsTheSizeIsSentUnderTheDefaultSettings)
{
    seed("same.txt", "aaaa");
    startServer();
    writeConsoleFile(VariantRow());
    ChildProcess& program = run();
    ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return local("same.txt") == "aaaa"; }));

    const std::string file = syncPath() + "/My Files/same.txt";
    writeFile(file, "bbbb");
    // Dated after the placement, as a user's edit is (one dated before a
    // placement it lands right after crossed it, and waits beside a copy).
    const time_t later = ::time(nullptr) + 60;
    struct timeval times[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(0, ::utimes(file.c_str(), times));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return remote("same.txt") == "bbbb"; }))
        << remote("same.txt");
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    EXPECT_EQ("bbbb", local("same.txt"));
}

TEST_F(ConsoleSyncTest, AProgramKilledInTheMiddleOfASyncConvergesAfterARestart)
{
    const int files = 120;
    for (int i = 0; i < files; ++i)
        seed("bulk/f" + std::to_string(i) + ".bin", std::string(4096 + i, static_cast<char>('a' + i % 26)));
    startServer();
    // Slow downloads, so that the kill lands in the middle of the first sync.
    server->admin("fault", {{"path", "/core/downloadfile"}, {"kind", "delay"}, {"delayms", "100"}, {"times", "-1"}});
    writeConsoleFile(VariantRow());
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        // Downloads land in the cache first and move into place together.
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return cacheEntries() > 0; }));
        writeFile(syncPath() + "/My Files/mine.txt", "written before the crash");
        program.signal(SIGKILL);
        int present = 0;
        for (int i = 0; i < files; ++i)
            present += local("bulk/f" + std::to_string(i) + ".bin") != "<missing>";
        EXPECT_LT(present, files) << "the kill came after the sync";
        EXPECT_EQ(128 + SIGKILL, program.exitCode(std::chrono::seconds(30)));
    }
    server->admin("clearfaults", {});

    ChildProcess& again = run();
    ASSERT_TRUE(again.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    auto converged = [&] {
        for (int i = 0; i < files; ++i)
            if (local("bulk/f" + std::to_string(i) + ".bin") != std::string(4096 + i, static_cast<char>('a' + i % 26)))
                return false;
        return remote("mine.txt") == "written before the crash";
    };
    ASSERT_TRUE(within(std::chrono::seconds(240), converged));
    again.signal(SIGTERM);
    EXPECT_EQ(0, again.exitCode(std::chrono::seconds(60)));
    EXPECT_EQ(0, duplicateRecords());
    // No partial download was left in place of a file.
    EXPECT_EQ("written before the crash", local("mine.txt"));
}

// The account's password changed on the server while the program ran: the
// refusal is printed once, at every start until the user acts, and the way
// the line names logs in again and keeps the sync folder's files.
TEST_F(ConsoleSyncTest, APasswordChangedOnTheServerIsPrintedAndTheWayTheLineNamesLogsInAgain)
{
    const std::string newPassword = "changed pw";
    seed("a.txt", "alpha");
    seed("edited.txt", "as synced");
    startServer();
    writeConsoleFile(VariantRow());
    const std::string refused = "Login refused: the server refused the account \"demo\" or its password; nothing "
                                "is synced until it logs in again. ";
    const std::string advice = "To log in with a new password: stop the program, move its data folder " +
                               dataPath() + " aside, put the password into " + binDir +
                               "/syncconconfig.xml and start it again" + KEPT_FILES;
    // A worker that starts refused does not run: only a restart tries again.
    const std::string refusedAtStart = refused + "The program tries again when it is restarted. " + advice;
    auto count = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    auto refusals = [&](const std::vector<std::string>& lines) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.compare(0, refused.size(), refused) == 0; });
    };
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return local("a.txt") == "alpha"; }));

        ASSERT_TRUE(server->admin("account", {{"name", USER}, {"password", newPassword}}));
        // A local change makes the worker ask the server at once.
        writeFile(syncPath() + "/My Files/mine.txt", "mine");
        const std::string line = program.waitForLineStartingWith(refused, std::chrono::seconds(120));
        // The next try comes twenty polls later (40 minutes by default).
        EXPECT_EQ(0u, line.find(refused + "Next try about ")) << line;
        const std::string rest = " (in 40 minutes); a restart of the program tries at once. " + advice;
        EXPECT_EQ(line.size() - rest.size(), line.rfind(rest)) << line;
        writeFile(syncPath() + "/My Files/mine2.txt", "mine too");
        writeFile(syncPath() + "/My Files/edited.txt", "edited while refused");
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
        EXPECT_EQ(1, refusals(program.lines()));
    }
    // The log says what the terminal said, once.
    const std::string firstLog = readFile(dataPath() + "/syncclient.log");
    const std::size_t logged = firstLog.find(refused);
    ASSERT_NE(std::string::npos, logged);
    EXPECT_EQ(std::string::npos, firstLog.find(refused, logged + 1));

    // The new password in the console file is not taken; both lines say so.
    VariantRow file;
    file["password"] = Varmel::Data::VariantField(newPassword);
    writeConsoleFile(file);
    const std::vector<std::string> lines = startAndStop();
    EXPECT_EQ(1, count(lines, "Warning: syncconconfig.xml: its password differs from the account stored at the "
                              "first start, which stays in use: \"demo\" at " +
                                  server->url() + ". To log in with the file's values: stop the program, move its "
                                                  "data folder " +
                                  dataPath() +
                                  " aside and start it again" + KEPT_FILES));
    EXPECT_EQ(1, count(lines, refusedAtStart));
    EXPECT_EQ("Starting Sync...", lines.back());

    // The way out.
    Poco::File(dataPath()).renameTo(dataPath() + ".old");
    ASSERT_TRUE(server->admin("putfile", {{"account", USER}, {"path", "/demo/b.txt"}, {"content", "bravo"}}));
    const int downloadsBefore = server->requestCount("/core/downloadfile");
    ChildProcess& again = run();
    ASSERT_TRUE(again.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    EXPECT_EQ(1, count(again.lines(), "Sync Setup Complete..."));
    EXPECT_EQ(0, refusals(again.lines()));
    auto names = [&] {
        std::vector<std::string> found;
        Poco::File(syncPath() + "/My Files").list(found);
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] {
        return local("b.txt") == "bravo" && remote("mine.txt") == "mine" && remote("mine2.txt") == "mine too" &&
               names().size() == 6;
    }));
    // As the lines say: a.txt, as the first data folder's sync downloaded it,
    // is kept without a download; the new b.txt and the edited file are fetched.
    EXPECT_EQ(2, server->requestCount("/core/downloadfile") - downloadsBefore);
    // The file edited meanwhile meets a server version it has no record of:
    // the edit stays, the server's version lies beside it, and the edit goes
    // up once that copy is removed, as the README says.
    std::vector<std::string> found = names();
    ASSERT_EQ(6u, found.size());
    // "(" sorts before ".": the copy comes right before its file.
    const std::string copy = found[2];
    EXPECT_EQ(0u, copy.find("edited(Conflict_")) << copy;
    found.erase(found.begin() + 2);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt", "edited.txt", "mine.txt", "mine2.txt"}), found);
    EXPECT_EQ("as synced", local(copy));
    EXPECT_EQ("edited while refused", local("edited.txt"));
    Poco::File(syncPath() + "/My Files/" + copy).remove();
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return remote("edited.txt") == "edited while refused"; }));
    again.signal(SIGTERM);
    EXPECT_EQ(0, again.exitCode(std::chrono::seconds(60)));
    EXPECT_EQ("alpha", local("a.txt"));
    EXPECT_EQ(0, duplicateRecords());
    for (const std::string& log : {dataPath() + "/syncclient.log", dataPath() + ".old/syncclient.log"})
        EXPECT_EQ(std::string::npos, readFile(log).find(newPassword)) << log;
}

// The server stopped before the start and started later, then the password
// changed on the server and back: each trouble is one line with the next try,
// and each end of one a line too. The poll is a second here, so that the
// tries come within seconds; the pauses under the default poll are driven by
// an injected clock in the sync loop's tests.
TEST_F(ConsoleSyncTest, AServerAwayAndARefusedLoginArePrintedOnceEachAndSoIsTheirEnd)
{
    startServer();
    writeConsoleFile(VariantRow());
    VariantRow settings;
    settings["syncfrequency"] = Varmel::Data::VariantField(1);
    writeClientFile(settings);
    ASSERT_EQ("Starting Sync...", startAndStop().back());
    const std::string url = server->url();
    const std::string port = url.substr(url.rfind(':') + 1);
    server.reset();

    ChildProcess& program = run();
    ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    const std::string away = "Server not reachable: " + url + " (";
    const std::string line = program.waitForLineStartingWith(away, std::chrono::seconds(60));
    EXPECT_NE(std::string::npos, line.find("Connection refused")) << line;
    // Four polls after the failed try.
    const std::string awayRest = "); nothing is synced until it answers. Next try about ";
    EXPECT_NE(std::string::npos, line.find(awayRest)) << line;
    const std::string wait = " (in 4 seconds); a restart of the program tries at once.";
    EXPECT_EQ(line.size() - wait.size(), line.rfind(wait)) << line;

    seed("a.txt", "alpha");
    server.reset(new StandaloneServer(temp / "server", {std::string(USER) + ":" + PASSWORD}, {"--port", port}));
    ASSERT_EQ(url, server->url());
    const std::string back = "Logged in to the server at " + url + " again; syncing resumes.";
    EXPECT_TRUE(program.waitForLine(back, std::chrono::seconds(120)));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return local("a.txt") == "alpha"; }));

    ASSERT_TRUE(server->admin("account", {{"name", USER}, {"password", "changed pw"}}));
    const std::string refused = program.waitForLineStartingWith("Login refused: ", std::chrono::seconds(120));
    EXPECT_NE(std::string::npos, refused.find(" (in 20 seconds); a restart of the program tries at once. ")) << refused;
    ASSERT_TRUE(server->admin("account", {{"name", USER}, {"password", PASSWORD}}));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] {
        const std::vector<std::string> lines = program.linesSoFar();
        return std::count(lines.begin(), lines.end(), back) == 2;
    }));

    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    // Each said once, however many tries there were.
    std::vector<std::string> lines = program.lines();
    auto starting = [&](const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    };
    EXPECT_EQ(1, starting(away));
    EXPECT_EQ(1, starting("Login refused: "));
    EXPECT_EQ(2, starting(back));
}

// A password written into the server address: the server goes away and
// comes back, and neither the terminal, the log (at trace level, with every
// request) nor the activity log shows it; they name the address without it.
TEST_F(ConsoleSyncTest, APasswordInTheServerAddressReachesNoLine)
{
    startServer();
    const std::string url = server->url();
    const std::string port = url.substr(url.rfind(':') + 1);
    VariantRow console;
    console["url"] = Varmel::Data::VariantField("http://alice:S3cret@" + url.substr(std::string("http://").size()));
    writeConsoleFile(console);
    VariantRow settings;
    settings["syncfrequency"] = Varmel::Data::VariantField(1);
    writeClientFile(settings);
    std::vector<std::string> lines = startAndStop();
    ASSERT_EQ("Starting Sync...", lines.back());
    server.reset();

    ChildProcess& program = run();
    ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    EXPECT_FALSE(program.waitForLineStartingWith("Server not reachable: " + url + " (", std::chrono::seconds(60)).empty());
    server.reset(new StandaloneServer(temp / "server", {std::string(USER) + ":" + PASSWORD}, {"--port", port}));
    EXPECT_TRUE(program.waitForLine("Logged in to the server at " + url + " again; syncing resumes.",
                                    std::chrono::seconds(120)));
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    const std::vector<std::string> second = program.lines();
    lines.insert(lines.end(), second.begin(), second.end());
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("S3cret")) << line;

    const std::string log = readFile(dataPath() + "/syncclient.log");
    EXPECT_EQ(std::string::npos, log.find("S3cret"));
    EXPECT_EQ(std::string::npos, log.find("alice"));
    EXPECT_NE(std::string::npos, log.find("Server not reachable: " + url + " ("));
    wxSQLite3Database db;
    db.Open(dataPath() + "/syncclient.db");
    wxSQLite3ResultSet rs = db.ExecuteQuery("select MESSAGE || ' ' || FULLPATH || ' ' || FRIENDLY from ACTIVITY;");
    while (rs.NextRow())
        EXPECT_EQ(std::string::npos, rs.GetAsString(0).find("S3cret")) << rs.GetAsString(0);
    rs.Finalize();
    db.Close();
}

// A password written into the server address is not stored: the address is
// kept without its user part, which no request uses, and later starts log in
// as before. A data folder that keeps the address as it was written (as
// earlier versions stored it) starts and logs in as well.
TEST_F(ConsoleSyncTest, APasswordInTheServerAddressIsNotStoredAndAnAddressStoredWithOneStillLogsIn)
{
    seed("a.txt", "alpha");
    startServer();
    const std::string url = server->url();
    const std::string withUser = "http://ann:newpw@" + url.substr(std::string("http://").size());
    VariantRow console;
    console["url"] = Varmel::Data::VariantField(withUser);
    writeConsoleFile(console);
    auto storedUrl = [&](const std::string& replacement) {
        wxSQLite3Database db;
        db.Open(dataPath() + "/syncclient.db");
        if (!replacement.empty())
            db.ExecuteUpdate("update CONFIG set VALUE='" + replacement + "' where KEY='config' and NAME='url';");
        wxSQLite3ResultSet rs = db.ExecuteQuery("select VALUE from CONFIG where KEY='config' and NAME='url';");
        const std::string value = rs.NextRow() ? rs.GetAsString(0) : std::string("<none>");
        rs.Finalize();
        db.Close();
        return value;
    };
    // Each start: a file made locally while the program was stopped goes up,
    // which takes a login; no line names the password or asks to move the
    // data folder aside.
    auto startsAndLogsIn = [&](const std::string& name) {
        writeFile(syncPath() + "/My Files/" + name, name);
        ChildProcess& program = run();
        EXPECT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return remote(name) == name; })) << name;
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
        for (const std::string& line : program.lines())
        {
            EXPECT_EQ(std::string::npos, line.find("newpw")) << line;
            EXPECT_NE(0u, line.find("Warning: ")) << line;
        }
    };

    startsAndLogsIn("first.txt");
    EXPECT_EQ("alpha", local("a.txt"));
    EXPECT_EQ(url, storedUrl(""));
    EXPECT_EQ(std::string::npos, readFile(dataPath() + "/syncclient.db").find("newpw"));
    startsAndLogsIn("second.txt");

    EXPECT_EQ(withUser, storedUrl(withUser));
    startsAndLogsIn("third.txt");
    EXPECT_EQ(std::string::npos, readFile(dataPath() + "/syncclient.log").find("newpw"));
}

// Selective sync naming what the server does not have: each such entry is
// named once, the others sync; a list of which no entry is a folder of the
// server says that nothing is synced, and the program does not ask the
// server again every few seconds.
TEST_F(ConsoleSyncTest, ASelectiveSyncEntryTheServerDoesNotHaveIsNamedOnceAndTheOthersSync)
{
    seed("Docs/b.txt", "bravo");
    seed("Photos/p.txt", "papa");
    startServer();
    const std::string own = std::string("/") + USER;
    auto named = [&](const std::string& entry, const std::string& meant) {
        return "Selective sync: " + entry + " in limitfolders is not a folder on the server, left out" +
               (meant.empty() ? std::string()
                              : " (a server path begins with \"/\" and the account's folder, such as " + meant + ")") +
               ".";
    };

    VariantRow row;
    row["limitfolders"] = Varmel::Data::VariantField(own + "/Docs|Photos");
    writeConsoleFile(row);
    ChildProcess& program = run();
    EXPECT_TRUE(program.waitForLine(named("Photos", own + "/Photos"), std::chrono::seconds(60)));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return local("Docs/b.txt") == "bravo"; }));
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    std::vector<std::string> lines = program.lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), named("Photos", own + "/Photos")));
    EXPECT_EQ("<missing>", local("Photos/p.txt"));

    auto asked = [this] { return requestsTo("/app/sync/getsyncfolderstatusset"); };
    const int askedBefore = asked();
    row["limitfolders"] = Varmel::Data::VariantField("Docs|" + own + "/Nope");
    writeConsoleFile(row);
    ChildProcess& none = run();
    const std::string nothing = none.waitForLineStartingWith("Selective sync: nothing is synced, as no entry of "
                                                             "limitfolders (Docs|" + own + "/Nope) names a folder on "
                                                             "the server; mend the list in syncconconfig.xml and "
                                                             "restart. Next try about ",
                                                             std::chrono::seconds(60));
    EXPECT_NE(std::string::npos, nothing.find(" (in 8 minutes); a restart of the program tries at once.")) << nothing;
    // Long enough for a few tries every 5 s; the next one comes in 8 minutes.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    none.signal(SIGTERM);
    EXPECT_EQ(0, none.exitCode(std::chrono::seconds(60)));
    lines = none.lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), named("Docs", own + "/Docs")));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), named(own + "/Nope", "")));
    EXPECT_EQ(1, asked() - askedBefore);
}

// The way the README gives to move both folders: move them by hand, name the
// new places in syncclientconfig.xml, start again; nothing is fetched twice.
TEST_F(ConsoleSyncTest, FoldersMovedByHandAndNamedInTheClientFileAreTakenUpWithoutASecondDownload)
{
    {
        ChildProcess& program = runWithATreeSyncedDown();
        ASSERT_FALSE(HasFailure());
        program.signal(SIGTERM);
        ASSERT_EQ(0, program.exitCode(std::chrono::seconds(60)));
    }
    const int downloads = server->requestCount("/core/downloadfile");
    EXPECT_EQ(2, downloads);

    const std::string moved = temp / "disk";
    Poco::File(moved).createDirectories();
    Poco::File(syncPath()).renameTo(moved + "/Quellstor");
    Poco::File(dataPath()).renameTo(moved + "/client");
    VariantRow client;
    ASSERT_TRUE(client.read(home + "/syncclientconfig.xml"));
    client["syncfolderlocation"] = Varmel::Data::VariantField(moved + "/Quellstor");
    client["syncclientlocation"] = Varmel::Data::VariantField(moved + "/client");
    writeClientFile(client);
    writeFile(moved + "/Quellstor/My Files/mine.txt", "written while stopped");
    ASSERT_TRUE(server->admin("putfile", {{"account", USER}, {"path", "/demo/c.txt"}, {"content", "charlie"}}));

    ChildProcess& again = run();
    ASSERT_TRUE(again.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] {
        return readFile(moved + "/Quellstor/My Files/c.txt") == "charlie" &&
               remote("mine.txt") == "written while stopped";
    }));
    again.signal(SIGTERM);
    EXPECT_EQ(0, again.exitCode(std::chrono::seconds(60)));
    for (const std::string& line : again.lines())
        EXPECT_NE("Sync Setup Complete...", line) << "the stored account went with the data folder";
    EXPECT_EQ(downloads + 1, server->requestCount("/core/downloadfile")) << "only the new file";
    EXPECT_EQ("alpha", readFile(moved + "/Quellstor/My Files/a.txt"));
    EXPECT_EQ("bravo", readFile(moved + "/Quellstor/My Files/Docs/b.txt"));
    EXPECT_FALSE(Poco::File(syncPath()).exists());
    EXPECT_FALSE(Poco::File(dataPath()).exists());
}

TEST_F(ConsoleSyncTest, AMassDeletionWaitsForApprovalWhileOtherChangesGoUp)
{
    const int files = 60;
    for (int i = 0; i < files; ++i)
        seed("Docs/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    startServer();
    writeConsoleFile(VariantRow());
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] {
            for (int i = 0; i < files; ++i)
                if (local("Docs/f" + std::to_string(i) + ".txt") != "x" + std::to_string(i))
                    return false;
            return true;
        }));
        // Taken in as synced, not only in place: a file removed while its
        // first pass still places the rest is no removal of a synced file.
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return syncedFiles() == files; }));

        // 7 of 60 files deleted and one edited: above the default 10 %.
        for (int i = 0; i < 7; ++i)
            Poco::File(syncPath() + "/My Files/Docs/f" + std::to_string(i) + ".txt").remove();
        writeFile(syncPath() + "/My Files/Docs/f30.txt", "edited here");
        writeFile(syncPath() + "/My Files/Docs/new.txt", "new here");
        const std::string line = "Delete approval needed: 7 deleted or emptied items wait for approval and are not "
                                 "sent to the server; other changes are. To send them, set \"skipdeleteapproval\" "
                                 "to 1 (type bool) in syncclientconfig.xml and restart; to keep the files, put them "
                                 "back into the sync folder.";
        EXPECT_TRUE(program.waitForLine(line, std::chrono::seconds(120)));
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] {
            return remote("Docs/new.txt") == "new here" && remote("Docs/f30.txt") == "edited here";
        }));
        EXPECT_EQ("x0", remote("Docs/f0.txt"));
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
        int announced = 0;
        for (const std::string& printed : program.lines())
            announced += printed == line;
        EXPECT_EQ(1, announced) << "once per request";
    }

    // The way the line names: the deletions reach the server after a restart.
    VariantRow client;
    client.read(home + "/syncclientconfig.xml");
    client["skipdeleteapproval"] = Varmel::Data::VariantField(true);
    writeClientFile(client);
    ChildProcess& again = run();
    ASSERT_TRUE(again.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] {
        for (int i = 0; i < 7; ++i)
            if (remote("Docs/f" + std::to_string(i) + ".txt") != "<missing>")
                return false;
        return true;
    }));
    EXPECT_EQ("x7", remote("Docs/f7.txt"));
    again.signal(SIGTERM);
    EXPECT_EQ(0, again.exitCode(std::chrono::seconds(60)));
}

// A disk that fills up under the data and sync folders costs only what it
// touches: while nothing can be written, downloads fail and leave no partial
// file, log lines are dropped, and the program keeps running; once there is
// room again it catches up, and its log says how many lines were lost.
TEST_F(ConsoleSyncTest, AFullDiskCostsOnlyWhatItTouchesAndTheProgramCatchesUpOnceSpaceIsBack)
{
    const int files = 4;
    const auto content = [](int i) { return std::string(300000 + i, static_cast<char>('a' + i)); };
    for (int i = 0; i < files; ++i)
        seed("big" + std::to_string(i) + ".bin", content(i));
    startServer();
    // Downloads answer slowly, so that the disk is full before the first one
    // is written.
    server->admin("fault", {{"path", "/core/downloadfile"}, {"kind", "delay"}, {"delayms", "300"}, {"times", "-1"}});
    writeConsoleFile(VariantRow());
    // A short poll keeps the wait for the retry to seconds; the retry under
    // the default poll is driven by an injected clock in the sync loop's tests.
    VariantRow settings;
    settings["syncfrequency"] = Varmel::Data::VariantField(5);
    writeClientFile(settings);
    {
        IgnoreFileSizeSignal ignored;
        run();
    }
    ChildProcess& program = *console;
    ASSERT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
    ASSERT_TRUE(FullDisk::fill(program.pid()));

    // Every file is asked for while the disk is full; a local change wakes
    // the program meanwhile (a scan, an upload to record).
    ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return downloadRequests() >= files; }));
    writeFile(syncPath() + "/My Files/mine.txt", "written while the disk was full");
    std::this_thread::sleep_for(std::chrono::seconds(15));
    EXPECT_TRUE(program.running());
    EXPECT_EQ(0, cachedFiles());
    for (int i = 0; i < files; ++i)
        EXPECT_EQ("<missing>", local("big" + std::to_string(i) + ".bin"));

    // A failed download is tried again after the poll interval.
    ASSERT_TRUE(FullDisk::free(program.pid()));
    server->admin("clearfaults", {});
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] {
        for (int i = 0; i < files; ++i)
            if (local("big" + std::to_string(i) + ".bin") != content(i))
                return false;
        return remote("mine.txt") == "written while the disk was full";
    }));
    EXPECT_TRUE(program.running());
    EXPECT_NE(std::string::npos, readFile(dataPath() + "/syncclient.log").find("log lines could not be written"));
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
}

} // namespace
} // namespace FerryTest

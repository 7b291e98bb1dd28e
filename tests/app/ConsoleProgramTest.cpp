// The console program end to end: "ferrylink" as a child process against the
// standalone test server, with HOME in a temporary folder.
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>

#include "app/ClientConfig.h"
#include "app/ConsoleFixture.h"
#include "app/RowFields.h"
#include "core/Util.h"
#include "offline/FOOfflineDB.h"
#include "server/TestCertificates.h"
#include "store/FSSyncDB.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

// Handed to the waits on child processes, such as exitCode and waitForLine, so that a program that
// hangs fails the test instead of blocking the run.
const auto MINUTE = std::chrono::seconds(60);

// Returns only the permission bits: a folder with st_mode 040700 gives 0700, since the mask drops
// the file type. A path that stat cannot read gives -1, which no mode can equal, so a missing file
// fails the comparison instead of passing unnoticed.
int modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Adds to the console fixture a look into the settings the program stored, so that tests can
// compare what was printed with what was kept on disk.
class ConsoleProgramTest : public ConsoleFixture
{
protected:
    // Opens the program's databases after it has ended.
    std::string stored(const std::string& name)
    {
        // A new database object for each call, closed again on return, so that every call sees the
        // file as the latest start left it and the next start does not find it held open by the
        // test.
        Varmel::Sync::FSSyncDB db;
        db.openDB(dataPath() + "/syncclient.db", "");
        // The default is a text no setting is expected to hold, which tells an entry that does not
        // exist from one that is stored empty.
        return db.getConfigValue("config", name, "<none>");
    }
};

TEST_F(ConsoleProgramTest, AFirstStartLogsInAndStoresTheAccountInPrivateFiles)
{
    startServer();
    // The account is given in capitals, while the profile is compared with USER below: the stored
    // name must not depend on how the file spells it.
    writeConsoleFile(fields({{"account", text("DEMO")}}));
    const std::vector<std::string> lines = startAndStop();
    // Fatal, because the next lines index into the list. It is a minimum and not an exact count,
    // as other lines may stand between the setup and the start of the sync.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("Ferry Link Client v21.1.1.5892", lines[0]);
    EXPECT_EQ("Sync Setup Complete...", lines[1]);
    EXPECT_EQ("Starting Sync...", lines.back());

    EXPECT_EQ(USER, stored("profile"));
    EXPECT_EQ(server->url(), stored("url"));
    EXPECT_EQ("VARMEL_CLOUD", stored("os"));
    EXPECT_EQ("0", stored("disablesync"));
    EXPECT_NE("", stored("ENC"));
    // Getting the default back means that there is no entry named "password" at all, not just an
    // empty one.
    EXPECT_EQ("<none>", stored("password"));

    Varmel::Sync::ClientConfig client;
    // The test has not written this file, so reading it proves that the program created it at its
    // first start.
    ASSERT_TRUE(client.read(home + "/syncclientconfig.xml"));
    // Exactly two fields: the new file names the two folder settings checked next and nothing
    // else.
    EXPECT_EQ(2u, client.row().getNumFields());
    EXPECT_EQ("DEFAULT", client.stringOr("syncclientlocation", ""));
    EXPECT_EQ("DEFAULT", client.stringOr("syncfolderlocation", ""));

    EXPECT_EQ(0700, modeOf(home + "/QuellstorSyncData"));
    EXPECT_EQ(0700, modeOf(dataPath()));
    EXPECT_EQ(0700, modeOf(syncPath()));
    // The modes are checked file by file because a private folder alone would not show how each
    // file was created. A file that is absent shows up as -1, with its name in the message.
    for (const char* file : {"syncclient.db", "offline.db", "syncclient.log"})
        EXPECT_EQ(0600, modeOf(dataPath() + "/" + file)) << file;
    const std::string log = temp.read("home/QuellstorSyncData/client/syncclient.log");
    // The log must hold neither the password itself nor its SHA-1 hash, so both texts are searched
    // for.
    EXPECT_EQ(std::string::npos, log.find(PASSWORD));
    EXPECT_EQ(std::string::npos, log.find(Varmel::Util::getSHA1Hash(PASSWORD)));
}

TEST_F(ConsoleProgramTest, ASecondStartUsesTheStoredAccountWhateverTheFileSays)
{
    startServer();
    writeConsoleFile(VariantRow());
    startAndStop();
    // Taken before the second start as the value to compare with afterwards.
    const std::string encrypted = stored("ENC");

    // Either value would end a first start with exit code 1, as the "no server" and "refused
    // login" rows further down show. A second start that succeeds has therefore used neither.
    writeConsoleFile(fields({{"url", text("http://127.0.0.1:1")}, {"password", text("wrong")}}));
    std::vector<std::string> lines = startAndStop();
    // An exact count: the banner, the warning and the start of the sync. A "Sync Setup
    // Complete..." line would make four and mean that the account had been set up again.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Ferry Link Client v21.1.1.5892", lines[0]);
    // Said once, at the start (ConsoleMessagesTest has the whole line).
    EXPECT_EQ(0u, lines[1].find("Warning: syncconconfig.xml: its url and password differ from the account stored at "
                                "the first start, which stays in use: \"demo\" at " +
                                server->url() + ". "))
        << lines[1];
    EXPECT_EQ("Starting Sync...", lines[2]);
    // The same value as before, so the differing password in the file has not replaced the stored
    // one.
    EXPECT_EQ(encrypted, stored("ENC"));

    // Not even the account keys are needed any more.
    writeConsoleFile(VariantRow(), false);
    lines = startAndStop();
    EXPECT_EQ("Starting Sync...", lines.back());
}

TEST_F(ConsoleProgramTest, AnEmailAccountIsSentInLowerCaseAndTheServersProfileIsStored)
{
    // The server gets the address in lower case only, while the console file below writes it with
    // capitals.
    startServer({"ann@example.com:ann pw"});
    writeConsoleFile(fields({{"account", text("Ann@Example.COM")}, {"password", text("ann pw")}}));
    // The status answer is replaced with a fixed one, so that the profile name comes from the
    // test. As "ann-profile" differs from the address, the check at the end can tell which of the
    // two was stored.
    server->admin("fault", {{"path", "/core/getsystemstatus"},
                            {"kind", "status"},
                            {"status", "200"},
                            {"body", "<statuses><status><OS>VARMEL_CLOUD</OS>"
                                     "<currentprofile>ann-profile</currentprofile></status></statuses>"}});
    const std::vector<std::string> lines = startAndStop();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ("Sync Setup Complete...", lines[1]);
    EXPECT_EQ("ann-profile", stored("profile"));
}

TEST_F(ConsoleProgramTest, ANetworkFolderNameThatIsNoSingleFolderIsNotStored)
{
    startServer();
    writeConsoleFile(VariantRow());
    // Both names would lead out of the sync folder if they were joined to a path: "../.." climbs
    // two levels and "/etc" is absolute.
    server->admin("fault", {{"path", "/core/getsystemstatus"},
                            {"kind", "status"},
                            {"status", "200"},
                            {"times", "-1"},
                            {"body", "<statuses><status><OS>VARMEL_CLOUD</OS><rmclevel>1</rmclevel>"
                                     "<networkfoldername>../..</networkfoldername>"
                                     "<teamfoldername>/etc</teamfoldername></status></statuses>"}});
    const std::vector<std::string> lines = startAndStop();
    ASSERT_GE(lines.size(), 2u);
    // A folder name that is refused does not fail the login; the start goes on with the name
    // checked next.
    EXPECT_EQ("Sync Setup Complete...", lines[1]);
    EXPECT_EQ("Network Folders", stored("networkfoldername"));
    EXPECT_NE("/etc", stored("teamfoldername"));
}

// One table drives every failure: each row breaks one thing, and the loop below starts the program
// and compares its output, its exit code and what it left on disk. A new failure needs only a new
// row.
TEST_F(ConsoleProgramTest, EveryFailureEndsWithOneLineAndExitCode1)
{
    startServer({"ann@example.com:ann pw"});
    // A plain file that the last rows use as a parent folder. Nothing can be created below a file,
    // whatever rights the test runs with, so those rows fail for root too.
    temp.write("a-file", "x");
    const std::string aFile = temp / "a-file";
    const std::string statusWithoutProfile = "<statuses><status><OS>VARMEL_CLOUD</OS></status></statuses>";
    const std::string consoleFile = binDir + "/syncconconfig.xml";
    const std::string hostAndPort = server->url().substr(std::string("http://").size());
    // Starts with a space because the row puts the entry's name and its field count in front:
    // "offline_folder_1 has 5 fields separated by ...".
    const std::string fieldsNeeded =
        " fields separated by \"|\"; it needs 6: local folder|server folder|sync type|schedule|recurse|delete on server";
    // 200,000 nested elements (1.4 MB), which the settings-file parser would
    // descend into until the stack ran out.
    std::string deep = "<variantrow>";
    // The elements are never closed, so the text is malformed at its end as well. The expected
    // message still names the depth, which means that the nesting has to be noticed before the end
    // is reached.
    for (int i = 0; i < 200000; ++i)
        deep += "<rowentry>";
    const std::string tooDeep = "its elements nest more than 100 levels deep, deeper than any settings file";
    // The lambdas capture the test's local variables by reference. That holds because the table is
    // used only inside this test, while those variables still exist.
    const struct Row
    {
        const char* name;
        std::function<void()> setUp;
        // Compared as a prefix, so a row may leave out the part of the message that varies, such
        // as a line number or the reason for a failed connection.
        std::string line;
        // A second line that names the cause where the first cannot (empty: none).
        std::string cause;
        // Whether the account was stored before the failure (then the folders stay).
        bool stored;
    } rows[] = {
        {"no console file", [&] { Poco::File(consoleFile).remove(); }, "Error: Failed to read syncconconfig.xml ",
         "It is read from the program's own folder: " + consoleFile + " (there is no such file)", false},
        {"unparsable console file", [&] { std::ofstream(consoleFile) << "<variantrow><rowentry>"; },
         "Error: Failed to read syncconconfig.xml ",
         "It is read from the program's own folder: " + consoleFile + " (line 1, column ", false},
        {"unparsable client file",
         [&] {
             writeConsoleFile(VariantRow());
             // The second line stops in the middle of a tag. The expected text ends at "line " and
             // leaves the position open, as it depends on where the parser gives up.
             std::ofstream(home + "/syncclientconfig.xml") << "<variantrow>\n<rowentry name=\"loglevel\"\n";
         },
         "Error: Failed to read " + home + "/syncclientconfig.xml: line ", "", false},
        {"console file nested too deep", [&] { std::ofstream(consoleFile) << deep; },
         "Error: Failed to read syncconconfig.xml ",
         "It is read from the program's own folder: " + consoleFile + " (" + tooDeep + ")", false},
        {"client file nested too deep",
         [&] {
             writeConsoleFile(VariantRow());
             // The same nested text as in the row above, now in the client file: both settings
             // files need the depth limit, but they report it in different words.
             std::ofstream(home + "/syncclientconfig.xml") << deep;
         },
         "Error: Failed to read " + home + "/syncclientconfig.xml: " + tooDeep + "; it was left as it is, mend or "
                                                                                "remove it",
         "", false},
        {"no url", [&] { writeConsoleFile(fields({{"url", text("")}})); },
         "Error: Missing or invalid entry in syncconconfig.xml : url", "", false},
        {"account not a text", [&] { writeConsoleFile(fields({{"account", VariantField(7)}})); },
         "Error: Missing or invalid entry in syncconconfig.xml : account", "", false},
        {"no password",
         [&] {
             // Written directly, because writeConsoleFile fills in the account keys that a test
             // does not give. Url and account are valid here, so the password is the only key
             // missing.
             VariantRow row = fields({{"url", text(server->url())}, {"account", text(USER)}});
             ASSERT_TRUE(row.write(consoleFile));
         },
         "Error: Missing or invalid entry in syncconconfig.xml : password", "", false},
        // The server answered: the connection worked, the login did not.
        {"refused login", [&] { writeConsoleFile(fields({{"password", text("wrong")}})); },
         "Failed to log in to Quellstor Server. Invalid username or password", "", false},
        {"second factor",
         [&] {
             writeConsoleFile(VariantRow());
             // Answers the login request with result 3, which the program must report as a request
             // for a second factor and not as a wrong password.
             server->admin("fault", {{"path", "/core/loginguest"},
                                     {"kind", "status"},
                                     {"status", "200"},
                                     {"body", "<commands><command><type>command</type><result>3</result>"
                                              "<message>token-1</message></command></commands>"}});
         },
         "Failed to log in to Quellstor Server. ",
         "The account asks for a second factor (two-step verification), which this program cannot give", false},
        {"no server", [&] { writeConsoleFile(fields({{"url", text("http://127.0.0.1:1")}})); },
         "Failed to connect to Quellstor Server. ", "", false},
        {"url without its scheme", [&] { writeConsoleFile(fields({{"url", text(hostAndPort)}})); },
         "Failed to connect to Quellstor Server. ",
         "The url \"" + hostAndPort + "\" in syncconconfig.xml has no scheme; write it as https://" + hostAndPort +
             " (a server with TLS) or http://" + hostAndPort + " (a plain one)",
         false},
        {"no server status",
         [&] {
             writeConsoleFile(VariantRow());
             // The login itself works; only the status request that follows it fails, so the
             // message must speak of the status and not of the login.
             server->admin("fault", {{"path", "/core/getsystemstatus"}, {"kind", "status"}, {"status", "500"}});
         },
         "Error: Failed to get server status ", "", false},
        {"another kind of server",
         [&] {
             writeConsoleFile(VariantRow());
             // This changes a value on the server instead of adding a fault, so clearing the
             // faults does not undo it. The loop sets OS back before each row.
             server->admin("status", {{"key", "OS"}, {"value", "OTHER"}});
         },
         "Failed to connect to Quellstor Server. Not a valid Cloud Server.", "", false},
        {"e-mail without a profile",
         [&] {
             writeConsoleFile(fields({{"account", text("Ann@Example.com")}, {"password", text("ann pw")}}));
             // The address and password match the account given to startServer, so the login
             // succeeds. What is missing is the profile in the status answer, without which an
             // e-mail login has no name to store.
             server->admin("fault", {{"path", "/core/getsystemstatus"},
                                     {"kind", "status"},
                                     {"status", "200"},
                                     {"body", statusWithoutProfile}});
         },
         "Error: Invalid Username Specified, Login with your email address failed! ", "", false},
        {"no sync plug-in",
         [&] {
             writeConsoleFile(VariantRow());
             server->admin("fault", {{"path", "/core/getpluginlaunchlist"}, {"kind", "refuse"}});
         },
         "Failed to connect to Quellstor Server. Verify that the sync app is installed on the server", "", false},
        {"offline count not a number",
         [&] { writeConsoleFile(fields({{"offline_folder_count", text("1")}})); },
         "Error: Missing or invalid entry in syncconconfig.xml : offline_folder_count", "", true},
        {"offline entry missing",
         [&] {
             // The count promises two entries and only the first exists, so the message must name
             // offline_folder_2. The first entry is complete, to keep it from failing earlier.
             writeConsoleFile(fields({{"offline_folder_count", VariantField(2)},
                                      {"offline_folder_1", text(temp / "o1|/demo/o1|0|manual|1|0")}}));
         },
         "ERROR: Missing Offline Folder Entry : offline_folder_2", "", true},
        {"offline entry of five fields",
         [&] {
             // Local folder, server folder, 0, manual and 1 make five fields; the last of the six,
             // delete on server, is left out.
             writeConsoleFile(fields({{"offline_folder_count", VariantField(1)},
                                      {"offline_folder_1", text(temp / "o1|/demo/o1|0|manual|1")}}));
         },
         "ERROR: BAD Number of Params with Offline Folder Entry", "offline_folder_1 has 5" + fieldsNeeded, true},
        {"offline entry not a text",
         [&] {
             // The entry exists but holds a number, which is reported as an invalid entry and not
             // as a missing one.
             writeConsoleFile(fields({{"offline_folder_count", VariantField(1)}, {"offline_folder_1", VariantField(3)}}));
         },
         "Error: Missing or invalid entry in syncconconfig.xml : offline_folder_1", "", true},
        {"data folder below a file",
         [&] {
             writeConsoleFile(VariantRow());
             writeClientFile(fields({{"syncclientlocation", text(aFile + "/data")}}));
         },
         "Error: Failed to create data directory.. Exiting Application " + aFile + "/data", "", false},
        {"sync folder below a file",
         [&] {
             writeConsoleFile(VariantRow());
             writeClientFile(fields({{"syncfolderlocation", text(aFile + "/sync")}}));
         },
         "Error: Unable to setup sync folder: " + aFile + "/sync", "", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh home for every row: each one is a first start.
        Poco::File(home).remove(true);
        Poco::File(home).createDirectories();
        // Faults and server values outlive a run of the program, so they are reset here; otherwise
        // a row could fail for the reason of the row before it.
        server->admin("clearfaults", {});
        server->admin("status", {{"key", "OS"}, {"value", "VARMEL_CLOUD"}});
        // Every row starts from a valid console file and spoils only what it is about. The first
        // row also needs the file to be there, since it removes it.
        writeConsoleFile(VariantRow());
        row.setUp();
        // Must be read after setUp and before the start: only then does it tell a client file
        // written by the row from one that the program creates.
        const bool clientFileGiven = Poco::File(home + "/syncclientconfig.xml").exists();
        ChildProcess& program = run();
        ASSERT_EQ(1, program.exitCode(MINUTE));
        // The banner, the first login's success when it got that far, the
        // line that says what failed and, where that line cannot say it, the cause.
        std::vector<std::string> lines = program.lines();
        // Without a cause there are at least the banner and the failure line; with one there are
        // three lines.
        ASSERT_GE(lines.size(), row.cause.empty() ? 2u : 3u);
        EXPECT_EQ("Ferry Link Client v21.1.1.5892", lines.front());
        if (!row.cause.empty())
        {
            EXPECT_EQ(0u, lines.back().find(row.cause)) << lines.back();
            // Taking the cause off makes the failure line the last one again, so the checks below
            // work the same for rows with and without a cause.
            lines.pop_back();
        }
        EXPECT_EQ(0u, lines.back().find(row.line)) << lines.back();
        // Looks only at what stands between the banner and the failure line. With two lines left
        // the loop does not run; with three it checks the one at index 1.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i)
            EXPECT_EQ("Sync Setup Complete...", lines[i]);
        // A start that stored nothing leaves no folder or file of its own behind.
        EXPECT_EQ(row.stored, Poco::File(home + "/QuellstorSyncData").exists());
        EXPECT_EQ(row.stored, Poco::File(syncPath()).exists());
        // The client file may exist for two reasons: the program got far enough to store the
        // account, or the row had put the file there.
        EXPECT_EQ(row.stored || clientFileGiven, Poco::File(home + "/syncclientconfig.xml").exists());
    }
}

TEST_F(ConsoleProgramTest, ADatabaseThatCannotBeOpenedEndsTheStartAndIsLeftAsItWas)
{
    startServer();
    writeConsoleFile(VariantRow());
    startAndStop();
    const std::string file = dataPath() + "/syncclient.db";
    const std::string damaged(8192, 'x');
    // The stream is a temporary that closes at the end of the statement, so the whole text is on
    // disk before the program starts.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;

    ChildProcess& program = run();
    ASSERT_EQ(1, program.exitCode(std::chrono::seconds(30)));
    const std::vector<std::string> lines = program.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Error: Failed to open the database " + file +
                  ": it is not a database or it is damaged; it was left as it is. To start afresh, move the data "
                  "folder " +
                  dataPath() + " aside: the next start logs in again with the account in syncconconfig.xml",
              lines.back());
    // Compares the whole content, so a program that repaired, emptied or recreated the database
    // would fail here.
    EXPECT_EQ(damaged, temp.read("home/QuellstorSyncData/client/syncclient.db"));
    // The folders of an earlier start stay.
    EXPECT_TRUE(Poco::File(syncPath()).exists());

    // The way out the line names: the folder moved aside, the next start logs in afresh.
    Poco::File(dataPath()).renameTo(dataPath() + ".damaged");
    const std::vector<std::string> again = startAndStop();
    // This line belongs to a first login. Its return shows that without the data folder the start
    // counts as a first one, although the rest of the home folder is still there.
    EXPECT_NE(again.end(), std::find(again.begin(), again.end(), "Sync Setup Complete..."));
    EXPECT_EQ("Starting Sync...", again.back());
    EXPECT_EQ(damaged, temp.read("home/QuellstorSyncData/client.damaged/syncclient.db"));
}

TEST_F(ConsoleProgramTest, ASettingsFileThatCannotBeParsedIsNeverOverwritten)
{
    startServer();
    writeConsoleFile(VariantRow());
    const std::string own = temp / "own-sync";
    // Gives settings that differ from the defaults, so a program that ignored the broken file and
    // went on would use the wrong folders. The last two checks look for those default folders.
    writeClientFile(fields({{"syncfolderlocation", text(own)}, {"maxthreads", VariantField(9)}}));
    const std::string file = home + "/syncclientconfig.xml";
    std::string written = temp.read("home/syncclientconfig.xml");
    // One ">" lost by a hand edit.
    const std::string::size_type close = written.find("</rowentry>");
    ASSERT_NE(std::string::npos, close);
    // "</rowentry>" has 11 characters and its ">" stands at offset 10 from the "<", so exactly
    // that character goes and the tag stays open.
    written.erase(close + 10, 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << written;

    ChildProcess& program = run();
    ASSERT_EQ(1, program.exitCode(MINUTE));
    const std::vector<std::string> lines = program.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0u, lines.back().find("Error: Failed to read " + file + ": line ")) << lines.back();
    EXPECT_NE(std::string::npos, lines.back().find(", column ")) << lines.back();
    EXPECT_EQ(written, temp.read("home/syncclientconfig.xml"));
    // Nothing started below the default folders.
    EXPECT_FALSE(Poco::File(home + "/QuellstorSyncData").exists());
    EXPECT_FALSE(Poco::File(syncPath()).exists());
}

TEST_F(ConsoleProgramTest, ASecondProgramOnTheSameDataFolderEndsAndTheFirstRunsOn)
{
    startServer();
    writeConsoleFile(VariantRow());
    ChildProcess& first = run();
    // The first program must have claimed the data folder before the second one starts; without
    // this wait either of them could win.
    ASSERT_TRUE(first.waitForLine("Starting Sync...", MINUTE));

    // Given the same HOME as the first, so both programs work out the same data folder.
    ChildProcess second(binDir + "/ferrylink", {}, binDir, {{"HOME", home}});
    ASSERT_EQ(1, second.exitCode(MINUTE));
    EXPECT_EQ((std::vector<std::string>{"Ferry Link Client v21.1.1.5892",
                                        "Error: Another Ferry Link Client is already running with the data folder " +
                                            dataPath()}),
              second.lines());
    // The refused second start must not have disturbed the first, neither its process nor its
    // database.
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(Poco::File(dataPath() + "/syncclient.db").exists());

    first.signal(SIGTERM);
    // Stopping on SIGTERM is a regular end with code 0, unlike the 1 of a failed start.
    EXPECT_EQ(0, first.exitCode(MINUTE));
    // Released with the program: the next one starts.
    EXPECT_EQ("Starting Sync...", startAndStop().back());
}

TEST_F(ConsoleProgramTest, AMessageAndABlockFromRemoteManagementArePrintedAsOneLineEach)
{
    startServer();
    writeConsoleFile(VariantRow());
    // Both commands are placed on the server before the program runs, so they are already waiting
    // when it asks for them.
    server->admin("rmc", {{"account", USER}, {"commandid", "10000"}, {"message", "Maintenance tonight"}});
    server->admin("rmc", {{"account", USER}, {"commandid", "10002"}});
    ChildProcess& program = run();
    EXPECT_TRUE(program.waitForLine("Message from your administrator: Maintenance tonight", MINUTE));
    EXPECT_TRUE(program.waitForLine("Admin has blocked this client from logging in. Login disallowed", MINUTE));
    // The program does not end by itself after the block message; it still needs the signal and
    // then exits with 0.
    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(MINUTE));
}

TEST_F(ConsoleProgramTest, AnAccountStoredBeforeAFailingOfflineEntryStaysStored)
{
    startServer();
    // "x|y" has two fields instead of six, so the start fails at the offline folder. The limit
    // folder is valid and has to be stored before that point.
    writeConsoleFile(fields({{"limitfolders", text("/demo/A")},
                             {"offline_folder_count", VariantField(1)},
                             {"offline_folder_1", text("x|y")}}));
    ChildProcess& program = run();
    ASSERT_EQ(1, program.exitCode(MINUTE));
    // The exit code is 1, yet the account and the limit path are kept: a failure in the offline
    // entries does not undo the steps before it.
    EXPECT_EQ(USER, stored("profile"));
    Varmel::Sync::FSSyncDB db;
    db.openDB(dataPath() + "/syncclient.db", "");
    std::vector<std::string> paths;
    db.getLimitPaths(paths);
    EXPECT_EQ((std::vector<std::string>{"/demo/A"}), paths);
}

TEST_F(ConsoleProgramTest, TheClientKeyIsOpenedWithThePassphraseOfTheClientFile)
{
    startServer();
    writeConsoleFile(VariantRow());
    // The key is locked with "key words". The two client files below differ only in the
    // passphrase, so the first start must fail and the second succeed.
    FerryTest::TestCertificates::writeClientCertificate(binDir + "/clientcert.pem", "key words");

    writeClientFile(fields({{"sslkeypassphrase", text("other words")}}));
    ChildProcess& program = run();
    ASSERT_EQ(1, program.exitCode(MINUTE));
    // Just the banner and the error: TLS is set up before the login, so no setup line comes in
    // between.
    ASSERT_EQ(2u, program.lines().size());
    EXPECT_EQ(0u, program.lines().back().find("Error: Failed to set up TLS: ")) << program.lines().back();

    writeClientFile(fields({{"sslkeypassphrase", text("key words")}}));
    EXPECT_EQ("Starting Sync...", startAndStop().back());
}

TEST_F(ConsoleProgramTest, SelectiveSyncAndOfflineFoldersFollowTheConsoleFileAtEveryStart)
{
    startServer();
    const std::string a = temp / "offline-a";
    const std::string b = temp / "offline-b";
    const std::string c = temp / "offline-c";
    const std::string kept = " (the pairing only; the files in both folders stay)";
    const std::string leftAlone = "Selective sync: only the folders above are synced; files at the top of My Files "
                                  "and in every other folder stay as they are, in the sync folder and on the server, "
                                  "and the log does not name them";
    // The rows run in order on one home folder, and each start is compared with what the row
    // before it left in the databases. Moving or removing a row changes what the later ones must
    // print.
    const struct
    {
        const char* name;
        VariantRow file;
        std::vector<std::string> lines; // besides the banner and "Starting Sync..."
        // "/demo/A||/demo/B|" gives two paths, as empty parts are skipped. A file without
        // limitfolders clears the stored list, which the third row expects.
        std::vector<std::string> limitPaths;
        // In stored order. In the third row folder a gets a new server folder, which is a deletion
        // and an addition, so it moves behind b. Folder b keeps its pair and changes from type 1
        // to 2 and from recurse 1 to 0, so it is updated in place. The sync type "x" of folder c
        // is stored as 0.
        std::vector<std::string> jobs; // local folder, server folder, type, schedule, recurse, delete
    } rows[] = {
        {"first",
         fields({{"limitfolders", text("/demo/A||/demo/B|")},
                 {"offline_folder_count", VariantField(2)},
                 {"offline_folder_1", text(a + "|/demo/a|0|manual|1|0")},
                 {"offline_folder_2", text(b + "|/demo/b|1|manual|1|1")}}),
         {"Sync Setup Complete...", "Using Selective Sync: /demo/A", "Using Selective Sync: /demo/B", leftAlone,
          "Adding New Offline Folder: " + a + " <--> /demo/a", "Adding New Offline Folder: " + b + " <--> /demo/b"},
         {"/demo/A", "/demo/B"},
         {a + "|/demo/a|0|manual|1|0", b + "|/demo/b|1|manual|1|1"}},
        {"same again",
         fields({{"limitfolders", text("/demo/A|/demo/B")},
                 {"offline_folder_count", VariantField(2)},
                 {"offline_folder_1", text(a + "|/demo/a|0|manual|1|0")},
                 {"offline_folder_2", text(b + "|/demo/b|1|manual|1|1")}}),
         {"Using Selective Sync: /demo/A", "Using Selective Sync: /demo/B", leftAlone},
         {"/demo/A", "/demo/B"},
         {a + "|/demo/a|0|manual|1|0", b + "|/demo/b|1|manual|1|1"}},
        {"changed",
         fields({{"offline_folder_count", VariantField(3)},
                 {"offline_folder_1", text(a + "|/demo/a2|0|manual|1|0")},
                 {"offline_folder_2", text(b + "|/demo/b|2|manual|0|1")},
                 {"offline_folder_3", text(c + "|/demo/c|x|manual|1|0")}}),
         {"Deleting Offline Folder: " + a + " <--> /demo/a" + kept,
          "Adding New Offline Folder: " + a + " <--> /demo/a2",
          "Updating Offline Folder: " + b + " <--> /demo/b", "Adding New Offline Folder: " + c + " <--> /demo/c"},
         {},
         {b + "|/demo/b|2|manual|0|1", a + "|/demo/a2|0|manual|1|0", c + "|/demo/c|0|manual|1|0"}},
        {"count zero",
         fields({{"offline_folder_count", VariantField(0)}}),
         {"Deleting Offline Folder: " + b + " <--> /demo/b" + kept,
          "Deleting Offline Folder: " + a + " <--> /demo/a2" + kept,
          "Deleting Offline Folder: " + c + " <--> /demo/c" + kept},
         {},
         {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        writeConsoleFile(row.file);
        std::vector<std::string> lines = startAndStop();
        ASSERT_GE(lines.size(), 2u);
        // Drops the banner and the last line; the assertion before it guarantees that both exist,
        // so the range cannot run backwards.
        EXPECT_EQ(row.lines, std::vector<std::string>(lines.begin() + 1, lines.end() - 1));

        Varmel::Sync::FSSyncDB syncDB;
        syncDB.openDB(dataPath() + "/syncclient.db", "");
        std::vector<std::string> paths;
        syncDB.getLimitPaths(paths);
        EXPECT_EQ(row.limitPaths, paths);
        // The switch must agree with the list: "1" while there are limit paths and "0" once the
        // list is empty, or selective sync would stay on with nothing selected.
        EXPECT_EQ(row.limitPaths.empty() ? "0" : "1", syncDB.getConfigValue("APP", "LIMITSYNC", ""));

        Varmel::Sync::FOOfflineDB offlineDB;
        offlineDB.openDB(dataPath() + "/offline.db", "");
        std::vector<Varmel::Sync::FOOfflineJobDataPtr> jobs;
        offlineDB.getAllFOJobRecord(jobs);
        std::vector<std::string> described;
        for (const auto& job : jobs)
            described.push_back(job->localLinkPath + "|" + job->remotePath + "|" + std::to_string(job->syncType) +
                                "|" + job->schedule + "|" + (job->recurse ? "1" : "0") + "|" +
                                (job->remoteDelete ? "1" : "0"));
        // Compared as a list, so the order counts as well as the content. The jobs are written in
        // the console file's own format to make a difference easy to read.
        EXPECT_EQ(row.jobs, described);
    }
}

TEST_F(ConsoleProgramTest, TheLogFileTakesTheConfiguredLevelAndLineFormat)
{
    startServer();
    writeConsoleFile(VariantRow());
    writeClientFile(fields({{"loglevel", text("debug")}}));
    startAndStop();
    const std::string file = dataPath() + "/syncclient.log";
    std::ifstream in(file);
    // The one group captures the priority letter, so a matching line splits into two parts, the
    // whole prefix and the letter, which is what the loop tests for.
    Poco::RegularExpression form("^[0-9]{2}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\[[0-9]+\\] :([A-Z]): ");
    std::set<std::string> priorities;
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
    {
        std::vector<std::string> parts;
        // A message may span lines; only line starts carry the prefix.
        if (form.split(line, parts) == 2)
            priorities.insert(parts[1]);
    }
    EXPECT_GT(lines, 10);
    EXPECT_TRUE(priorities.count("I"));
    EXPECT_TRUE(priorities.count("D"));
    EXPECT_FALSE(priorities.count("T"));
    EXPECT_NE(std::string::npos, temp.read("home/QuellstorSyncData/client/syncclient.log")
                                     .find(":I: ***********FERRY LINK CLIENT LOG STARTUP **********"));

    // "warning": not even the start-up line.
    Poco::File(file).remove();
    writeClientFile(fields({{"loglevel", text("warning")}}));
    startAndStop();
    EXPECT_EQ(std::string::npos, temp.read("home/QuellstorSyncData/client/syncclient.log").find(":I: "));
}

} // namespace
} // namespace FerryTest

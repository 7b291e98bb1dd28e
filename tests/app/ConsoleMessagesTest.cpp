// What the console program tells its user, and that each line leads
// somewhere: the command line, settings that cannot be used, a server
// certificate this machine does not trust, an https address of a plain
// server, account keys changed since the first start.
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "app/ConsoleFixture.h"
#include "app/ConsoleProgram.h"
#include "offline/FOOfflineDB.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

const auto MINUTE = std::chrono::seconds(60);

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ConsoleMessagesTest : public ConsoleFixture
{
protected:
    // The client file as written by hand: entries given as XML text.
    void writeClientXml(const std::string& entries)
    {
        writeFile(home + "/syncclientconfig.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n" + entries + "</variantrow>\n");
    }
    static std::string entry(const std::string& name, const std::string& type, const std::string& value)
    {
        return "\t<rowentry><name>" + name + "</name><type>" + type + "</type><value>" + value +
               "</value></rowentry>\n";
    }
};

TEST_F(ConsoleMessagesTest, HelpAndVersionAnswerAndAnyOtherArgumentIsRefusedWithoutTouchingAFolder)
{
    const struct
    {
        std::vector<std::string> args;
        int code;
        // Lines the answer begins with.
        std::vector<std::string> first;
    } rows[] = {
        {{"--version"}, 0, {"Ferry Link Client v21.1.1.5892"}},
        {{"--help"},
         0,
         {"Usage: ferrylink [--help | --version]",
          "Keeps a local sync folder in step with a file server until SIGINT (Ctrl-C), SIGTERM or SIGHUP (its "
          "terminal closing) stops it.",
          "It takes no other arguments and reads two files:",
          "  " + binDir + "/syncconconfig.xml  (beside the program): url, account, password, limitfolders, "
                          "offline folders"}},
        {{"-h"}, 2, {"ferrylink: unknown argument \"-h\"; it takes none besides --help and --version (see ferrylink --help)"}},
        {{"--version", "--help"},
         2,
         {"ferrylink: --help and --version are given alone, one at a time (see ferrylink --help)"}},
        // The argument that is wrong is named, not the one before it.
        {{"--help", "extra"},
         2,
         {"ferrylink: unknown argument \"extra\"; it takes none besides --help and --version (see ferrylink --help)"}},
        {{"--version", "--version", "-v"},
         2,
         {"ferrylink: unknown argument \"-v\"; it takes none besides --help and --version (see ferrylink --help)"}},
        {{"sync"}, 2, {"ferrylink: unknown argument \"sync\"; it takes none besides --help and --version (see ferrylink --help)"}},
    };
    // A console file the program would start from, were it to start.
    startServer();
    writeConsoleFile(VariantRow());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : std::string()));
        ChildProcess program(binDir + "/ferrylink", row.args, binDir, {{"HOME", home}});
        ASSERT_EQ(row.code, program.exitCode(MINUTE));
        const std::vector<std::string> lines = program.lines();
        ASSERT_GE(lines.size(), row.first.size());
        EXPECT_TRUE(std::equal(row.first.begin(), row.first.end(), lines.begin()));
        if (row.code != 0)
        {
            EXPECT_EQ(1u, lines.size());
        }
        if (row.args == std::vector<std::string>{"--help"})
        {
            EXPECT_TRUE(has(lines, "  " + home + "/syncclientconfig.xml  (the home folder, written at the first "
                                                 "start): folders, log level, proxy, tuning"));
            EXPECT_TRUE(has(lines, "Its data and its log syncclient.log are in " + dataPath() +
                                       " unless syncclientlocation names another folder."));
            EXPECT_TRUE(has(lines, "Both files' keys are described in README.md of the program's source tree."));
        }
        // Nothing was read, written or made.
        EXPECT_FALSE(Poco::File(home + "/syncclientconfig.xml").exists());
        EXPECT_FALSE(Poco::File(home + "/QuellstorSyncData").exists());
        EXPECT_FALSE(Poco::File(syncPath()).exists());
    }
}

TEST_F(ConsoleMessagesTest, ANumberOrFlagKeptAsTextIsTakenUnderAnyTypeAndAnUnusableValueIsNamed)
{
    startServer();
    writeConsoleFile(VariantRow());
    // As a user writes them after reading "type int" somewhere.
    writeClientXml(entry("deleteapprovalpct", "int", "20") + entry("checkcrc", "bool", "1") +
                   entry("checkmodtime", "string", "yes") + entry("maxthreads", "string", "8") +
                   entry("syncfrequency", "int", "600000000") +
                   entry("skipnewfolders", "bool", "true") + entry("ipcport", "int", "70000") +
                   entry("loglevel", "string", "info"));
    const std::vector<std::string> lines = startAndStop();

    const std::vector<std::string> warnings = {
        "Warning: syncclientconfig.xml: \"loglevel\" is \"info\", which is not one of fatal, critical, error, "
        "warning, notice, information, debug, trace, using its default trace",
        "Warning: syncclientconfig.xml: \"skipnewfolders\" is \"true\", which is not 1 or 0, using its default 1",
        "Warning: syncclientconfig.xml: \"syncfrequency\" is \"600000000\", which is not a whole number from 1 to "
        "86400 (seconds), using its default 120",
        "Warning: syncclientconfig.xml: \"checkmodtime\" is \"yes\", which is not 1 or 0, using its default 0",
        "Warning: syncclientconfig.xml: \"ipcport\" is \"70000\", which is not a whole number from 0 to 65535, "
        "using its default 34320",
    };
    for (const std::string& warning : warnings)
        EXPECT_TRUE(has(lines, warning)) << warning;
    int named = 0;
    for (const std::string& line : lines)
        named += line.compare(0, 9, "Warning: ") == 0;
    EXPECT_EQ(static_cast<int>(warnings.size()), named) << "the values that work are not named";
    // Named before the start, where the user looks.
    EXPECT_EQ("Starting Sync...", lines.back());

    // The locations written in at the start left the user's texts as they were.
    const std::string file = readFile(home + "/syncclientconfig.xml");
    EXPECT_NE(std::string::npos, file.find("<type>bool</type>\n\t\t<value>true</value>")) << file;
    EXPECT_NE(std::string::npos, file.find("<name>syncclientlocation</name>")) << file;

    // The values that are valid are in force, whatever type the file named.
    const std::string log = readFile(dataPath() + "/syncclient.log");
    EXPECT_NE(std::string::npos, log.find("Delete Approval Percent: 20")) << "deleteapprovalpct";
    EXPECT_NE(std::string::npos, log.find("Check CRC: 1")) << "checkcrc";
    EXPECT_NE(std::string::npos, log.find("Max Threads: 8")) << "maxthreads";
}

// What the two files hold that would not do what the user meant is named at
// the start: a misspelt key, a key of the other file, an entry without a
// value, an offline schedule the program does not know; and a selective-sync
// list says what it leaves alone.
TEST_F(ConsoleMessagesTest, KeysValuesAndSchedulesThatWouldNotDoWhatWasMeantAreNamedAtTheStart)
{
    startServer();
    const std::string work = temp / "Work";
    VariantRow console;
    console["limitfolders"] = VariantField(std::string("/demo/Docs|/demo/Photos"));
    console["syncfrequency"] = VariantField(60);
    console["offline_folder_count"] = VariantField(1);
    console["offline_folder_1"] = VariantField(work + "|/demo/Work|0|15m|1|0");
    writeConsoleFile(console);
    writeClientXml(entry("syncfrequncy", "int", "60") + "\t<rowentry><name>syncfolderlocation</name><type>string"
                                                         "</type></rowentry>\n" +
                   entry("maxthreads", "int", "3"));
    const std::vector<std::string> lines = startAndStop();

    const std::vector<std::string> warnings = {
        "Warning: syncconconfig.xml: \"syncfrequency\" is ignored here: it is a setting of syncclientconfig.xml in "
        "the home folder",
        "Warning: syncclientconfig.xml: \"syncfolderlocation\" has no value, using its default " + syncPath(),
        "Warning: syncclientconfig.xml: \"syncfrequncy\" is not a setting of this program and is ignored; did you "
        "mean \"syncfrequency\"?",
        "Warning: syncconconfig.xml: offline_folder_1 (" + work +
            " <--> /demo/Work) has the schedule \"15m\", which is not one of manual, realtime, 30m, 1h, 2h, 4h, 8h, "
            "24h or Custom Schedule =<days>@<hh:mm:ss> (days 0 Sunday to 6 Saturday separated by \",\", none or -1 "
            "for every day); it runs every 30 minutes instead",
    };
    std::vector<std::string> named;
    for (const std::string& line : lines)
        if (line.compare(0, 9, "Warning: ") == 0)
            named.push_back(line);
    EXPECT_EQ(warnings, named);
    EXPECT_TRUE(has(lines, "Selective sync: only the folders above are synced; files at the top of My Files and in "
                           "every other folder stay as they are, in the sync folder and on the server, and the log "
                           "does not name them"));
    EXPECT_EQ("Starting Sync...", lines.back());

    // The folder runs on a schedule the program knows.
    Varmel::Sync::FOOfflineDB offline;
    ASSERT_TRUE(offline.openDB(dataPath() + "/offline.db", ""));
    Varmel::Sync::FOOfflineJobDataPtr job = offline.getFOJobRecord(work);
    ASSERT_TRUE(job);
    EXPECT_EQ("30m", job->schedule);
    // The log has the lines too.
    const std::string log = readFile(dataPath() + "/syncclient.log");
    EXPECT_NE(std::string::npos, log.find("\"syncfrequncy\" is not a setting of this program")) << log;
}

TEST_F(ConsoleMessagesTest, ACertificateThisMachineDoesNotTrustNamesTheFileThatTrustsTheServersAuthority)
{
    const std::string caFile = temp / "server-ca.pem";
    std::vector<std::string> accounts{std::string(USER) + ":" + PASSWORD};
    server.reset(new StandaloneServer(temp / "server", accounts, {"--https", "--ca-file", caFile}));
    const std::string url = server->httpsUrl();
    ASSERT_EQ(0u, url.find("https://127.0.0.1:")) << url;
    VariantRow row;
    row["url"] = VariantField(url);
    writeConsoleFile(row);

    ChildProcess& program = run();
    ASSERT_EQ(1, program.exitCode(MINUTE));
    const std::vector<std::string> lines = program.lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[1].find("Failed to connect to Quellstor Server. ")) << lines[1];
    EXPECT_EQ("The server's certificate is not one this machine trusts. If the server's own authority signed it, "
              "put that authority's certificate (PEM) at " +
                  binDir + "/clientca.pem, beside the program, and start again",
              lines[2]);

    // The way the line names.
    Poco::File(caFile).copyTo(binDir + "/clientca.pem");
    EXPECT_EQ("Starting Sync...", startAndStop().back());
}

// A password holding "/", "#" or "?" written into the server address: what
// stands before its "@" can no longer be told from the server's name, and no
// line, on the terminal or in the log, shows any of it. The start ends with
// the line that says how to write the address, and the address so written
// (the password percent-encoded) starts.
TEST_F(ConsoleMessagesTest, AnAddressWhosePasswordHidesTheServerIsRefusedWithoutShowingIt)
{
    startServer();
    const std::string hostPort = server->url().substr(std::string("http://").size());
    // A data folder that was there: the refused start leaves it, with its log.
    Poco::File(dataPath()).createDirectories();
    const std::string hint = ". Write the url without a user part: the password belongs in password; a \"/\", "
                             "\"#\" or \"?\" in a user part of the url is written %2F, %23 or %3F";
    for (const char* password : {"Pw0q/tail", "Pw0q#tail", "Pw0q?tail", "1234/tail"})
    {
        SCOPED_TRACE(password);
        VariantRow row;
        row["url"] = VariantField("http://alice:" + std::string(password) + "@" + hostPort);
        writeConsoleFile(row);
        ChildProcess& program = run();
        ASSERT_EQ(1, program.exitCode(MINUTE));
        const std::vector<std::string> lines = program.lines();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("Error: the server address in syncconconfig.xml cannot be read: an \"@\" follows a \"/\", \"#\" "
                  "or \"?\" in http://...@" +
                      hostPort + hint,
                  lines[1]);
        const std::string log = readFile(dataPath() + "/syncclient.log");
        for (const std::string& part : {std::string("alice"), std::string("Pw0q"), std::string("tail")})
        {
            for (const std::string& line : lines)
                EXPECT_EQ(std::string::npos, line.find(part)) << line;
            EXPECT_EQ(std::string::npos, log.find(part)) << part;
        }
    }
    VariantRow row;
    row["url"] = VariantField("http://alice:Pw0q%2Ftail@" + hostPort);
    writeConsoleFile(row);
    EXPECT_EQ("Starting Sync...", startAndStop().back());
}

// The account keys of the console file are read at the first start only; a
// later start names those that changed and keeps the stored account.
TEST_F(ConsoleMessagesTest, AConsoleFileThatDiffersFromTheStoredAccountIsNamedAndTheStoredOneIsUsed)
{
    startServer();
    writeConsoleFile(VariantRow());
    EXPECT_TRUE(has(startAndStop(), "Sync Setup Complete..."));

    const std::string stays = " from the account stored at the first start, which stays in use: \"demo\" at " +
                              server->url() + ". To log in with the file's values: stop the program, move its data "
                                              "folder " +
                              dataPath() + " aside";
    const std::string samePerson = std::string(" and start it again") + KEPT_FILES;
    const std::string otherPerson = " and the sync folder " + syncPath() +
                                    " too (or point syncfolderlocation in syncclientconfig.xml at a new folder), so "
                                    "that the other account does not receive its files, and start it again.";
    const std::string closed = "http://127.0.0.1:1";
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys; // the console file's account keys
        std::string warning;                                   // empty: none
    } rows[] = {
        {"the same", {{"url", server->url()}, {"account", USER}, {"password", PASSWORD}}, ""},
        {"capitals", {{"url", server->url()}, {"account", "DeMo"}, {"password", PASSWORD}}, ""},
        {"no password", {{"url", server->url()}, {"account", USER}}, ""},
        // The same server: a user part of the address is never used.
        {"a user part", {{"url", "http://ann:pw@" + server->url().substr(7)}, {"account", USER}}, ""},
        // Stored as the profile the server named for it, which it cannot be compared with.
        {"an e-mail address", {{"url", server->url()}, {"account", "Demo@Example.COM"}, {"password", PASSWORD}}, ""},
        {"password", {{"url", server->url()}, {"account", USER}, {"password", "new pw"}},
         "its password differs" + stays + samePerson},
        {"account", {{"url", server->url()}, {"account", "bob"}, {"password", PASSWORD}},
         "its account differs" + stays + otherPerson},
        {"all three", {{"url", closed}, {"account", "bob"}, {"password", "new pw"}},
         "its url, account and password differ" + stays + otherPerson},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        VariantRow file;
        for (const auto& key : row.keys)
            file[key.first] = VariantField(key.second);
        writeConsoleFile(file, false);
        std::vector<std::string> warnings;
        const std::vector<std::string> lines = startAndStop();
        for (const std::string& line : lines)
            if (line.compare(0, 9, "Warning: ") == 0)
                warnings.push_back(line);
        const std::vector<std::string> expected =
            row.warning.empty() ? std::vector<std::string>()
                                : std::vector<std::string>{"Warning: syncconconfig.xml: " + row.warning};
        EXPECT_EQ(expected, warnings);
        // The log holds the same line.
        if (!row.warning.empty())
        {
            EXPECT_NE(std::string::npos, readFile(dataPath() + "/syncclient.log").find(expected.front()));
        }
        // The stored account logged in.
        for (const std::string& line : lines)
            EXPECT_EQ(std::string::npos, line.find("Login refused")) << line;
        EXPECT_EQ("Starting Sync...", lines.back());
    }
    const std::string log = readFile(dataPath() + "/syncclient.log");
    EXPECT_EQ(std::string::npos, log.find("new pw"));
    EXPECT_EQ(std::string::npos, log.find(PASSWORD));
}

// A plain server that takes the TLS hello for the start of a request line and
// waits for its end: it accepts connections and never answers.
class SilentServer
{
public:
    SilentServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        m_thread = std::thread([this] {
            for (;;)
            {
                try
                {
                    Poco::Net::StreamSocket connection = m_socket.acceptConnection();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_closing)
                        return;
                    m_connections.push_back(connection);
                }
                catch (...)
                {
                    return;
                }
            }
        });
    }
    ~SilentServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
        }
        // Wakes the accept.
        Poco::Net::StreamSocket(m_socket.address()).close();
        m_thread.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_socket.address().port()); }

private:
    Poco::Net::ServerSocket m_socket;
    std::mutex m_mutex;
    bool m_closing = false;
    std::vector<Poco::Net::StreamSocket> m_connections;
    std::thread m_thread;
};

// An "https://" address given for a plain server ends the first start within
// seconds, whether the server answers the TLS hello with an HTTP error or
// waits for more of what it takes for a request, and names the "http://" one.
TEST_F(ConsoleMessagesTest, AnHttpsAddressOfAPlainServerFailsPromptlyAndNamesTheHttpAddress)
{
    startServer();
    SilentServer silent;
    const std::string plain = server->url().substr(std::string("http://").size());
    // The test server waits or answers by the bytes of each hello; three
    // tries meet both.
    for (const std::string& address : {silent.address(), plain, plain, plain})
    {
        SCOPED_TRACE(address);
        VariantRow row;
        row["url"] = VariantField("https://" + address);
        writeConsoleFile(row);
        ChildProcess& program = run();
        // Without a limit of its own the handshake with the silent one takes a minute.
        ASSERT_EQ(1, program.exitCode(std::chrono::seconds(40)));
        const std::vector<std::string> lines = program.lines();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(0u, lines[1].find("Failed to connect to Quellstor Server. ")) << lines[1];
        EXPECT_EQ("No TLS handshake with the server at https://" + address +
                      "; if it serves plain HTTP, write the url in syncconconfig.xml as http://" + address,
                  lines[2]);
    }

    // The address the line names.
    VariantRow row;
    row["url"] = VariantField("http://" + plain);
    writeConsoleFile(row);
    EXPECT_EQ("Starting Sync...", startAndStop().back());
}

TEST(ConsoleArgumentsTest, NoArgumentsRunTheProgram)
{
    std::ostringstream out, err;
    EXPECT_EQ(-1, Varmel::Sync::answerArguments({}, out, err));
    EXPECT_EQ("", out.str() + err.str());
}

} // namespace
} // namespace FerryTest

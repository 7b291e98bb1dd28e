// A stop of the console program (SIGTERM) ends it within seconds whatever the
// network does: against a server that never answers, in the middle of the
// first login, and in the middle of a throttled download or upload, which
// the next start then completes. Ctrl-C and a closing terminal stop it the
// same way, unless it was started to outlive its terminal.
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/ConsoleFixture.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace FerryTest {
namespace {

const auto MINUTE = std::chrono::seconds(60);
// What "within a few seconds" means here: well above the one-second pace of
// the bandwidth limiter and the start-up of a sanitizer build on a loaded
// two-core machine (10 s seen), far below the transfers' and requests' own
// minute that a stop used to wait for.
const auto PROMPTLY = std::chrono::seconds(20);

std::string bulk(std::size_t size, char seed)
{
    std::string content(size, seed);
    for (std::size_t i = 0; i < size; i += 997)
        content[i] = static_cast<char>(seed + i % 13);
    return content;
}

// Whether the process ignores the signal, as /proc tells it.
bool ignores(pid_t pid, int number)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "SigIgn:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
    return false;
}

class ConsoleStopTest : public ConsoleFixture
{
protected:
    // Stops the program and returns how long it took to end with exit code 0.
    std::chrono::steady_clock::duration stop(ChildProcess& program)
    {
        const auto asked = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.exitCode(MINUTE));
        return std::chrono::steady_clock::now() - asked;
    }
    void limitTransfers(long kibPerSecond)
    {
        VariantRow row;
        row["globalbwforupload"] = VariantField(kibPerSecond);
        row["globalbwfordownload"] = VariantField(kibPerSecond);
        writeClientFile(row);
    }
    std::string local(const std::string& relative) { return readFile(syncPath() + "/My Files/" + relative); }
    std::string remote(const std::string& relative)
    {
        return server->serverFile(USER, "/" + std::string(USER) + "/" + relative);
    }
    void seed(const std::string& relative, const std::string& content)
    {
        writeFile(temp / ("server/accounts/" + std::string(USER) + "/files/" + USER + "/" + relative), content);
    }
};

TEST_F(ConsoleStopTest, AStopEndsTheProgramPromptlyAgainstAServerThatNeverAnswers)
{
    startServer();
    writeConsoleFile(VariantRow());
    ChildProcess& program = run();
    ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
    server->freeze();
    // The sync worker polls every few seconds at first: by now a request of
    // it waits for an answer that does not come.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_LT(stop(program), PROMPTLY);
    server->thaw();
    const std::vector<std::string> lines = program.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Stopping Sync...", lines.back());
}

// Ctrl-C, a kill and a terminal that closes each stop the program in order:
// "Stopping Sync..." is its last line, the workers are stopped and the
// databases closed, and it ends with exit code 0.
TEST_F(ConsoleStopTest, EachSignalThatEndsTheProgramStopsItInOrder)
{
    startServer();
    writeConsoleFile(VariantRow());
    const std::string logFile = dataPath() + "/syncclient.log";
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
    {
        SCOPED_TRACE(::strsignal(number));
        const std::string before = readFile(logFile);
        const std::size_t logged = before == "<missing>" ? 0 : before.size();
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
        program.signal(number);
        EXPECT_EQ(0, program.exitCode(MINUTE));
        const std::vector<std::string> lines = program.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("Stopping Sync...", lines.back());
        // This run's lines of the log.
        const std::string log = readFile(logFile).substr(logged);
        EXPECT_NE(std::string::npos, log.find("FSWorker Thread exited"));
        EXPECT_NE(std::string::npos, log.find("FSRMCWorker Thread exited"));
    }
}

// Started with SIGHUP ignored, as nohup starts it, the program keeps it so
// and outlives the terminal it was started from.
TEST_F(ConsoleStopTest, AProgramStartedUnderNohupOutlivesItsTerminal)
{
    startServer();
    writeConsoleFile(VariantRow());
    console.reset(new ChildProcess("nohup", {binDir + "/ferrylink"}, binDir, {{"HOME", home}}));
    ChildProcess& program = *console;
    ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
    EXPECT_TRUE(ignores(program.pid(), SIGHUP));
    EXPECT_FALSE(ignores(program.pid(), SIGTERM));

    program.signal(SIGTERM);
    EXPECT_EQ(0, program.exitCode(MINUTE));
    const std::vector<std::string> lines = program.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Stopping Sync...", lines.back());
}

TEST_F(ConsoleStopTest, AStopDuringTheFirstLoginEndsPromptlyAndLeavesNoFolders)
{
    startServer();
    writeConsoleFile(VariantRow());
    server->admin("fault", {{"path", "/core/loginguest"}, {"kind", "delay"}, {"delayms", "120000"}});
    ChildProcess& program = run();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_LT(stop(program), PROMPTLY);
    EXPECT_EQ((std::vector<std::string>{"Ferry Link Client v21.1.1.5892", "Stopping Sync..."}), program.lines());
    EXPECT_FALSE(Poco::File(home + "/QuellstorSyncData").exists());
    EXPECT_FALSE(Poco::File(syncPath()).exists());
    EXPECT_FALSE(Poco::File(home + "/syncclientconfig.xml").exists());
}

TEST_F(ConsoleStopTest, ACutDownloadLeavesNoPartialFileAndACutUploadIsSentAgain)
{
    const std::string down = bulk(3 << 20, 'd');
    const std::string up = bulk(3 << 20, 'u');
    seed("down.bin", down);
    startServer();
    writeConsoleFile(VariantRow());
    // 3 MiB at 64 KiB/s: about 48 s each way.
    limitTransfers(64);

    // The download runs first; stopped half way, nothing of it is in the sync folder.
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
        ASSERT_TRUE(within(MINUTE, [&] {
            std::vector<std::string> names;
            if (Poco::File(dataPath() + "/.cache").exists())
                Poco::File(dataPath() + "/.cache").list(names);
            return !names.empty();
        }));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(stop(program), PROMPTLY);
        EXPECT_EQ("<missing>", local("down.bin"));
    }

    // The next start completes it; then an upload, stopped half way.
    limitTransfers(-1);
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
        ASSERT_TRUE(within(std::chrono::seconds(120), [&] { return local("down.bin") == down; }));
        EXPECT_LT(stop(program), PROMPTLY);
    }
    limitTransfers(64);
    writeFile(syncPath() + "/My Files/up.bin", up);
    {
        ChildProcess& program = run();
        ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
        ASSERT_TRUE(within(MINUTE, [&] {
            return readFile(dataPath() + "/syncclient.log").find("Upload file [" + syncPath() + "/My Files/up.bin]") !=
                   std::string::npos;
        }));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LT(stop(program), PROMPTLY);
        EXPECT_NE(up, remote("up.bin"));
    }

    // Sent again, whole, by the next start.
    limitTransfers(-1);
    ChildProcess& program = run();
    ASSERT_TRUE(program.waitForLine("Starting Sync...", MINUTE));
    EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return remote("up.bin") == up; }));
    EXPECT_LT(stop(program), PROMPTLY);
    EXPECT_EQ(down, local("down.bin"));
}

} // namespace
} // namespace FerryTest

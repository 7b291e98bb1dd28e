#pragma once
// The console program as a user runs it: a copy of "ferrylink" in a folder of
// its own beside its "syncconconfig.xml", HOME pointed at a temporary home
// folder, and the standalone test server with the account "demo".
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <Poco/File.h>

#include "app/ChildProcess.h"
#include "app/StandaloneServer.h"
#include "core/VariantRow.h"
#include "support/TempDir.h"

namespace FerryTest {

// Waits for the condition, checking it every 100 ms; false when the limit passed first.
inline bool within(std::chrono::seconds limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A whole file, or "<missing>".
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// How the lines that send the user to a new data folder say what its first
// sync does with the files already in the sync folder.
const std::string KEPT_FILES =
    " (the files in the sync folder stay; its first sync compares each file that this program downloaded and that is "
    "unchanged since by the server's checksum, without a download where the checksum tells, and downloads the other "
    "files the server also has to compare them: one with the same content stays as it is, an edited one keeps the "
    "edit and gets the server's version beside it as a conflict copy).";

// Writes a whole file, making its folder first.
inline void writeFile(const std::string& path, const std::string& content)
{
    Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class ConsoleFixture : public ::testing::Test
{
protected:
    static constexpr const char* USER = "demo";
    static constexpr const char* PASSWORD = "demo pw";

    ConsoleFixture() : binDir(scratchFolder()), home(temp / "home")
    {
        Poco::File(home).createDirectories();
        const std::string program = binDir + "/ferrylink";
        // The program reads its file beside itself, so it needs a real file
        // there: a hard link, or a copy across file systems.
        if (::link(FERRYLINK_PROGRAM, program.c_str()) != 0)
            Poco::File(FERRYLINK_PROGRAM).copyTo(program);
    }
    ~ConsoleFixture() override
    {
        console.reset();
        try
        {
            Poco::File(binDir).remove(true);
        }
        catch (...)
        {
        }
    }

    void startServer(const std::vector<std::string>& extraAccounts = {})
    {
        std::vector<std::string> accounts{std::string(USER) + ":" + PASSWORD};
        accounts.insert(accounts.end(), extraAccounts.begin(), extraAccounts.end());
        server.reset(new StandaloneServer(temp / "server", accounts));
    }

    // The console file with the account keys and the given further fields.
    void writeConsoleFile(const Varmel::Data::VariantRow& extra, bool withAccount = true)
    {
        Varmel::Data::VariantRow row = extra;
        if (withAccount)
        {
            if (!row.hasField("url"))
                row["url"] = Varmel::Data::VariantField(server->url());
            if (!row.hasField("account"))
                row["account"] = Varmel::Data::VariantField(std::string(USER));
            if (!row.hasField("password"))
                row["password"] = Varmel::Data::VariantField(std::string(PASSWORD));
        }
        ASSERT_TRUE(row.write(binDir + "/syncconconfig.xml"));
    }
    void writeClientFile(const Varmel::Data::VariantRow& row)
    {
        ASSERT_TRUE(row.write(home + "/syncclientconfig.xml"));
    }

    ChildProcess& run()
    {
        console.reset();
        // As from a terminal: a test run started under nohup or in the
        // background would hand its ignored SIGHUP or SIGINT on to the program.
        console.reset(new ChildProcess("env", {"--default-signal=HUP,INT,TERM", binDir + "/ferrylink"}, binDir,
                                       {{"HOME", home}}));
        return *console;
    }
    // Runs the program until it has started, then stops it with SIGTERM; the
    // lines it wrote before the one that says it stops.
    std::vector<std::string> startAndStop()
    {
        ChildProcess& program = run();
        EXPECT_TRUE(program.waitForLine("Starting Sync...", std::chrono::seconds(60)));
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.exitCode(std::chrono::seconds(60)));
        std::vector<std::string> lines = program.lines();
        EXPECT_FALSE(lines.empty());
        if (!lines.empty())
        {
            EXPECT_EQ("Stopping Sync...", lines.back());
            lines.pop_back();
        }
        return lines;
    }

    std::string dataPath() const { return home + "/QuellstorSyncData/client"; }
    std::string syncPath() const { return home + "/Quellstor"; }

    static std::string scratchFolder()
    {
        std::string pattern = std::string(FERRYLINK_SCRATCH) + "/run-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            throw std::runtime_error("mkdtemp failed below " FERRYLINK_SCRATCH);
        return pattern;
    }

    TempDir temp;
    std::string binDir;
    std::string home;
    std::unique_ptr<StandaloneServer> server;
    std::unique_ptr<ChildProcess> console;
};

} // namespace FerryTest

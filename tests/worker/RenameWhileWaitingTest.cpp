// A server version this client has not taken in yet waits (its folder
// refuses it, or the server does not serve it for a while), or arrives only
// after the user's change; meanwhile the user renames or moves the file or a
// folder above it. The old local copy never goes up over the newer version:
// that version is placed under the new name once it can be, or lands beside
// the local copy, and it stays on the server.
#include <ostream>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "core/SyncSettingDefaults.h"
#include "FaultyReplaceFileSystem.h"
#include "LocalToServerFixture.h"

using FerryTest::Fault;

namespace {

enum class Wait
{
    Placing,    // its folder refuses the server's version
    PlacingDue, // the same, and its next try is due when the client sees the rename
    Download,   // the server refuses to serve it
    None        // the client sees the server's version only after the user's rename
};

enum class Settings
{
    RenameLogic,    // folder renames told by inode ("usenewrenamelogic" 1)
    ProgramDefaults // the program's own settings: a rename is a removal and a new folder
};

struct Case
{
    const char* name;
    // Where the file is, and what the user renames or moves to where.
    const char* item;
    const char* from;
    const char* to;
    Wait wait;
    // The new version is placed under the new name (else it may stay or
    // come back under the old one, beside the user's copy under the new).
    bool placedUnderNewName;
    Settings settings;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name << (c.settings == Settings::RenameLogic ? " (rename logic)" : " (program defaults)");
}

class RenameWhileWaiting : public FerryTest::LocalToServerFixture, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        if (GetParam().settings == Settings::RenameLogic)
            config()["usenewrenamelogic"] = "1";
        else
            for (const auto& entry : Varmel::Defs::syncEngineDefaults())
                config()[entry.first] = entry.second;
        replaceFileSystem = &fileSystem;
        restartWorker();
        ASSERT_TRUE(pass());
    }

    void cycle()
    {
        clock.advance(5);
        scanLocal();
        pass();
        sendLocal();
    }

    // Every content of the tree, conflict copies included.
    static std::vector<std::string> contents(const FerryTest::SyncTree& tree)
    {
        std::vector<std::string> out;
        for (const auto& entry : tree.entries)
            out.push_back(entry.second.content);
        return out;
    }
    static bool holds(const std::vector<std::string>& all, const std::string& content)
    {
        return std::find(all.begin(), all.end(), content) != all.end();
    }

    FerryTest::FaultyReplaceFileSystem fileSystem;
};

} // namespace

TEST_P(RenameWhileWaiting, TheOldCopyNeverGoesUpOverTheNewerVersion)
{
    const Case& c = GetParam();
    const std::string item = c.item;
    const std::string folder = item.substr(0, item.rfind('/'));
    serverWrite(item, "synced version");
    serverWrite(folder + "/other.txt", "other");
    ASSERT_TRUE(pass());
    ASSERT_EQ("synced version", readLocal(item));

    // Another machine edits the file; this client cannot take it in yet.
    serverWrite(item, "the other machine's newer version");
    if (c.wait == Wait::Placing || c.wait == Wait::PlacingDue)
        fileSystem.refusedFolder = localPath(folder);
    else if (c.wait == Wait::Download)
    {
        Fault refused = Fault::answer("/core/downloadfile", 500, "busy").where("filename", "k.txt");
        refused.times = -1;
        server.addFault(refused);
    }
    if (c.wait != Wait::None)
        pass();
    ASSERT_EQ("synced version", readLocal(item));

    // The user makes the folder writable again and renames or moves.
    fileSystem.refusedFolder.clear();
    Poco::File(localPath(c.to).substr(0, localPath(c.to).rfind('/'))).createDirectories();
    Poco::File(localPath(c.from)).renameTo(localPath(c.to));
    if (c.wait == Wait::PlacingDue)
        clock.advance(8 * worker->syncFrequency());
    for (int poll = 0; poll < 3; ++poll)
    {
        cycle();
        EXPECT_TRUE(holds(contents(serverTree()), "the other machine's newer version")) << "poll " << poll;
    }

    // Once nothing stops it, the newer version is in the sync folder too.
    server.faults().clear();
    for (int poll = 0; poll < 3; ++poll)
    {
        clock.advance(8 * worker->syncFrequency());
        cycle();
    }
    EXPECT_TRUE(holds(contents(serverTree()), "the other machine's newer version"));
    EXPECT_TRUE(holds(contents(localTree(true)), "the other machine's newer version"));
    const std::string moved = std::string(c.to) + item.substr(std::string(c.from).size());
    if (c.placedUnderNewName)
    {
        EXPECT_EQ("the other machine's newer version", readLocal(moved));
        EXPECT_EQ("the other machine's newer version", serverRead(moved));
        expectInStep();
    }
}

namespace {

std::vector<Case> renameCases()
{
    const std::vector<Case> base = {
        {"the folder renamed", "D/k.txt", "D", "D2", Wait::Placing, true, Settings::RenameLogic},
        {"the folder renamed, a download waits", "D/k.txt", "D", "D2", Wait::Download, false,
         Settings::RenameLogic},
        {"a folder above renamed", "P/D/k.txt", "P", "P2", Wait::Placing, true, Settings::RenameLogic},
        {"the folder moved", "D/k.txt", "D", "E/D", Wait::Placing, false, Settings::RenameLogic},
        {"the file renamed", "D/k.txt", "D/k.txt", "D/k2.txt", Wait::Placing, false, Settings::RenameLogic},
        {"the file moved", "D/k.txt", "D/k.txt", "E/k.txt", Wait::Download, false, Settings::RenameLogic},
        {"the folder renamed, its next try due", "D/k.txt", "D", "D2", Wait::PlacingDue, true, Settings::RenameLogic},
        {"the folder renamed before the edit came", "D/k.txt", "D", "D2", Wait::None, true, Settings::RenameLogic},
        {"a folder above renamed before the edit came", "P/D/k.txt", "P", "P2", Wait::None, true,
         Settings::RenameLogic},
        {"the folder moved before the edit came", "D/k.txt", "D", "E/D", Wait::None, false, Settings::RenameLogic},
        {"the file renamed before the edit came", "D/k.txt", "D/k.txt", "D/k2.txt", Wait::None, false,
         Settings::RenameLogic},
    };
    std::vector<Case> all;
    for (Settings settings : {Settings::RenameLogic, Settings::ProgramDefaults})
        for (Case c : base)
        {
            c.settings = settings;
            // Without the rename logic a renamed folder is a removed one and a new one.
            c.placedUnderNewName = c.placedUnderNewName && settings == Settings::RenameLogic;
            all.push_back(c);
        }
    return all;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Cases, RenameWhileWaiting, ::testing::ValuesIn(renameCases()));

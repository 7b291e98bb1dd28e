// Server records whose names would reach outside the sync folder: each one is
// reported and left out, nothing outside the sync root is written, created or
// deleted, and the rest of the delta still arrives. A record whose way goes
// through a link in the sync folder is no hostile one: it waits, unreported,
// and nothing is written or deleted behind the link.
#include <cstdio>
#include <unistd.h>
#include <gtest/gtest.h>
#include <Poco/UUIDGenerator.h>
#include "CraftedDelta.h"
#include "SyncFixture.h"
#include "worker/ReplaceFileSystem.h"

using FerryTest::CraftedDelta;
using FerryTest::Fault;
using FerryTest::Fields;
using FerryTest::SyncTree;

namespace {

class FSWorkerHostileDelta : public FerryTest::SyncFixture
{
protected:
    // The sync root's parent, where nothing may change.
    std::string parent() const { return dir.path(); }
    std::string outside() const { return parent() + "/outside"; }

    Fields recordLike(const Fields& model, const std::string& name, const std::string& parentPath,
                      const std::string& fullPath, bool deleted)
    {
        Fields record = model;
        CraftedDelta::set(record, "id", Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
        CraftedDelta::set(record, "name", name);
        CraftedDelta::set(record, "parent", parentPath);
        CraftedDelta::set(record, "fullpath", fullPath);
        CraftedDelta::set(record, "isdeleted", deleted ? "1" : "0");
        return record;
    }
};

// What takes the place of a folder while the pass places files into it.
enum class Swap
{
    LinkOut,    // a link to a folder beside the sync root
    LinkInside, // a link to another folder of the sync folder
    File,       // a file: the folder was removed here
};

struct SwapCase
{
    const char* name;
    Swap swap;
    // The pass stores what it placed before the swap: behind a link it stays
    // synced, as a link found by a scan keeps its folder's records; a folder
    // replaced by a file was removed here, and what went with it was never
    // shown here, so the pass is not stored and places it again.
    bool stored;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// The real file system, except that right after the first file is renamed
// into place a folder is moved away and something else takes its place, as
// a local program could do while the pass runs.
class SwappingFileSystem : public Varmel::Sync::ReplaceFileSystem
{
public:
    SwappingFileSystem(const std::string& folder, Swap swap, const std::string& target)
        : m_folder(folder), m_swap(swap), m_target(target)
    {
    }

    bool rename(const std::string& from, const std::string& to, int& error) override
    {
        ++renames;
        const bool renamed = ReplaceFileSystem::rename(from, to, error);
        if (!swapped && ::rename(m_folder.c_str(), (m_folder + " moved").c_str()) == 0)
        {
            if (m_swap == Swap::File)
            {
                Poco::FileOutputStream(m_folder) << "the user's file";
                swapped = true;
            }
            else
                swapped = ::symlink(m_target.c_str(), m_folder.c_str()) == 0;
        }
        return renamed;
    }

    bool swapped = false;
    int renames = 0;

private:
    std::string m_folder;
    Swap m_swap;
    std::string m_target;
};

class FSWorkerSwappedFolder : public FSWorkerHostileDelta, public ::testing::WithParamInterface<SwapCase>
{
};

} // namespace

TEST_P(FSWorkerSwappedFolder, DuringThePassNothingIsWrittenThroughItOrTakenForSeen)
{
    const SwapCase& c = GetParam();
    Poco::File(outside()).createDirectories();
    Poco::File(localPath("Other")).createDirectories();
    const std::vector<std::string> files = {"Docs/a.txt", "Docs/b.txt", "Docs/c.txt"};
    for (const std::string& file : files)
        serverWrite(file, "content of " + file);
    // The folder exists before the pass, so that the whole pass, from the
    // first check of the records on, finds it inside.
    Poco::File(localPath("Docs")).createDirectories();
    SwappingFileSystem fileSystem(localPath("Docs"), c.swap,
                                  c.swap == Swap::LinkInside ? localPath("Other") : outside());
    replaceFileSystem = &fileSystem;
    restartWorker();

    // The files that would land behind the link are held; the one placed
    // before the swap is the only one recorded, or none when the pass is not
    // stored. The user's file where the folder was is kept (aside, as the
    // folder comes back).
    EXPECT_EQ(c.stored, pass());
    EXPECT_TRUE(fileSystem.swapped);
    EXPECT_TRUE(SyncTree::local(outside()).entries.empty()) << "written through the link";
    EXPECT_TRUE(SyncTree::local(localPath("Other")).entries.empty()) << "written through the link";
    if (c.swap == Swap::File)
    {
        int kept = 0;
        for (const auto& entry : SyncTree::local(myFiles(), true).entries)
            kept += entry.second.content == "the user's file" ? 1 : 0;
        EXPECT_EQ(1, kept);
    }
    else
        EXPECT_EQ(1, fileSystem.renames);
    int recorded = 0;
    for (const std::string& file : files)
        recorded += db->getFSSyncRecord(serverPath(file)) ? 1 : 0;
    EXPECT_EQ(c.stored ? 1 : 0, recorded);
    worker->shutdown();
    worker.reset();
    replaceFileSystem = &Varmel::Sync::ReplaceFileSystem::system();
}

INSTANTIATE_TEST_SUITE_P(Swaps, FSWorkerSwappedFolder,
                         ::testing::Values(SwapCase{"a link out of the sync folder", Swap::LinkOut, true},
                                           SwapCase{"a link to another folder of the tree", Swap::LinkInside, true},
                                           SwapCase{"a file", Swap::File, false}));

TEST_F(FSWorkerHostileDelta, NothingOutsideTheSyncRootIsTouched)
{
    // Beside the sync root: a file to delete and a folder that a link inside
    // the sync folder leads to.
    Poco::File(myFiles()).createDirectories();
    Poco::FileOutputStream(parent() + "/victim.txt") << "precious";
    Poco::File(outside()).createDirectories();
    Poco::FileOutputStream(outside() + "/keep.txt") << "precious too";
    ASSERT_EQ(0, ::symlink(outside().c_str(), localPath("link").c_str()));
    const FerryTest::SyncTree parentBefore = SyncTree::local(parent());

    serverWrite("good.txt", "the good one");
    serverWrite("Docs/also good.txt", "good too");
    const Fields model = CraftedDelta::recordOf(server, USER, serverPath("good.txt"));
    std::vector<Fields> records = {model, CraftedDelta::recordOf(server, USER, serverPath("Docs/also good.txt"))};
    struct Hostile
    {
        const char* what;
        Fields record;
    };
    const std::vector<Hostile> hostile = {
        {"dot-dot, live", recordLike(model, "victim.txt", own + "/../..", own + "/../../victim.txt", false)},
        {"dot-dot, tombstone", recordLike(model, "victim.txt", own + "/../..", own + "/../../victim.txt", true)},
        {"dot", recordLike(model, "dot.txt", own + "/.", own + "/./dot.txt", false)},
        {"dot as the name", recordLike(model, ".", own, own + "/.", false)},
        {"backslashes", recordLike(model, "..\\..\\victim.txt", own, own + "/..\\..\\victim.txt", false)},
        {"name differs from the path", recordLike(model, "../victim.txt", own, own + "/good.txt", false)},
        {"another name than the path's", recordLike(model, "other.txt", own, own + "/good.txt", false)},
        {"parent differs from the path", recordLike(model, "p.txt", own + "/../..", own + "/p.txt", false)},
        {"absolute path outside the folder", recordLike(model, "passwd", "/etc", "/etc/passwd", false)},
        {"the local parent as a path", recordLike(model, "victim.txt", parent(), parent() + "/victim.txt", true)},
    };
    const std::vector<Hostile> behindALink = {
        {"through a link, live", recordLike(model, "evil.txt", own + "/link", own + "/link/evil.txt", false)},
        {"through a link, tombstone", recordLike(model, "keep.txt", own + "/link", own + "/link/keep.txt", true)},
    };
    for (const std::vector<Hostile>* list : {&hostile, &behindALink})
        for (const Hostile& h : *list)
            records.push_back(h.record);
    server.addFault(Fault::answer("/app/sync/getsyncdelta", 200,
                                  CraftedDelta::answer(CraftedDelta::meta("", serverStatus(), records.size()),
                                                       records)));

    EXPECT_TRUE(pass());
    EXPECT_EQ("the good one", readLocal("good.txt"));
    EXPECT_EQ("good too", readLocal("Docs/also good.txt"));
    EXPECT_FALSE(localExists("dot.txt"));
    EXPECT_FALSE(localExists("p.txt"));

    // Every hostile record was reported on its own.
    int reported = 0;
    for (const std::string& message : events.texts(4))
        if (message.find("VQMX-50007-") != std::string::npos)
            ++reported;
    EXPECT_EQ(static_cast<int>(hostile.size()), reported);
    EXPECT_EQ(2, log.count("FS Server change waits, My Files/link is a link and not a folder: "));

    const FerryTest::SyncTree parentAfter = SyncTree::local(parent());
    FerryTest::SyncTree outsideBefore;
    FerryTest::SyncTree outsideAfter;
    for (const auto& entry : parentBefore.entries)
        if (entry.first.compare(0, 5, "sync/") != 0 && entry.first.compare(0, 5, "data/") != 0)
            outsideBefore.entries.insert(entry);
    for (const auto& entry : parentAfter.entries)
        if (entry.first.compare(0, 5, "sync/") != 0 && entry.first.compare(0, 5, "data/") != 0)
            outsideAfter.entries.insert(entry);
    EXPECT_TRUE(outsideBefore == outsideAfter) << outsideBefore.differences(outsideAfter);
    EXPECT_EQ("precious too", SyncTree::local(outside()).entries["keep.txt"].content);
    EXPECT_EQ(1u, SyncTree::local(outside()).entries.size());
}

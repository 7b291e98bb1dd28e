// The rule that keeps local changes from being sent over the server changes
// this client has not taken in: which change waits for which item, by whole
// names only, through renames and merge waits, and below folders that were
// links.
#include <gtest/gtest.h>
#include "store/FSSyncRecord.h"
#include "worker/WaitingChanges.h"

using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::WaitingChanges;

namespace {

const std::string OWN = "/ann@example";

enum class Change
{
    Removal,
    OtherKind, // an item of the other kind in the place of the old one
    Upload,
    Rename
};

// A change of the local change list at a path below the sync folder ("My
// Files" unless another is named).
FSSyncRecord change(const std::string& relative, Change kind, const std::string& syncFolder = OWN)
{
    const std::string::size_type slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : "/" + relative.substr(0, slash);
    const std::string local = syncFolder == OWN ? "My Files" : syncFolder.substr(1);
    FSSyncRecord record(Poco::UUID(), 1, name, syncFolder + folder, syncFolder + "/" + relative, 1, 0, "", "", "",
                        syncFolder, local + folder, local + "/" + relative);
    record.deleted = kind == Change::Removal ? 1 : 0;
    record.renamed = kind == Change::Rename ? 1 : 0;
    record.setReplacesOtherKind(kind == Change::OtherKind);
    return record;
}

} // namespace

TEST(WaitingChanges, AFolderIsAboveWhatLiesBelowItByWholeNamesOnly)
{
    const struct
    {
        const char* folder;
        const char* path;
        bool above;
    } cases[] = {
        {"R/Gone", "R/Gone", true},       {"R/Gone", "R/Gone/k.txt", true}, {"R", "R/Gone/Sub/k.txt", true},
        {"R/Go", "R/Gone/k.txt", false},  {"R/Gone", "R/Gone.txt", false},  {"R/Gone/k.txt", "R/Gone", false},
        {"R/Gone", "R/Gone2/k.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.above, WaitingChanges::hereOrAbove(c.folder, c.path)) << c.folder << " | " << c.path;

    // "Gone.txt" sorts between "Gone" and "Gone/k.txt".
    const std::set<std::string> waiting = {"R/Gone.txt", "R/Gone/k.txt", "R/Gonex"};
    EXPECT_EQ("R/Gone/k.txt", WaitingChanges::firstAtOrBelow(waiting, "R/Gone"));
    EXPECT_EQ("R/Gone.txt", WaitingChanges::firstAtOrBelow(waiting, "R/Gone.txt"));
    EXPECT_EQ("R/Gone.txt", WaitingChanges::firstAtOrBelow(waiting, "R"));
    EXPECT_EQ("", WaitingChanges::firstAtOrBelow(waiting, "R/Go"));
    EXPECT_EQ("", WaitingChanges::firstAtOrBelow(waiting, "R/Gone/k"));
}

TEST(WaitingChanges, NothingLocalIsSentOverAWaitingItem)
{
    WaitingChanges waiting;
    waiting.newSweep();
    EXPECT_TRUE(waiting.wait(OWN + "/R/Gone/k.txt"));
    EXPECT_FALSE(waiting.wait(OWN + "/R/Gone/k.txt")) << "once a sweep";
    waiting.wait(OWN + "/R/Gone.txt");
    waiting.wait(OWN + "/R/Held.txt");

    using Verdict = WaitingChanges::Verdict;
    const struct
    {
        const char* path;
        Change kind;
        Verdict::Kind verdict;
        const char* because;
    } cases[] = {
        {"R/Gone", Change::Removal, Verdict::OverWaitingItem, "/ann@example/R/Gone/k.txt"},
        {"R", Change::Removal, Verdict::OverWaitingItem, "/ann@example/R/Gone.txt"},
        {"R/Gone/k.txt", Change::Removal, Verdict::OverWaitingItem, "/ann@example/R/Gone/k.txt"},
        {"R/Gone", Change::OtherKind, Verdict::OverWaitingItem, "/ann@example/R/Gone/k.txt"},
        {"R/Held.txt", Change::Upload, Verdict::AtWaitingItem, "/ann@example/R/Held.txt"},
        {"R/Gone/k.txt", Change::Upload, Verdict::AtWaitingItem, "/ann@example/R/Gone/k.txt"},
        // A sibling whose name only starts the same way.
        {"R/Go", Change::Removal, Verdict::Send, ""},
        {"R/Gone2", Change::Removal, Verdict::Send, ""},
        {"R/Gone/other.txt", Change::Removal, Verdict::Send, ""},
        {"R/Gone/other.txt", Change::Upload, Verdict::Send, ""},
        // An upload below a waiting file is none over it, a rename takes it
        // along: one of a folder above it, and one of the waiting item itself.
        {"R/Gone", Change::Upload, Verdict::Send, ""},
        {"R/Gone", Change::Rename, Verdict::Send, ""},
        {"R/Held.txt", Change::Rename, Verdict::Send, ""},
    };
    for (const auto& c : cases)
    {
        FSSyncRecord record = change(c.path, c.kind);
        const Verdict verdict = waiting.judge(record);
        EXPECT_EQ(c.verdict, verdict.kind) << c.path << " " << static_cast<int>(c.kind);
        EXPECT_EQ(c.because, verdict.because) << c.path << " " << static_cast<int>(c.kind);
    }

    // What waited in the last sweep waits on in a new one until its folder's
    // delta is read again; then only what comes again waits.
    waiting.newSweep();
    FSSyncRecord removal = change("R/Gone", Change::Removal);
    EXPECT_EQ(Verdict::OverWaitingItem, waiting.judge(removal).kind) << "its folder was not read yet";
    FSSyncRecord uploadAtEarlier = change("R/Gone/k.txt", Change::Upload);
    EXPECT_EQ(Verdict::AtWaitingItem, waiting.judge(uploadAtEarlier).kind) << "its folder was not read yet";
    waiting.folderFetched(OWN + "/Other");
    EXPECT_EQ(Verdict::OverWaitingItem, waiting.judge(removal).kind) << "another folder was read";
    EXPECT_TRUE(waiting.wait(OWN + "/R/Held.txt")) << "once in this sweep too";
    waiting.folderFetched(OWN);
    EXPECT_EQ(Verdict::Send, waiting.judge(removal).kind);
    FSSyncRecord upload = change("R/Held.txt", Change::Upload);
    EXPECT_EQ(Verdict::AtWaitingItem, waiting.judge(upload).kind) << "it waits again in this sweep";
}

// Reading the delta of one sync folder ends the earlier waits of its own
// items only: a sync folder whose name starts with that one's ("/Team2",
// "/Team Docs") is another folder, and its items wait on until its own
// delta is read.
TEST(WaitingChanges, ReadingAFoldersDeltaEndsOnlyTheEarlierWaitsOfItsOwnItems)
{
    const struct
    {
        const char* syncFolder;
        bool read;
    } folders[] = {{"/Team", true}, {"/Team2", false}, {"/Team Docs", false}, {"/Tea", false}};
    WaitingChanges waiting;
    waiting.newSweep();
    for (const auto& folder : folders)
        waiting.wait(std::string(folder.syncFolder) + "/D/k.txt");
    waiting.newSweep();
    waiting.folderFetched("/Team");
    for (const auto& folder : folders)
    {
        SCOPED_TRACE(folder.syncFolder);
        FSSyncRecord removal = change("D", Change::Removal, folder.syncFolder);
        FSSyncRecord upload = change("D/k.txt", Change::Upload, folder.syncFolder);
        const WaitingChanges::Verdict removalVerdict = waiting.judge(removal);
        EXPECT_EQ(folder.read ? WaitingChanges::Verdict::Send : WaitingChanges::Verdict::OverWaitingItem,
                  removalVerdict.kind);
        EXPECT_EQ(folder.read ? "" : std::string(folder.syncFolder) + "/D/k.txt", removalVerdict.because);
        EXPECT_EQ(folder.read ? WaitingChanges::Verdict::Send : WaitingChanges::Verdict::AtWaitingItem,
                  waiting.judge(upload).kind);
    }
}

TEST(WaitingChanges, TheItemsOfADeltaThatCouldNotBeMergedWaitUntilItMerges)
{
    WaitingChanges waiting;
    waiting.mergeWaits(OWN, {OWN + "/M/k.txt"});
    waiting.mergeWaits(OWN + "/other", {OWN + "/other/x.txt"});
    FSSyncRecord removal = change("M", Change::Removal);
    for (int sweep = 0; sweep < 2; ++sweep)
    {
        waiting.newSweep();
        waiting.folderFetched(OWN);
        EXPECT_EQ(WaitingChanges::Verdict::OverWaitingItem, waiting.judge(removal).kind) << sweep;
    }
    // A new failure of the same folder stands for the last one.
    waiting.mergeWaits(OWN, {OWN + "/N/k.txt"});
    EXPECT_EQ(WaitingChanges::Verdict::Send, waiting.judge(removal).kind);
    FSSyncRecord otherRemoval = change("N", Change::Removal);
    EXPECT_EQ(WaitingChanges::Verdict::OverWaitingItem, waiting.judge(otherRemoval).kind);
    waiting.merged(OWN);
    EXPECT_EQ(WaitingChanges::Verdict::Send, waiting.judge(otherRemoval).kind);
    EXPECT_FALSE(waiting.empty()) << "the other folder still waits";
    waiting.merged(OWN + "/other");
    EXPECT_TRUE(waiting.empty());
}

TEST(WaitingChanges, ARenameTakesTheWaitingItemsBelowItToTheirNewName)
{
    WaitingChanges waiting;
    waiting.newSweep();
    waiting.wait(OWN + "/P/D/k.txt");
    waiting.wait(OWN + "/Px/k.txt");
    waiting.mergeWaits(OWN, {OWN + "/P/m.txt"});
    waiting.renamed(OWN + "/P", OWN + "/P2");
    EXPECT_EQ(OWN + "/P/D/k.txt", waiting.beforeRename(OWN + "/P2/D/k.txt"));
    EXPECT_EQ(OWN + "/P/m.txt", waiting.beforeRename(OWN + "/P2/m.txt"));
    EXPECT_EQ("", waiting.beforeRename(OWN + "/P2x/k.txt"));
    EXPECT_EQ("", waiting.beforeRename(OWN + "/P2/other.txt"));
    // The sweep after the rename keeps it; its end forgets it.
    waiting.newSweep();
    EXPECT_EQ(OWN + "/P/D/k.txt", waiting.beforeRename(OWN + "/P2/D/k.txt"));
    waiting.forgetRenames();
    EXPECT_EQ("", waiting.beforeRename(OWN + "/P2/D/k.txt"));
}

TEST(WaitingChanges, NoRemovalGoesBelowAFolderThatWasALink)
{
    WaitingChanges waiting;
    waiting.setLinkedFolders({"My Files/Docs"});
    const struct
    {
        const char* path;
        Change kind;
        WaitingChanges::Verdict::Kind verdict;
    } cases[] = {
        {"Docs", Change::Removal, WaitingChanges::Verdict::BelowLinkedFolder},
        {"Docs/d.txt", Change::Removal, WaitingChanges::Verdict::BelowLinkedFolder},
        {"Docs/Sub", Change::OtherKind, WaitingChanges::Verdict::BelowLinkedFolder},
        {"Docs/d.txt", Change::Upload, WaitingChanges::Verdict::Send},
        {"Docs2/d.txt", Change::Removal, WaitingChanges::Verdict::Send},
        {"Doc", Change::Removal, WaitingChanges::Verdict::Send},
    };
    for (const auto& c : cases)
    {
        FSSyncRecord record = change(c.path, c.kind);
        const WaitingChanges::Verdict verdict = waiting.judge(record);
        EXPECT_EQ(c.verdict, verdict.kind) << c.path;
        if (c.verdict == WaitingChanges::Verdict::BelowLinkedFolder)
        {
            EXPECT_EQ("My Files/Docs", verdict.because) << c.path;
        }
    }
    waiting.setLinkedFolders({});
    FSSyncRecord removal = change("Docs/d.txt", Change::Removal);
    EXPECT_EQ(WaitingChanges::Verdict::Send, waiting.judge(removal).kind);
}

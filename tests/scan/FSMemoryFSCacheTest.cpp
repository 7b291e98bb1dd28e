/*
 * Scans real temporary directory trees into an FSMemoryFSCache and checks what it records: a map
 * from absolute folder path to that folder's entries, a count of files and a list of excluded
 * paths. Most tests build a Snapshot, which scans in its constructor, and then only look things
 * up. Faults and a fixed listing order come from a FaultyScanFileSystem that has to be prepared
 * before the Snapshot is made. The two stop tests drive the cache directly, because they need an
 * event that is already set.
 */
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <map>

#include <gtest/gtest.h>
#include <Poco/Event.h>
#include <Poco/File.h>

#include "scan/FSMemoryFSCache.h"
#include "scan/ScanEventSink.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ScanSettings.h"
#include "FaultyScanFileSystem.h"

using namespace Varmel::Sync;
using FerryTest::settingsWith;

namespace {

// The result of one complete scan. The constructor returns only when the walk is over, so files
// written later don't appear; a test that adds some needs a second Snapshot.
struct Snapshot
{
    explicit Snapshot(const std::string& root, bool disableDotDot = false, const Record& settings = {},
        ScanFileSystem& fs = ScanFileSystem::defaultFileSystem())
        : cache(fs, ScanEventSink::none())
    {
        cache.initFromPath(root, stop, settingsWith(settings), disableDotDot);
    }

    // Finds a folder by absolute path and throws if it wasn't walked, so the test fails with the
    // path in the message. The reference points into the cache and is good only as long as the
    // Snapshot lives.
    const FSChildren& folder(const std::string& absolute) const
    {
        auto it = cache.folders.find(absolute);
        if (it == cache.folders.end())
            throw std::runtime_error("no folder " + absolute);
        return *it->second;
    }
    bool has(const std::string& absolute) const { return cache.folders.count(absolute) > 0; }

    // Never set here, so these scans run to their end.
    Poco::Event stop{false};
    FSMemoryFSCache cache;
};

bool contains(const std::list<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

TEST(FSMemoryFSCacheTest, RecordsFoldersAndEntries)
{
    FerryTest::TempDir dir;
    dir.write("My Files/Report.DOCX", "12345");
    dir.write("My Files/sub/deep.txt", "x");
    dir.write("My Files/.profile", "x");
    dir.write("top.bin", "");

    FerryTest::LogCapture log({"FolderCacheActivity"});
    Snapshot snap(dir.path());

    // The root, "My Files" and "My Files/sub". The file count is taken over the whole tree and
    // leaves folders out: Report.DOCX, deep.txt, .profile and top.bin make 4.
    ASSERT_EQ(3u, snap.cache.folders.size());
    EXPECT_EQ(4, snap.cache.fileCount);
    const FSChildren& root = snap.folder(dir.path());
    // The root has neither a name nor a local path, since local paths are relative to it. That is
    // also why "My Files" below has an empty parent.
    EXPECT_EQ("", root.folder.name);
    EXPECT_EQ("", root.folder.localFullPath);
    EXPECT_EQ(2u, root.children.size());

    const FSChildren& files = snap.folder(dir / "My Files");
    EXPECT_EQ("My Files", files.folder.localFullPath);
    EXPECT_EQ("", files.folder.localParent);
    const FSEntry& report = files.children.at("Report.DOCX");
    EXPECT_EQ(FSTypeFile, report.type);
    EXPECT_EQ(5, report.size);
    EXPECT_EQ("docx", report.extension);
    EXPECT_EQ("My Files", report.path);
    EXPECT_FALSE(report.hidden);
    EXPECT_TRUE(files.children.at(".profile").hidden);
    EXPECT_EQ("profile", files.children.at(".profile").extension);
    EXPECT_EQ(FSTypeFolder, files.children.at("sub").type);

    const FSChildren& sub = snap.folder(dir / "My Files/sub");
    EXPECT_EQ("My Files/sub", sub.folder.localFullPath);
    EXPECT_EQ("My Files", sub.folder.localParent);
    EXPECT_EQ("sub", sub.folder.name);
    EXPECT_TRUE(log.contains("-- Completed Dir Scan "));
}

TEST(FSMemoryFSCacheTest, NameRules)
{
    struct Row
    {
        std::string name;
        bool folder;
        bool disableDotDot;
        // Dropped and Excluded names are both absent from the folder's entries; the difference is
        // that only an Excluded one is listed by its path in the cache's excluded list.
        enum { Kept, Dropped, Excluded } outcome;
    };
    // Some rows form pairs that show where a rule ends: ".cache" as a folder is excluded while the
    // file "x.cache" is kept, and "a..b" is kept unless disableDotDot is set.
    const Row rows[] = {
        {"~$budget.xlsx", false, false, Row::Dropped},
        {"a?b", false, false, Row::Dropped},
        {"a:b", false, false, Row::Dropped},
        {"line\nbreak", false, false, Row::Dropped},
        {".cache", true, false, Row::Excluded},
        {"x.cache", false, false, Row::Kept},
        {"a..b", false, false, Row::Kept},
        {"a..b", false, true, Row::Excluded},
        {"trailing ", false, false, Row::Excluded},
        {" leading", false, false, Row::Excluded},
        {"movie.mp4.tmp.part", false, false, Row::Excluded},
        {"tab\tinside", false, false, Row::Kept},
    };
    for (const Row& row : rows)
    {
        // Each row gets a directory of its own, so no name can affect the result of another.
        FerryTest::TempDir dir;
        if (row.folder)
            Poco::File(dir / ("f/deeper/" + row.name)).createDirectories();
        else
            dir.write("f/deeper/" + row.name, "x");
        Snapshot snap(dir.path(), row.disableDotDot);
        const FSChildren& folder = snap.folder(dir / "f/deeper");
        const bool excluded = contains(snap.cache.excluded, dir / ("f/deeper/" + row.name));
        // The two checks together tell the three outcomes apart: Kept is present and not excluded,
        // Excluded is absent and listed, Dropped is absent and not listed.
        EXPECT_EQ(row.outcome == Row::Kept, folder.children.count(row.name) == 1) << row.name;
        EXPECT_EQ(row.outcome == Row::Excluded, excluded) << row.name;
    }
}

TEST(FSMemoryFSCacheTest, NfcDuplicatesGiveOneEntry)
{
    FerryTest::TempDir dir;
    // The same visible name in two byte sequences, the accented letter as one character and as a
    // letter with a combining mark. The file system has to keep them as two files for this test to
    // mean anything.
    dir.write("f/Caf\xc3\xa9.txt", "composed");
    dir.write("f/Cafe\xcc\x81.txt", "decomposed!");
    Snapshot snap(dir.path());
    const FSChildren& folder = snap.folder(dir / "f");
    ASSERT_EQ(1u, folder.children.size());
    // The key is the composed form whichever of the two files the system lists first, so this
    // check doesn't depend on listing order.
    EXPECT_EQ("Caf\xc3\xa9.txt", folder.children.begin()->first);

    // A decomposed name alone is recorded in NFC and still read from disk.
    dir.write("g/Cafe\xcc\x81.txt", "decomposed!");
    Snapshot again(dir.path());
    const FSEntry& entry = again.folder(dir / "g").children.at("Caf\xc3\xa9.txt");
    EXPECT_FALSE(entry.error);
    // "decomposed!" has 11 bytes. A right size shows that the file was inspected under its
    // spelling on disk, which diskName keeps; the composed key names no file in g.
    EXPECT_EQ(11, entry.size);
    EXPECT_EQ("Cafe\xcc\x81.txt", entry.diskName);
}

TEST(FSMemoryFSCacheTest, NameThatIsNotUtf8IsLeftOutAndTheWalkGoesOn)
{
    FerryTest::TempDir dir;
    // The byte 0xff can't occur in valid UTF-8. The path goes into the excluded list with its raw
    // bytes, and both the sibling file and the next folder are still recorded.
    dir.write("f/bad\xff.txt", "x");
    dir.write("f/good.txt", "x");
    dir.write("g/other.txt", "x");
    Snapshot snap(dir.path());
    EXPECT_TRUE(contains(snap.cache.excluded, dir / "f/bad\xff.txt"));
    EXPECT_EQ(1u, snap.folder(dir / "f").children.size());
    EXPECT_EQ(1u, snap.folder(dir / "g").children.size());
}

TEST(FSMemoryFSCacheTest, HiddenFoldersAreWalkedOnlyWhenAllowed)
{
    FerryTest::TempDir dir;
    dir.write("f/.config/settings.ini", "x");
    {
        Snapshot snap(dir.path());
        // A hidden folder still counts as an entry of its parent; what is left out is the walk
        // into it, so it has no record of its own.
        EXPECT_EQ(1u, snap.folder(dir / "f").children.count(".config"));
        EXPECT_FALSE(snap.has(dir / "f/.config"));
    }
    {
        // With "*.*" among the allowed patterns hidden folders are entered as well.
        Snapshot snap(dir.path(), false, {{"allowedfilelist", "ini|*.*"}});
        EXPECT_TRUE(snap.has(dir / "f/.config"));
    }
}

TEST(FSMemoryFSCacheTest, StopIsPolledEvery101Folders)
{
    FerryTest::TempDir dir;
    for (int i = 0; i < 250; ++i)
        Poco::File(dir / ("d" + std::to_string(i))).createDirectories();
    FerryTest::LogCapture log({"FolderCacheActivity"});
    FSMemoryFSCache cache;
    Poco::Event stop(false);
    // Set before the scan starts, and the event doesn't reset itself, so the very first poll sees
    // it. How far the scan gets then shows when that poll takes place.
    stop.set();
    cache.initFromPath(dir.path(), stop, RecordList(), false);
    // Of the 250 folders and the root, 100 are recorded before the poll at the 101st ends the
    // walk. What was gathered up to then is kept, and no completion line is logged.
    EXPECT_EQ(100u, cache.folders.size());
    EXPECT_TRUE(log.contains("FC: Quitting directory scan"));
    EXPECT_FALSE(log.contains("-- Completed Dir Scan "));
}

TEST(FSMemoryFSCacheTest, StopIsPolledEvery2001EntriesOfAFolder)
{
    FerryTest::TempDir dir;
    Poco::File(dir / "big").createDirectories();
    for (int i = 0; i < 5000; ++i)
        close(open((dir / ("big/f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
    FerryTest::LogCapture log({"FolderCacheActivity"});
    FSMemoryFSCache cache;
    Poco::Event stop(false);
    stop.set();
    // The scan starts at the full folder itself, so only the poll inside a folder's listing can
    // end it; the one between folders would need 101 of them.
    cache.initFromPath(dir / "big", stop, RecordList(), false);
    ASSERT_EQ(1u, cache.folders.size());
    // The poll comes with the 2001st entry, before it is added. The folder stays in the cache with
    // a partial list of children, so after a stop an absent name doesn't prove an absent file.
    EXPECT_EQ(2000u, cache.folders.begin()->second->children.size());
    EXPECT_TRUE(log.contains("FC: Quitting scan for dir children"));
}

TEST(FSMemoryFSCacheTest, UnreadableFolderIsMarkedAndTheWalkGoesOn)
{
    FerryTest::TempDir dir;
    dir.write("f/locked/a.txt", "x");
    dir.write("f/locked/b.txt", "x");
    dir.write("f/open/c.txt", "x");
    dir.write("f/broken.txt", "x");
    // Simulated faults behave the same for any user, whereas permission bits would not stop a test
    // run as root.
    FerryTest::FaultyScanFileSystem fs;
    fs.unlistable.insert(dir / "f/locked");
    fs.uninspectable.insert(dir / "f/broken.txt");
    FerryTest::LogCapture log({"FolderCacheActivity"});
    Snapshot snap(dir.path(), false, {}, fs);

    const FSChildren& locked = snap.folder(dir / "f/locked");
    // The flag is what separates a folder that couldn't be listed from one that is really empty;
    // the children alone look the same.
    EXPECT_TRUE(locked.unreadable);
    EXPECT_TRUE(locked.children.empty());
    EXPECT_FALSE(snap.folder(dir / "f/open").unreadable);
    EXPECT_EQ(1u, snap.folder(dir / "f/open").children.size());
    // A file that can't be inspected keeps its place as an entry, with its type and parent path,
    // and is marked by error instead of vanishing from the folder.
    const FSEntry& broken = snap.folder(dir / "f").children.at("broken.txt");
    EXPECT_TRUE(broken.error);
    EXPECT_EQ(FSTypeFile, broken.type);
    EXPECT_EQ("f", broken.path);
    EXPECT_TRUE(log.contains("Error listing children for Path : " + dir / "f/locked"));

    // An unreadable root leaves the root alone without entries.
    fs.unlistable.insert(dir.path());
    Snapshot rootless(dir.path(), false, {}, fs);
    EXPECT_EQ(1u, rootless.cache.folders.size());
    EXPECT_TRUE(rootless.folder(dir.path()).unreadable);
    EXPECT_EQ(0, rootless.cache.fileCount);
}

TEST(FSMemoryFSCacheTest, LinkedFoldersAreEntriesButAreNeverWalked)
{
    FerryTest::TempDir dir;
    FerryTest::TempDir elsewhere;
    dir.write("f/a/file.txt", "x");
    elsewhere.write("shared/s.txt", "x");
    // This link leads back to its own ancestor. Following it would give f/a/back/a/back and so on
    // without end.
    ASSERT_EQ(0, symlink((dir / "f").c_str(), (dir / "f/a/back").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "shared").c_str(), (dir / "f/linked").c_str()));
    ASSERT_EQ(0, symlink((elsewhere / "shared").c_str(), (dir / "f/.hidden-link").c_str()));
    FerryTest::FaultyScanFileSystem fs;

    // Not even where hidden folders are entered.
    Snapshot snap(dir.path(), false, {{"allowedfilelist", "*.*"}}, fs);
    // The root, f and f/a. All three links point to folders, yet none adds a record.
    EXPECT_EQ(3u, snap.cache.folders.size());
    for (const std::string link : {"f/a/back", "f/linked", "f/.hidden-link"})
    {
        // Splits at the last slash into the parent folder and the entry's name: "f/a/back" gives
        // "f/a" and "back".
        const std::string::size_type slash = link.rfind('/');
        const FSEntry& entry = snap.folder(dir / link.substr(0, slash)).children.at(link.substr(slash + 1));
        EXPECT_TRUE(entry.isLink) << link;
        EXPECT_EQ(FSTypeFolder, entry.type) << link;
        EXPECT_FALSE(snap.has(dir / link)) << link;
    }
    // Compares the complete set of listing calls, so a link that was listed and then thrown away
    // would also be noticed.
    const std::map<std::string, int> listed = {{dir.path(), 1}, {dir / "f", 1}, {dir / "f/a", 1}};
    EXPECT_EQ(listed, fs.listings());
    // Only file.txt counts. The links are folder entries, and s.txt behind them is never reached.
    EXPECT_EQ(1, snap.cache.fileCount);
}

// Of two names that are one in NFC form the first listed stays an entry; the
// other is left out with its rule, and a folder of that name is not walked.
TEST(FSMemoryFSCacheTest, AUnicodeTwinIsLeftOutAndNotWalked)
{
    const std::string composed = "Caf\xc3\xa9";
    const std::string decomposed = "Cafe\xcc\x81";
    FerryTest::TempDir dir;
    // f holds the twins as files and g as folders, because a folder left out must also not be
    // walked.
    dir.write("f/" + composed + ".txt", "composed");
    dir.write("f/" + decomposed + ".txt", "decomposed");
    dir.write("g/" + composed + "/in.txt", "composed");
    dir.write("g/" + decomposed + "/in.txt", "decomposed");
    FerryTest::FaultyScanFileSystem fs;
    // The first spelling listed wins, so the order has to be fixed: after "Caf" comes 'e' (0x65)
    // in one name and 0xc3 in the other.
    fs.sortedListings = true; // the decomposed spelling comes first in byte order

    Snapshot snap(dir.path(), false, {}, fs);
    for (const std::string folder : {"f", "g"})
    {
        const FSChildren& children = snap.folder(dir / folder);
        ASSERT_EQ(1u, children.children.size()) << folder;
        // Only the leading part is compared, since the names in f end in ".txt" and those in g
        // don't.
        EXPECT_EQ(decomposed, children.children.begin()->second.diskName.substr(0, decomposed.size())) << folder;
        ASSERT_EQ(1u, children.leftOut.size()) << folder;
        EXPECT_EQ(composed, children.leftOut[0].first.substr(0, composed.size())) << folder;
        EXPECT_NE(std::string::npos, children.leftOut[0].second.find("another Unicode form (this one's letters are "
                                                                      "composed)"))
            << folder;
    }
    EXPECT_TRUE(snap.has(dir / ("g/" + decomposed)));
    EXPECT_FALSE(snap.has(dir / ("g/" + composed)));
    // The twin folder wasn't even listed, which the missing record alone would not prove.
    EXPECT_EQ(0, fs.listings().count(dir / ("g/" + composed)));

    // The other way round the twin is the decomposed spelling.
    FerryTest::TempDir other;
    other.write("f/" + decomposed + ".txt", "decomposed");
    other.write("f/" + composed + ".txt", "composed");
    FerryTest::FaultyScanFileSystem reversed;
    reversed.sortedListings = true;
    // Reversing the sorted order puts the composed name first, so now the decomposed file is the
    // one left out and the reason names its form.
    reversed.reverseListings = true;
    Snapshot again(other.path(), false, {}, reversed);
    const FSChildren& children = again.folder(other / "f");
    ASSERT_EQ(1u, children.leftOut.size());
    EXPECT_EQ(decomposed + ".txt", children.leftOut[0].first);
    EXPECT_NE(std::string::npos, children.leftOut[0].second.find("(this one's letters are decomposed)"));
}

TEST(FSMemoryFSCacheTest, LinkListedBeforeItsFolderDoesNotHideIt)
{
    FerryTest::TempDir dir;
    dir.write("f/real/inner/x.txt", "x");
    ASSERT_EQ(0, symlink((dir / "f/real").c_str(), (dir / "f/a-link").c_str()));
    ASSERT_EQ(0, symlink((dir / "f/real/inner").c_str(), (dir / "f/b-link").c_str()));
    FerryTest::FaultyScanFileSystem fs;
    // Sorting puts a-link and b-link ahead of "real", so the scan meets the links before the
    // folders they point to. A scan that remembered a link's target as already visited would then
    // skip the real folder.
    fs.sortedListings = true;

    Snapshot snap(dir.path(), false, {}, fs);
    // Every real folder under its own path; the links stand in their folder
    // as entries, but what they lead to is walked once only.
    EXPECT_TRUE(snap.has(dir / "f/real"));
    EXPECT_TRUE(snap.has(dir / "f/real/inner"));
    EXPECT_EQ(1u, snap.folder(dir / "f/real/inner").children.count("x.txt"));
    EXPECT_FALSE(snap.has(dir / "f/a-link"));
    EXPECT_FALSE(snap.has(dir / "f/b-link"));
    // The root, f, f/real and f/real/inner.
    EXPECT_EQ(4u, snap.cache.folders.size());
    const FSEntry& link = snap.folder(dir / "f").children.at("a-link");
    EXPECT_TRUE(link.isLink);
    EXPECT_EQ(FSTypeFolder, link.type);
}

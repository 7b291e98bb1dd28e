/*
 * Checks a cache of folder listings against real temporary folders, read through a file system
 * that counts listings and can be made to fail. One test changes the disk step by step, tells the
 * cache about it and compares its answers with those of the uncached check on the same disk. The
 * others count how often a folder is read, force failed listings, and look up names by prefix
 * across Unicode forms. What the cache remembers is tied to an open Pass, so a test that relies on
 * remembered listings holds one while it asks.
 */
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <Poco/File.h>
#include "scan/FSUtil.h"
#include "scan/FolderListingCache.h"
#include "support/TempDir.h"
#include "FaultyScanFileSystem.h"

using namespace Varmel::Sync;

namespace {

// Every path the table asks about after each step, spelled as callers do.
const char* const kAsked[] = {
    "f/README.txt", "f/Readme.txt", "f/Caf\xc3\xa9.txt", "f/Cafe\xcc\x81.txt", "f/1-\xfe.txt", "f/new.txt",
    "f/moved.txt",  "f/sub",        "f/sub/a.txt",       "f/sub/b.txt",        "f//sub/a.txt", "f/sub/",
    "g/x.txt",      "g",            "f/gone/x.txt",      "f/sub/deep",         "f/sub/deep/er", "f/sub/deep/er/x.txt",
};

} // namespace

// One pass stays open over all steps, so a report the cache handles wrongly shows as a mismatch in
// that step or a later one.
TEST(FolderListingCacheTest, AnswersAsTheUncachedCheckWhileThePassChangesTheFolders)
{
    FerryTest::TempDir dir;
    dir.write("f/README.txt", "x");
    dir.write("f/Cafe\xcc\x81.txt", "x"); // decomposed on disk
    dir.write("f/0-\xff.txt", "x");       // not UTF-8
    dir.write("f/1-\xfe.txt", "x");
    dir.write("f/sub/a.txt", "x");
    FerryTest::FaultyScanFileSystem fs;
    FolderListingCache cache(fs);
    FolderListingCache::Pass pass(cache);

    // A failed ASSERT_EQ leaves just this lambda: the test goes on with the disk unchanged, and
    // later mismatches may stem from that.
    auto rename = [&](const std::string& from, const std::string& to) {
        ASSERT_EQ(0, std::rename((dir / from).c_str(), (dir / to).c_str()));
    };
    // The fields after "change" choose which cache call reports the step; an empty one makes no
    // call. Rows fill them by position, so a new field belongs at the end.
    struct Step
    {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> reported; // what the pass reports as changed
        std::string madeFolders = {};       // reported as made with its parents
        std::string replaced = {};          // reported as a file renamed onto it
        std::string removed = {};           // reported as removed for sure
    };
    // Steps build on each other: README.txt is removed, comes back when the byte name is renamed
    // onto it, and is later removed for sure. Moving a row changes what the following ones test.
    const Step steps[] = {
        {"as found", [] {}, {}},
        {"file created", [&] { dir.write("f/new.txt", "x"); }, {"f/new.txt"}},
        {"file renamed", [&] { rename("f/new.txt", "f/moved.txt"); }, {"f/new.txt", "f/moved.txt"}},
        {"file in a subfolder created", [&] { dir.write("f/sub/b.txt", "x"); }, {"f/sub/b.txt"}},
        {"file removed", [&] { Poco::File(dir / "f/README.txt").remove(); }, {"f/README.txt"}},
        {"decomposed name removed", [&] { Poco::File(dir / "f/Cafe\xcc\x81.txt").remove(); }, {"f/Cafe\xcc\x81.txt"}},
        {"byte name renamed", [&] { rename("f/1-\xfe.txt", "f/README.txt"); }, {"f/1-\xfe.txt", "f/README.txt"}},
        {"folder created by its file", [&] { dir.write("g/x.txt", "x"); }, {"g/x.txt", "g"}},
        {"folder renamed", [&] { rename("f/sub", "f/gone"); }, {"f/sub", "f/gone"}},
        {"folder renamed back, spelled with a slash", [&] { rename("f/gone", "f/sub"); }, {"f/gone/", "f//sub"}},
        {"folder removed", [&] { Poco::File(dir / "f/sub").remove(true); }, {"f/sub"}},
        {"folder made again", [&] { dir.write("f/sub/a.txt", "x"); }, {"f/sub"}},
        {"folders made with parents", [&] { Poco::File(dir / "f/sub/deep/er").createDirectories(); }, {}, "f/sub/deep/er"},
        {"file in them", [&] { dir.write("f/sub/deep/er/x.txt", "x"); }, {"f/sub/deep/er/x.txt"}},
        {"file written over in place", [&] {
             // The temporary name is gone again before the cache is told and is not among the
             // asked paths, so the target alone is reported.
             dir.write("f/.tmp", "y");
             rename("f/.tmp", "f/moved.txt");
         }, {}, "", "f/moved.txt"},
        {"file renamed onto a name that was not there", [&] {
             // new.txt was renamed away in the third step, so here replaced() meets a target that
             // did not exist before.
             dir.write("f/.tmp", "y");
             rename("f/.tmp", "f/new.txt");
         }, {}, "", "f/new.txt"},
        {"file removed for sure", [&] { Poco::File(dir / "f/README.txt").remove(); }, {}, "", "", "f/README.txt"},
        {"folder removed for sure", [&] { Poco::File(dir / "f/sub/deep").remove(true); }, {}, "", "", "f/sub/deep"},
        {"decomposed name made again", [&] { dir.write("f/Cafe\xcc\x81.txt", "x"); }, {"f/Cafe\xcc\x81.txt"}},
        {"composed spelling removed: nothing was", [] {}, {}, "", "", "f/Caf\xc3\xa9.txt"},
    };
    for (const Step& step : steps)
    {
        // Nothing is asked between the change and its report, as the cache could still answer from
        // the older listing.
        step.change();
        for (const std::string& path : step.reported)
            cache.changed(dir / path);
        if (!step.madeFolders.empty())
            cache.createdWithParents(dir / step.madeFolders);
        if (!step.replaced.empty())
            cache.replaced(dir / step.replaced);
        // In the last step the composed spelling is reported while the decomposed file stays on
        // disk; the answers must still agree with the disk.
        if (!step.removed.empty())
            cache.removed(dir / step.removed);
        // The first step changes nothing, so this loop also lets the cache read the folders before
        // the first change.
        for (const char* asked : kAsked)
            EXPECT_EQ(caseSensitivePresence(dir / asked, fs), cache.presence(dir / asked))
                << step.what << ": " << asked;
    }
}

TEST(FolderListingCacheTest, ListsEachFolderOncePerPassAndKnowsWhenItCannotTell)
{
    FerryTest::TempDir dir;
    for (int i = 0; i < 50; ++i)
        dir.write("f/" + std::to_string(i) + ".txt", "x");
    FerryTest::FaultyScanFileSystem fs;
    FolderListingCache cache(fs);
    {
        FolderListingCache::Pass pass(cache);
        FolderListingCache::Pass inner(cache); // belongs to the outer pass
        // Numbers 50 to 59 were not written: absent names must be answered from the same single
        // listing as present ones.
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(i < 50, cache.exists(dir / ("f/" + std::to_string(i) + ".txt"))) << i;
        EXPECT_EQ(1u, cache.listingsRead());
        EXPECT_EQ(1, fs.listings()[dir / "f"]);

        fs.unlistable.insert(dir / "f");
        // Without this report the listing read above would still answer, and the failure would go
        // unnoticed.
        cache.changed(dir / "f/0.txt");
        EXPECT_EQ(FilePresence::Unknown, cache.presence(dir / "f/1.txt"));
        // This folder was not created; that too counts as unknown, not as an absent file.
        EXPECT_EQ(FilePresence::Unknown, cache.presence(dir / "missing/1.txt"));
        // The old entry shows that a failed call empties the list. The failing file system also
        // hands over half the names before its error, and none of those may come through.
        std::vector<std::string> names{"stale"};
        EXPECT_FALSE(cache.namesStartingWith(dir / "f", "1", names));
        EXPECT_TRUE(names.empty());
    }

    // Outside a pass nothing is kept: a file made behind its back is seen.
    fs.unlistable.clear();
    // Asking before the file exists gives the cache a chance to keep a listing; without this the
    // check after the write would prove little.
    EXPECT_FALSE(cache.exists(dir / "f/late.txt"));
    dir.write("f/late.txt", "x");
    EXPECT_TRUE(cache.exists(dir / "f/late.txt"));
}

TEST(FolderListingCacheTest, NamesStartingWithAPrefixComeInNfcForm)
{
    FerryTest::TempDir dir;
    // The escape \x81 ends here because "s" is no hex digit; a letter from a to f right after it
    // would be read as part of the escape.
    dir.write("f/Re\xcc\x81sume\xcc\x81 (Conflict_1).txt", "x"); // decomposed on disk
    dir.write("f/Re\xcc\x81sume\xcc\x81.txt", "x");
    dir.write("f/R\xff (Conflict_2).txt", "x");
    dir.write("f/Other (Conflict_3).txt", "x");
    FerryTest::FaultyScanFileSystem fs;
    FolderListingCache cache(fs);
    FolderListingCache::Pass pass(cache);
    std::vector<std::string> names;
    // The prefix is composed while the disk holds the decomposed spelling, so a plain byte
    // comparison would find nothing.
    ASSERT_TRUE(cache.namesStartingWith(dir / "f", "R\xc3\xa9sum\xc3\xa9 (Conflict_", names));
    EXPECT_EQ(std::vector<std::string>{"R\xc3\xa9sum\xc3\xa9 (Conflict_1).txt"}, names);
    // Bytes that are not UTF-8 have no NFC form and must match and come back as they are. The list
    // still holds the earlier result, so this also shows that a call replaces its content.
    ASSERT_TRUE(cache.namesStartingWith(dir / "f", "R\xff", names));
    EXPECT_EQ(std::vector<std::string>{"R\xff (Conflict_2).txt"}, names);
    ASSERT_TRUE(cache.namesStartingWith(dir / "f", "", names));
    EXPECT_EQ(4u, names.size());
}

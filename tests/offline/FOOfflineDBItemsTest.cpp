/*
 * Exercises the store's item records and its records of downloads' temporary files through the
 * public calls, with raw SQL beside them where the stored form itself matters. A typical test adds
 * entries, reads, changes or deletes them through db, then compares what came back or what rows
 * are left. Much of the data is hostile on purpose: quotes, LIKE wildcards, non-ASCII names,
 * embedded NUL bytes and paths that differ by a single character. This pins down that paths are
 * matched exactly and that folder operations stop at the folder's real border.
 */
#include <algorithm>

#include <Poco/Exception.h>

#include "offline/OfflineDBFixture.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineEntry;
using Varmel::Sync::FOOfflineEntryPtr;

namespace {

// Compares field by field with EXPECT, so one run reports each field that differs instead of
// stopping at the first.
void expectSameItem(const FOOfflineEntry& a, const FOOfflineEntry& b)
{
    EXPECT_EQ(a.fullPath, b.fullPath);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.modified, b.modified);
    EXPECT_EQ(a.localLinkPath, b.localLinkPath);
    EXPECT_EQ(a.fileCRC, b.fileCRC);
    EXPECT_EQ(a.fileMod, b.fileMod);
}

// Sorting lets a test compare which items came back without depending on the order in which the
// store returned them.
std::vector<std::string> sortedPaths(const std::vector<FOOfflineEntryPtr>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item->fullPath);
    std::sort(out.begin(), out.end());
    return out;
}

class FOOfflineItemStore : public OfflineDBTest
{
protected:
    // The ASSERT leaves this helper alone, not the test that called it; a refused record is still
    // reported as a failure, with its path.
    void add(const std::string& parent, const std::string& name, int type = 1)
    {
        FOOfflineEntry item = makeItem(parent, name, type);
        ASSERT_TRUE(db.FOAddRecord(&item)) << item.fullPath;
    }
    std::vector<std::string> storedPaths() { return raw().column("select FULLPATH from OBJECT order by FULLPATH"); }
};

} // namespace

TEST_F(FOOfflineItemStore, ItemsRoundTripWithEveryKindOfPath)
{
    // Each entry stresses one way a path or number could be damaged: no path at all, a size past
    // 32 bits, quotes, % and _, UTF-8, SQL text, a NUL inside the name, and negative numbers. The
    // NUL name passes its length 3 explicitly, since a plain literal would end at "a".
    const FOOfflineEntry cases[] = {
        FOOfflineEntry(),
        makeItem("/home/u/Docs", "a.txt", 1, 5000000000LL),
        makeItem("/home/u/Docs", "sub", 0),
        makeItem("/home/u/it's", "don't.txt", 1, 3),
        makeItem("/home/u/50%_off", "100%_sure_.txt", 1, 4),
        makeItem("/home/u/Bücher", "日本語.txt", 1, 5),
        makeItem("/home/u/x", "'); DROP TABLE OBJECT; --", 1, 6),
        makeItem("/home/u/nul", std::string("a\0b", 3), 1, 7),
        FOOfflineEntry("/home/u/neg", 1, "neg", "/home/u", -1, -137500000000000000LL, "/home/u", "", ""),
    };
    for (const FOOfflineEntry& c : cases)
    {
        // The store takes a pointer to a non-const entry, so a copy goes in and the table of cases
        // stays fit for the comparison below.
        FOOfflineEntry item = c;
        ASSERT_TRUE(db.FOAddRecord(&item)) << c.fullPath;
    }
    EXPECT_EQ(count("OBJECT"), std::to_string(std::size(cases)));
    // The default entry is a valid record too: its key is the empty string and its type is -1,
    // which must not turn into 0 on the way in.
    EXPECT_EQ(raw().rows("select TYPE, SIZE, MODIFIED from OBJECT where FULLPATH = ''"), (Rows{{"-1", "0", "0"}}));

    for (const FOOfflineEntry& c : cases)
    {
        SCOPED_TRACE(c.fullPath);
        FOOfflineEntryPtr stored = db.getFORecord(c.fullPath);
        ASSERT_TRUE(stored);
        expectSameItem(*stored, c);

        FOOfflineEntry changed = c;
        // Type 1 becomes 0 and anything else becomes 1, so the default entry's -1 changes as well.
        // Without a real change in each field, an update that skipped a column would go unnoticed.
        changed.type = c.type == 1 ? 0 : 1;
        changed.name += "'%";
        changed.parent += "/p";
        // Pushes the sizes beyond a signed 32-bit number: the entry of size 3 becomes 4000000003.
        changed.size = c.size + 4000000000LL;
        changed.modified = c.modified + 1;
        changed.localLinkPath = "/other/job";
        changed.fileCRC = "1";
        changed.fileMod = "2021-07-01 00:00:00";
        ASSERT_TRUE(db.FOUpdateRecord(&changed));
        // The path is the one field left alone, because the update finds its row by it.
        expectSameItem(*db.getFORecord(c.fullPath), changed);
    }

    // Only the exact path matches.
    EXPECT_FALSE(db.getFORecord("/home/u/nul/a"));
    // The stored name is a.txt, so a lookup that ignored case would find it. In the next check %
    // would match the stored "100%_sure_.txt" if the path were used as a LIKE pattern.
    EXPECT_FALSE(db.getFORecord("/home/u/Docs/A.TXT"));
    EXPECT_FALSE(db.getFORecord("/home/u/50%_off/%"));
}

TEST_F(FOOfflineItemStore, TypeIsReadAsDecimalText)
{
    add("/d", "a");
    // The leading number of the column's text counts and the rest is dropped: '7x' gives 7 and 1.5
    // gives 1. Text with no leading number, empty text and NULL give 0 rather than an error.
    const std::pair<const char*, int> cases[] = {{"'12'", 12}, {"'-1'", -1}, {"'abc'", 0}, {"''", 0},
                                                 {"NULL", 0},  {"'7x'", 7},  {"1.5", 1}};
    for (const auto& c : cases)
    {
        // Needs no WHERE clause, since the table holds just the one row added above. Raw SQL is
        // used to plant values that an integer field could not carry.
        raw().exec(std::string("update OBJECT set TYPE = ") + c.first);
        EXPECT_EQ(db.getFORecord("/d/a")->type, c.second) << c.first;
    }
}

TEST_F(FOOfflineItemStore, WritersReportDuplicatesMissingRowsAndDeletes)
{
    add("/d", "a");
    // Same path as the stored item but size 99, so an insert that overwrote the row would show up
    // in the size check below.
    FOOfflineEntry again = makeItem("/d", "a", 1, 99);
    EXPECT_FALSE(db.FOAddRecord(&again));
    EXPECT_TRUE(log.contains("Exception in FOAddRecord SQLITE_CONSTRAINT"));
    EXPECT_EQ(db.getFORecord("/d/a")->size, 0);

    FOOfflineEntry missing = makeItem("/d", "missing", 1);
    // A missing row is treated as a broken precondition and throws, whereas a duplicate insert is
    // logged and returns false.
    EXPECT_THROW(db.FOUpdateRecord(&missing), Poco::AssertionViolationException);

    // Deleting a path that has no row still counts as success; the result says that the statement
    // ran, not that a row went away.
    EXPECT_TRUE(db.FODeleteRecord(&missing));
    // This entry was itself refused earlier, but it carries the path /d/a, and that is enough to
    // delete the stored row.
    EXPECT_TRUE(db.FODeleteRecord(&again));
    EXPECT_EQ(count("OBJECT"), "0");
}

TEST_F(FOOfflineItemStore, ChildrenAreTheDirectOnesOfExactlyThatFolder)
{
    add("/d", "a.txt");
    add("/d", "sub", 0);
    add("/d/sub", "deep.txt");
    add("/D", "upper.txt");
    // The parent here is "/d/", which is not the same text as "/d", so this item must not be
    // listed as a child.
    add("/d/", "slash.txt");
    add("/d2", "other.txt");

    // Starts with one entry in the list to show that the call appends instead of clearing.
    std::vector<FOOfflineEntryPtr> children{FOOfflineEntryPtr(new FOOfflineEntry())};
    db.getFOChildren("/d", children);
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->fullPath, "") << "the entries already held stay first";
    children.erase(children.begin());
    EXPECT_EQ(sortedPaths(children), (std::vector<std::string>{"/d/a.txt", "/d/sub"}));
}

TEST_F(FOOfflineItemStore, CachedListMapsEveryPathAndEveryParentsNames)
{
    for (const char* job : {"/j1", "/j2"})
        for (const char* name : {"a", "b", "c"})
        {
            // The last argument is the owning job's path, read back further down as localLinkPath.
            FOOfflineEntry item = makeItem(job, name, 1, 1, job);
            ASSERT_TRUE(db.FOAddRecord(&item));
        }

    std::map<std::string, FOOfflineEntryPtr> byPath;
    std::multimap<std::string, std::string> names;
    // Occupies the key /j1/a with an entry unlike the stored one, so a replaced pointer would be
    // noticed.
    const FOOfflineEntryPtr held(new FOOfflineEntry("/j1/a", 0, "held", "", 0, 0, "", "", ""));
    byPath["/j1/a"] = held;
    names.insert(std::make_pair("/elsewhere", "x"));

    db.getFOCachedFullPathList(byPath, names);
    EXPECT_EQ(byPath.size(), 6u);
    EXPECT_EQ(byPath["/j1/a"], held) << "a path already held keeps its entry";
    EXPECT_EQ(byPath["/j2/c"]->localLinkPath, "/j2");
    // The seeded pair plus six rows. The name of /j1/a is added although its entry in the other
    // map was kept, so the two containers are filled independently.
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(names.count("/j1"), 3u);
    EXPECT_EQ(names.count("/j2"), 3u);
}

TEST_F(FOOfflineItemStore, DeleteChildrenRemovesExactlyTheSubtree)
{
    struct Case
    {
        std::string folder;
        std::vector<std::pair<std::string, std::string>> inside;  // parent, name
        std::vector<std::pair<std::string, std::string>> outside; // parent, name
    };
    // The outside items sit right beside the folder. The folder's own row stays, and names such as
    // "Reports-x" and "Reports0" continue with characters just before and after '/' in byte order,
    // which would expose a range that is off by one. Others differ by case, wildcard, doubled
    // quote or a cut at the NUL.
    const Case cases[] = {
        {"/r/Reports",
         {{"/r/Reports", "a.txt"}, {"/r/Reports", "sub"}, {"/r/Reports/sub", "b.txt"}, {"/r/Reports/sub/x", "c"}},
         {{"/r", "Reports"},
          {"/r/Reports 2019", "d.txt"},
          {"/r/Reports0", "e"},
          {"/r/Reports-x", "f"},
          {"/r/reports", "g"},
          {"/r/REPORTS/sub", "h"},
          {"/x/r/Reports", "i"},
          {"/r/Report", "j"}}},
        {"/r/50%_off",
         {{"/r/50%_off", "a"}, {"/r/50%_off/in", "b"}},
         {{"/r/50%Xoff", "c"}, {"/r/50X_off", "d"}, {"/r/50%_offer", "e"}, {"/r/50", "f"}}},
        {"/r/it's",
         {{"/r/it's", "a"}, {"/r/it's/b", "c"}},
         {{"/r/its", "d"}, {"/r/it''s", "e"}}},
        {"/r/Bücher",
         {{"/r/Bücher", "日本"}, {"/r/Bücher/日本", "x"}},
         {{"/r/Bücherei", "y"}, {"/r/BÜCHER", "z"}}},
        {std::string("/r/n\0l", 6),
         {{std::string("/r/n\0l", 6), "a"}, {std::string("/r/n\0l/b", 8), "c"}},
         {{"/r/n", "d"}, {std::string("/r/n\0lx", 7), "e"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        // The cases share the root /r, so rows left by one would spoil the expected list of the
        // next.
        raw().exec("delete from OBJECT");
        for (const auto& item : c.inside)
            add(item.first, item.second);
        for (const auto& item : c.outside)
            add(item.first, item.second);

        db.FODeleteChildren(c.folder);
        std::vector<std::string> left;
        std::map<std::string, FOOfflineEntryPtr> byPath;
        std::multimap<std::string, std::string> names;
        db.getFOCachedFullPathList(byPath, names);
        for (const auto& pair : byPath)
            left.push_back(pair.first);
        std::vector<std::string> expected;
        for (const auto& item : c.outside)
            expected.push_back(item.first + "/" + item.second);
        // The map yields its keys in ascending order, so the expected paths are sorted the same
        // way before the two lists are compared.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
    // Deleted rows leave free pages in an SQLite file until it is vacuumed; zero means that has
    // happened.
    EXPECT_EQ(raw().value("PRAGMA freelist_count"), "0") << "the deletion compacts the file";
}

TEST_F(FOOfflineItemStore, DeleteRecordsForJobTakesOnlyThatJobsItems)
{
    // "/j1 2" begins with the deleted job's path and "/J1" differs from it in case, so a prefix
    // match or a caseless one would take too much.
    for (const char* job : {"/j1", "/j1 2", "/J1"})
    {
        FOOfflineEntry item = makeItem(job, "a", 1, 1, job);
        ASSERT_TRUE(db.FOAddRecord(&item));
    }
    db.FODeleteRecordsForJobRecord("/j1");
    EXPECT_EQ(storedPaths(), (std::vector<std::string>{"/J1/a", "/j1 2/a"}));
}

// The records of downloads' temporary files: by job, with the identity the
// download gave them (all 64 bits), one per path, and gone once forgotten.
TEST_F(FOOfflineItemStore, DownloadPartsAreKeptPerJobUntilForgotten)
{
    auto part = [](const std::string& path, Poco::UInt64 device, Poco::UInt64 inode) {
        Varmel::Sync::FODownloadPart made;
        made.fullPath = path;
        made.device = device;
        made.inode = inode;
        return made;
    };
    // The top bit is set, so as a signed 64-bit integer, the kind SQLite stores, this is negative.
    // It must still come back as the same unsigned number.
    const Poco::UInt64 high = 0xfedcba9876543210ULL;
    ASSERT_TRUE(db.FOAddDownloadPart("/home/u/Docs", part("/home/u/Docs/b/.ferry-part-1-2.part", 7, high)));
    ASSERT_TRUE(db.FOAddDownloadPart("/home/u/Docs", part("/home/u/Docs/.ferry-part-1-1.part", 7, 11)));
    ASSERT_TRUE(db.FOAddDownloadPart("/home/u/Music", part("/home/u/Music/.ferry-part-1-3.part", 8, 12)));
    // The same name made again by a later download replaces the record.
    ASSERT_TRUE(db.FOAddDownloadPart("/home/u/Docs", part("/home/u/Docs/b/.ferry-part-1-2.part", high, 13)));

    std::vector<Varmel::Sync::FODownloadPart> docs = db.getFODownloadParts("/home/u/Docs");
    ASSERT_EQ(2u, docs.size());
    // The list is expected in path order: '.' sorts before 'b'.
    EXPECT_EQ("/home/u/Docs/.ferry-part-1-1.part", docs[0].fullPath);
    EXPECT_EQ(7u, docs[0].device);
    EXPECT_EQ(11u, docs[0].inode);
    EXPECT_EQ("/home/u/Docs/b/.ferry-part-1-2.part", docs[1].fullPath);
    EXPECT_EQ(high, docs[1].device);
    EXPECT_EQ(13u, docs[1].inode);

    EXPECT_TRUE(db.FODeleteDownloadPart("/home/u/Docs/.ferry-part-1-1.part"));
    EXPECT_TRUE(db.FODeleteDownloadPart("/home/u/Docs/never-recorded"));
    docs = db.getFODownloadParts("/home/u/Docs");
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("/home/u/Docs/b/.ferry-part-1-2.part", docs[0].fullPath);
    EXPECT_EQ(1u, db.getFODownloadParts("/home/u/Music").size());
    // Both jobs lie below /home/u, yet nothing is returned for it, because records are matched by
    // their job and not by a path prefix.
    EXPECT_TRUE(db.getFODownloadParts("/home/u").empty());
}

/*
 * Tests the activity log of the offline store: adding entries, trimming old ones, reading them
 * back by type, counting and deleting them. Entries go in through the store's own methods or, in
 * bulk, as plain SQL through raw(), and the results are checked either through the store or by
 * querying the tables directly. Rows written by SQL skip whatever the store does on an add,
 * trimming included, so a test can set up an exact table first. Tests that loop over cases on one
 * table empty ACTIVITY before each case. The last test uses a store that was never opened.
 */
#include <set>
#include <thread>

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include "core/ScopedEnv.h"
#include "offline/OfflineDBFixture.h"
#include "store/FSActivity.h"

using namespace FerryTest;
using Varmel::Sync::FOOfflineJobData;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSActivityPtr;

namespace {

// Builds an entry with a fixed date. The type is a plain int, so loops and tables of numbers can
// be passed straight in.
FSActivityPtr entryAt(int type, const std::string& date, const std::string& path = "/home/u/Docs/a.txt")
{
    // The id starts at 0; a successful add replaces it with the row's ITEMID, which the tests then
    // use to find the row.
    return FSActivityPtr(new FSActivity(0, FSActivity::LevelNormal, static_cast<FSActivity::Type>(type), "message",
                                        path, date, "Alice"));
}

// Gives the same text form as the DATE column, such as 2021-06-01 10:00:00. Fractions of a second
// are dropped, so two times compare equal when they fall in the same second.
std::string utcText(const Poco::DateTime& when)
{
    return Poco::DateTimeFormatter::format(when, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// A text as an SQL literal, for the rows a test writes behind the store's back.
std::string literal(const std::string& text)
{
    // Doubling each single quote keeps it inside the literal: it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Keeps the order of the entries, so one comparison checks both the selection and the sorting.
std::vector<int> typesOf(const std::vector<FSActivityPtr>& entries)
{
    std::vector<int> out;
    for (const auto& entry : entries)
        out.push_back(entry->type);
    return out;
}

// Adds helpers that write to the log in two ways: fill() by SQL, for many rows at chosen dates,
// and add() through the store, one entry at a time.
class FOOfflineActivityLog : public OfflineDBTest
{
protected:
    // n rows of one type and job, one second apart from `start` on.
    void fill(int n, int type, const std::string& job, const std::string& start = "2020-01-01 00:00:00",
              const std::string& path = "'/p/' || i")
    {
        // The recursive query counts i from 0 to n - 1, and row i is dated i seconds after start.
        // Its first row exists before the limit is tested, so n must be at least 1: a call with 0
        // would still insert one row. The path is spliced in as an SQL expression, not as text;
        // the default yields /p/0, /p/1 and so on, and a fixed path has to bring its own quotes.
        // The job goes through literal() and may hold quotes.
        raw().exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                   std::to_string(n - 1) +
                   ") INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, LOCALLINKPATH, FRIENDLY) "
                   "SELECT datetime('" + start + "', '+' || i || ' seconds'), 2, " + std::to_string(type) +
                   ", 'm', " + path + ", " + literal(job) + ", '' FROM n;");
    }
    // The sync type decides which of the per-kind error counts the job's rows can fall under.
    void addJob(const std::string& local, int syncType)
    {
        FOOfflineJobData job = makeJob(local, "/alice" + local, syncType);
        ASSERT_TRUE(db.FOAddJobRecord(&job));
    }
    void add(int type, const std::string& path, const std::string& job)
    {
        // The failed assertion would only leave this helper, not the calling test, which would go
        // on with a row missing.
        FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, static_cast<FSActivity::Type>(type), "m", path, ""));
        ASSERT_TRUE(db.activityAdd_WithLocalLinkPath(entry, job));
    }
};

} // namespace

// The first entry carries a job, the second none, so LOCALLINKPATH must hold the job's path in one
// row and NULL in the other. The quotes, the percent sign and the non-ASCII letters must come back
// unchanged.
TEST_F(FOOfflineActivityLog, AddStoresTheEntryWithItsJobAndItsId)
{
    // The length is passed because the text holds a NUL: ten characters, the NUL and "done" make
    // 15. Without it the string would end after ten.
    const std::string message("it's 100%_\0done", 15);
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeConflict, message,
                                       "/home/u/Bücher/it's.txt", "O'Brien"));
    ASSERT_TRUE(db.activityAdd_WithLocalLinkPath(entry, "/home/u/Bücher"));
    FSActivityPtr loose = entryAt(FSActivity::TypeDownload, "2021-06-01 10:00:00");
    ASSERT_TRUE(db.activityAdd(loose));

    EXPECT_EQ(raw().column("select ITEMID from ACTIVITY order by ITEMID"),
              (std::vector<std::string>{std::to_string(entry->itemId), std::to_string(loose->itemId)}));
    // SQLite's length() of a text stops at the first NUL and would give 10 here; the cast to BLOB
    // counts all 15 bytes.
    EXPECT_EQ(raw().rows("select DATE, LEVEL, TYPE, FULLPATH, LOCALLINKPATH, FRIENDLY, length(CAST(MESSAGE AS BLOB)) "
                         "from ACTIVITY order by ITEMID"),
              (Rows{{utcText(entry->when), "2", "3", "/home/u/Bücher/it's.txt", "/home/u/Bücher", "O'Brien", "15"},
                    {"2021-06-01 10:00:00", "2", "1", "/home/u/Docs/a.txt", "<null>", "Alice", "7"}}));

    std::vector<FSActivityPtr> read;
    // The base path does not match the entry's path, and the entry is still found: the base does
    // not filter rows.
    ASSERT_TRUE(db.activityCollectionGet(read, "/nowhere", FSActivity::TypeConflict));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->message, message);
    EXPECT_EQ(read[0]->itemId, entry->itemId);
    EXPECT_EQ(read[0]->friendly, "O'Brien");
    EXPECT_EQ(utcText(read[0]->when), utcText(entry->when));
}

// Both add methods must answer false, and the entry must keep id 0 so that it cannot be taken for
// a stored one. The second store is never opened.
TEST_F(FOOfflineActivityLog, AddFailsWithoutTheTableOrTheConnection)
{
    raw().exec("DROP TABLE ACTIVITY;");
    FSActivityPtr entry = entryAt(1, "2021-06-01 10:00:00");
    EXPECT_FALSE(db.activityAdd_WithLocalLinkPath(entry, "/j"));
    EXPECT_FALSE(db.activityAdd(entry));
    EXPECT_EQ(entry->itemId, 0);

    Varmel::Sync::FOOfflineDB closed;
    EXPECT_FALSE(closed.activityAdd(entry));
}

// The expected counts follow one rule: once an add brings the table above 2000 rows, the rows
// dated strictly before the 201st oldest go. With 2000 distinct rows plus one, 200 are older than
// that row, leaving 1801. If the 201 oldest share a second, none is strictly older and all 2001
// stay. With 100 distinct rows before 150 in one second, the 201st lies in that second, so only
// the 100 go and 1901 stay.
TEST_F(FOOfflineActivityLog, TrimKeepsTheNewestTwoThousandPlusWhatSharesTheBoundarySecond)
{
    struct Case
    {
        const char* name;
        int distinctOldest; // rows one second apart, oldest first
        int sameSecond;     // then rows all in one second
        int distinctAfter;  // then rows one second apart
        int expected;       // rows after one more add
    };
    const Case cases[] = {
        {"1999 rows", 1999, 0, 0, 2000},
        {"2000 distinct rows", 2000, 0, 0, 1801},
        {"the 201 oldest in one second", 0, 201, 1799, 2001},
        {"the 201st oldest shares its second", 100, 150, 1750, 1901},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        raw().exec("delete from ACTIVITY");
        // A count of 0 has to be skipped here, since fill() would insert one row for it.
        if (c.distinctOldest)
            fill(c.distinctOldest, 1, "/j", "2020-01-01 00:00:00");
        // The path brings its own SQL quotes, so all these rows get the same path, by which the
        // next statement finds them.
        if (c.sameSecond)
            fill(c.sameSecond, 8, "/k", "2020-02-01 00:00:00", "'/same'");
        // fill() spaces its rows one second apart; this moves them all into one second. In cases
        // without such rows it changes nothing.
        raw().exec("update ACTIVITY set DATE = '2020-02-01 00:00:00' where FULLPATH = '/same'");
        if (c.distinctAfter)
            fill(c.distinctAfter, 5, "/k", "2020-03-01 00:00:00");

        FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeUpload, "new", "/n", ""));
        EXPECT_TRUE(db.activityAdd_WithLocalLinkPath(entry, "/j"));
        EXPECT_EQ(count("ACTIVITY"), std::to_string(c.expected));
        // The total alone would not show which rows went; the new entry must be among those that
        // stay.
        EXPECT_EQ(count("ACTIVITY", "ITEMID = " + std::to_string(entry->itemId)), "1");
    }
}

// Negative numbers choose a group of types, positive ones exactly that type. The unused type 11
// gives an empty list and still succeeds.
TEST_F(FOOfflineActivityLog, CollectionsSelectTheirTypesNewestFirst)
{
    for (int type = 1; type <= 10; ++type)
    {
        // The type serves as the second, padded to two digits, so type 3 is dated 10:00:03. Newest
        // first therefore means highest type first.
        FSActivityPtr entry = entryAt(type, "2021-06-01 10:00:" + std::string(type < 10 ? "0" : "") +
                                                std::to_string(type));
        ASSERT_TRUE(db.activityAdd_WithLocalLinkPath(entry, "/j"));
    }
    const std::pair<int, std::vector<int>> cases[] = {
        {-1, {10, 9, 8, 7, 4, 3, 2, 1}},
        {-2, {5, 3}},
        {-3, {6, 5, 4, 3, 2, 1}},
        {-4, {10, 9, 8, 7}},
        {3, {3}},
        {6, {6}},
        {11, {}},
    };
    for (const auto& c : cases)
    {
        std::vector<FSActivityPtr> out;
        ASSERT_TRUE(db.activityCollectionGet(out, "/home/u", c.first));
        EXPECT_EQ(typesOf(out), c.second) << "group " << c.first;
    }

    // Never more than the newest 2000 rows.
    fill(2100, 2, "/j", "2019-01-01 00:00:00");
    // The list starts with an entry of its own to show that results are appended. The table holds
    // 2101 rows of type 2, 2100 from fill() and one from the loop; 2000 of them plus the entry
    // already held make 2001.
    std::vector<FSActivityPtr> uploads{entryAt(1, "")};
    ASSERT_TRUE(db.activityCollectionGet(uploads, "", 2));
    ASSERT_EQ(uploads.size(), 2001u) << "entries already held stay";
    EXPECT_EQ(uploads[0]->type, 1);
    // The 2021 row from the loop is newer than all the filled 2019 rows, so it comes first after
    // the held entry.
    EXPECT_EQ(utcText(uploads[1]->when), "2021-06-01 10:00:02");
}

// A path below the base loses the base and the slash after it, one outside stays whole, and the
// base itself becomes empty.
TEST_F(FOOfflineActivityLog, CollectedPathsAreRelativeToTheBase)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/home/u/Docs/a.txt", "Docs/a.txt"},
        {"/srv/data/a.txt", "/srv/data/a.txt"},
        {"/home/u", ""},
    };
    for (const auto& c : cases)
    {
        raw().exec("delete from ACTIVITY");
        FSActivityPtr entry = entryAt(1, "2021-06-01 10:00:00", c.first);
        ASSERT_TRUE(db.activityAdd(entry));
        std::vector<FSActivityPtr> out;
        ASSERT_TRUE(db.activityCollectionGet(out, "/home/u", 1));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0]->fullPath, c.second) << c.first;
    }
}

TEST_F(FOOfflineActivityLog, CountsOfSkippedIgnoredAndFailedItems)
{
    // The job paths hold a quote and a percent sign to show that they are compared as plain text.
    // As a LIKE pattern, the first path would also match the job without the percent sign and give
    // 3005.
    fill(3000, FSActivity::TypeSkippedBackup, "/j/it's 50%");
    fill(5, FSActivity::TypeSkippedBackup, "/j/it's 50");
    fill(5, FSActivity::TypeSkippedNetworkFolder, "/j/it's 50%");
    int count = -1;
    EXPECT_TRUE(db.skippedFileCountForPath("/j/it's 50%", FSActivity::TypeSkippedBackup, count));
    EXPECT_EQ(count, 3000);
    // As a LIKE pattern, the underscore would match the 5 and find rows; compared exactly, no job
    // has this path.
    EXPECT_TRUE(db.skippedFileCountForPath("/j/it's _0%", FSActivity::TypeSkippedBackup, count));
    EXPECT_EQ(count, 0);

    raw().exec("delete from ACTIVITY");
    // The same file ignored on three runs counts once.
    for (int run = 0; run < 3; ++run)
        add(FSActivity::TypeSkippedNetworkFolder, "/n/a.tmp", "/n");
    add(FSActivity::TypeSkippedNetworkFolder, "/n/b.tmp", "/n");
    add(FSActivity::TypeSkippedNetworkFolder, "/m/a.tmp", "/m");
    add(FSActivity::TypeSkippedBackup, "/b/a.tmp", "/b");
    db.getFOJobIgnoredStats_NWFolders("/n", count);
    EXPECT_EQ(count, 2);
    // An empty job path counts over all jobs: two files of /n and one of /m make 3. The backup row
    // stays out because its type differs.
    db.getFOJobIgnoredStats_NWFolders("", count);
    EXPECT_EQ(count, 3);
    db.getFOJobIgnoredStats_BackupFolders("/b", count);
    EXPECT_EQ(count, 1);
    db.getFOJobIgnoredStats_BackupFolders("/n", count);
    EXPECT_EQ(count, 0);

    addJob("/b1", 1);
    addJob("/b2", 1);
    addJob("/net", 0);
    addJob("/down", 2);
    // The two jobs of sync type 1 hold eight rows together, so an expected 5 shows that not every
    // type counts; types 3 and 5 give two for /b1 and three for /b2. The job /gone has rows but no
    // job record.
    const std::pair<const char*, std::vector<int>> rows[] = {
        {"/b1", {3, 5, 6, 1}}, {"/b2", {5, 5, 3, 6}}, {"/net", {3}}, {"/down", {5, 5}}, {"/gone", {3, 5}}};
    for (const auto& job : rows)
        for (int type : job.second)
            add(type, std::string(job.first) + "/x", job.first);
    EXPECT_EQ(db.getAllErrorCountForBackupFolders(), 5);
    EXPECT_EQ(db.getAllErrorCountForNWFolders(), 1);
    EXPECT_EQ(db.getAllErrorCountForAdvOfflineFolders(), 8);
}

// The six rows overlap in path, type and job, so a delete that ignored one of its conditions would
// take a row too many and change the remaining list.
TEST_F(FOOfflineActivityLog, DeletesTakeExactlyTheirRows)
{
    struct Case
    {
        const char* name;
        std::function<bool(Varmel::Sync::FOOfflineDB&)> remove;
        std::vector<std::string> left; // FULLPATH|TYPE|LOCALLINKPATH, by ITEMID
    };
    const std::vector<std::string> all = {"/j/it's|3|/j", "/j/it's|5|/j", "/j/b|3|/j", "/k/it's|3|/k",
                                          "/k/b|8|/k",    "/j/b|8|/j"};
    const Case cases[] = {
        {"conflicts of one path",
         [](Varmel::Sync::FOOfflineDB& d) {
             // This method returns nothing, so the lambda answers true to fit the common
             // signature.
             d.deleteConflictEntryForPath("/j/it's");
             return true;
         },
         {"/j/it's|5|/j", "/j/b|3|/j", "/k/it's|3|/k", "/k/b|8|/k", "/j/b|8|/j"}},
        {"one type of one job", [](Varmel::Sync::FOOfflineDB& d) { return d.activityDeleteAllErrors_ForPath(8, "/j"); },
         {"/j/it's|3|/j", "/j/it's|5|/j", "/j/b|3|/j", "/k/it's|3|/k", "/k/b|8|/k"}},
        {"one type", [](Varmel::Sync::FOOfflineDB& d) { return d.activityDeleteAllErrors(3); },
         {"/j/it's|5|/j", "/k/b|8|/k", "/j/b|8|/j"}},
        {"one job", [](Varmel::Sync::FOOfflineDB& d) { return d.activityDeleteAllForPath("/k"); },
         {"/j/it's|3|/j", "/j/it's|5|/j", "/j/b|3|/j", "/j/b|8|/j"}},
        {"one path of one type", [](Varmel::Sync::FOOfflineDB& d) { return d.activityDeleteForPaths("/j/it's", 5); },
         {"/j/it's|3|/j", "/j/b|3|/j", "/k/it's|3|/k", "/k/b|8|/k", "/j/b|8|/j"}},
        {"everything", [](Varmel::Sync::FOOfflineDB& d) { return d.activityDeleteAll(); }, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        raw().exec("delete from ACTIVITY");
        for (const std::string& row : all)
        {
            // Splits at the first and last bar: in "/j/it's|3|/j" they stand at 7 and 9, which
            // leaves "3" for the type. The paths themselves must not hold a bar.
            const auto a = row.find('|'), b = row.rfind('|');
            add(std::stoi(row.substr(a + 1, b - a - 1)), row.substr(0, a), row.substr(b + 1));
        }
        EXPECT_TRUE(c.remove(db));
        // Joins the columns in the form of the table above. ITEMID order is the order of adding,
        // so the survivors keep their sequence.
        EXPECT_EQ(raw().column("select FULLPATH || '|' || TYPE || '|' || LOCALLINKPATH from ACTIVITY order by ITEMID"),
                  c.left);
    }

    raw().exec("delete from ACTIVITY");
    FSActivityPtr one = entryAt(1, "2021-06-01 10:00:00");
    FSActivityPtr two = entryAt(1, "2021-06-01 10:00:01");
    ASSERT_TRUE(db.activityAdd(one));
    ASSERT_TRUE(db.activityAdd(two));
    EXPECT_TRUE(db.activityDelete(one->itemId));
    EXPECT_EQ(raw().column("select ITEMID from ACTIVITY"), std::vector<std::string>{std::to_string(two->itemId)});

    // A failed delete is logged and still answered true.
    raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON ACTIVITY BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    EXPECT_TRUE(db.activityDeleteAll());
    // SQLite reports a trigger's RAISE(ABORT) as a constraint error, which is the name looked for
    // in the log.
    EXPECT_TRUE(log.contains("SQLITE_CONSTRAINT"));
    EXPECT_EQ(count("ACTIVITY"), "1");
}

TEST_F(FOOfflineActivityLog, LastDayIsCountedInUtcWhateverTheLocalZone)
{
    // Ten hours east of UTC: a window taken in local time would end ten hours
    // in the future and miss rows from 14 to 24 hours ago.
    ScopedTimeZone zone("XXX-10");
    // Taken once, so that all ages are measured from the same moment.
    const Poco::DateTime now;
    // Hours of age, then 1 for inside the window or 0 for outside. An inside age gets two download
    // rows, an outside one a single upload row. The ages nearest the edge stay an hour away from
    // it, so the time the test takes does not matter.
    const std::pair<int, int> hoursAgo[] = {{1, 1}, {20, 1}, {23, 1}, {25, 0}, {48, 0}};
    for (const auto& age : hoursAgo)
        for (int i = 0; i < age.second + 1; ++i)
        {
            FSActivityPtr entry =
                entryAt(age.second ? FSActivity::TypeDownload : FSActivity::TypeUpload,
                        utcText(now - Poco::Timespan(0, age.first, 0, 0, 0)));
            ASSERT_TRUE(db.activityAdd(entry));
        }
    // 2 rows each at 1, 20 and 23 hours of type 1; the older ones are type 2.
    EXPECT_EQ(db.activityCollectionCountLastOneDay(FSActivity::TypeDownload), 6);
    EXPECT_EQ(db.activityCollectionCountLastOneDay(FSActivity::TypeUpload), 0);
}

// The 400 entries stay well below the 2000 at which trimming starts, so every row must still be
// there at the end.
TEST_F(FOOfflineActivityLog, EntriesAndItemsFromManyThreadsAllLand)
{
    // A run's thread and its transfer jobs' completion handlers write at once.
    const int threads = 4, each = 100;
    // Sized before the threads start; each thread appends only to its own list, so the lists need
    // no lock.
    std::vector<std::vector<int>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t, &ids] {
            for (int i = 0; i < each; ++i)
            {
                const std::string path = "/j/t" + std::to_string(t) + "/" + std::to_string(i);
                FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeDownload, "m", path, ""));
                if (db.activityAdd_WithLocalLinkPath(entry, "/j"))
                    ids[t].push_back(entry->itemId);
                Varmel::Sync::FOOfflineEntry item = makeItem("/j/t" + std::to_string(t), std::to_string(i), 1, i, "/j");
                // The result is not looked at here; a lost item shows in the OBJECT count at the
                // end.
                db.FOAddRecord(&item);
            }
        });
    for (auto& worker : workers)
        worker.join();

    std::set<int> unique;
    for (const auto& list : ids)
        unique.insert(list.begin(), list.end());
    // An id given to two entries, or an add that failed, would make the set smaller than 400.
    EXPECT_EQ(unique.size(), std::size_t(threads * each));
    EXPECT_EQ(count("ACTIVITY"), std::to_string(threads * each));
    EXPECT_EQ(count("OBJECT"), std::to_string(threads * each));
}

// Each count starts at -1, so the expected 0 proves that the store wrote the result even though it
// failed.
TEST(FOOfflineActivityClosed, AClosedStoreAnswersWithItsFailureResults)
{
    Varmel::Sync::FOOfflineDB db;
    std::vector<FSActivityPtr> out;
    EXPECT_FALSE(db.activityCollectionGet(out, "", -1));
    int count = -1;
    EXPECT_FALSE(db.skippedFileCountForPath("/j", 9, count));
    EXPECT_EQ(count, 0);
    count = -1;
    db.getFOJobIgnoredStats_NWFolders("/j", count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(db.getAllErrorCountForAdvOfflineFolders(), 0);
    EXPECT_EQ(db.activityCollectionCountLastOneDay(1), 0);
    db.deleteConflictEntryForPath("/j/a");
    EXPECT_FALSE(db.activityDeleteAll());
    EXPECT_FALSE(db.activityDelete(1));

    // The other stores of the same object fail the same quiet way.
    Varmel::Sync::FOOfflineJobData job = makeJob("/j", "/a", 0);
    EXPECT_FALSE(db.FOAddJobRecord(&job));
    EXPECT_FALSE(db.getFOJobRecord("/j"));
    Varmel::Sync::FOOfflineEntry item = makeItem("/j", "a", 1);
    EXPECT_FALSE(db.FOAddRecord(&item));
    EXPECT_FALSE(db.getFORecord("/j/a"));
    std::string status, notes;
    EXPECT_EQ(db.getVersionInfo(status, notes), -1);
}

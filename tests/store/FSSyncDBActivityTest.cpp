/*
 * Exercises the activity log of the sync database: adding entries singly and in batches, the
 * trimming that adding sets off, listing as objects and as XML, counting and deleting. Tests
 * usually put rows in place with bulk, which writes through the raw connection and so sets off no
 * trim, then call the database object once and read the table back over that raw connection. Entry
 * dates are spaced by whole seconds from a fixed start, so which rows a trim removes can be worked
 * out exactly.
 */
#include <algorithm>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include "store/FSActivity.h"
#include "store/FSSyncDBFixture.h"

using namespace FerryTest;
using Varmel::Sync::FSActivity;
using Varmel::Sync::FSActivityPtr;

namespace {

// Adds to the common fixture the ways to fill the ACTIVITY table and to read results in a form
// that compares easily.
class FSSyncDBActivity : public SyncDBTest
{
protected:
    // Goes through activityAdd, so it can trigger a trim. The plain int type lets a test store
    // codes by number; the returned entry carries the itemId it was given.
    FSActivityPtr add(int type, const std::string& path, const Poco::DateTime& when = Poco::DateTime(),
                      const std::string& message = "msg", int level = FSActivity::LevelNormal)
    {
        FSActivityPtr entry(new FSActivity(static_cast<FSActivity::Level>(level), static_cast<FSActivity::Type>(type),
                                           message, path, "Alice"));
        entry->when = when;
        EXPECT_TRUE(db.activityAdd(entry));
        return entry;
    }

    // Rows written straight into the table, one second apart from `start`,
    // in one transaction.
    void bulk(int n, int type, const Poco::DateTime& start, int sameFrom = -1, int sameTo = -1)
    {
        std::string sql = "BEGIN;";
        for (int i = 0; i < n; ++i)
        {
            const int second = (i >= sameFrom && i <= sameTo) ? sameFrom : i;
            sql += "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES ('" +
                   sortable(start + Poco::Timespan(second, 0)) + "', 2, " + std::to_string(type) + ", 'm', '/p" +
                   std::to_string(i) + "', '');";
        }
        raw().exec(sql + "COMMIT;");
    }

    // The text form runs from year down to second, so comparing it as text, as min(DATE) does,
    // orders by time. Fractions of a second are lost.
    static std::string sortable(const Poco::DateTime& t)
    {
        return Poco::DateTimeFormatter::format(t, Poco::DateTimeFormat::SORTABLE_FORMAT);
    }

    std::vector<int> types(int code)
    {
        std::vector<FSActivityPtr> list;
        EXPECT_TRUE(db.activityCollectionGet(list, code));
        std::vector<int> out;
        for (const auto& e : list)
            out.push_back(e->type);
        return out;
    }

    static int occurrences(const std::string& text, const std::string& what)
    {
        int n = 0;
        // The search resumes one character after each hit, not after its end, so overlapping hits
        // would count too.
        for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }

    const Poco::DateTime start{2021, 1, 1};
};

} // namespace

TEST_F(FSSyncDBActivity, EntryReadsBackAsStored)
{
    const Poco::DateTime when(2021, 6, 7, 13, 5, 9, 456);
    // The literal is split before the last e because a hex escape takes in every hex digit that
    // follows, and e is one.
    FSActivityPtr entry = add(FSActivity::TypeDownload, "/alice/it's \xC3\xA9.txt", when, "l'entr\xC3\xA9" "e");
    EXPECT_GT(entry->itemId, 0);

    // The list starts with one empty element to show that the call appends: the stored entry is
    // expected at index 1 of 2.
    std::vector<FSActivityPtr> list(1);
    ASSERT_TRUE(db.activityCollectionGet(list, FSActivity::TypeDownload));
    ASSERT_EQ(list.size(), 2u);
    const FSActivity& back = *list[1];
    EXPECT_EQ(back.itemId, entry->itemId);
    EXPECT_EQ(back.level, FSActivity::LevelNormal);
    EXPECT_EQ(back.type, FSActivity::TypeDownload);
    EXPECT_EQ(back.message, "l'entr\xC3\xA9" "e");
    EXPECT_EQ(back.fullPath, "/alice/it's \xC3\xA9.txt");
    EXPECT_EQ(back.friendly, "Alice");
    // The 456 milliseconds given above are not stored.
    EXPECT_EQ(back.when, Poco::DateTime(2021, 6, 7, 13, 5, 9));

    std::vector<std::string> lines;
    ASSERT_TRUE(db.activityCollectionForMiniDashboard(lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"2021-06-07 13:05:09 ; /alice/it's \xC3\xA9.txt ; 1"}));
}

// The new entry makes 2001 of the trimmed kinds, one over the limit, and 200 go, leaving 1801 with
// second 200 as the oldest. The 120 rows of kinds 3, 5, 6 and 7 are older than all of them, yet
// neither count towards the limit nor get removed.
TEST_F(FSSyncDBActivity, TrimRemovesTheOldestTwoHundredOfTheTrimmedKinds)
{
    bulk(2000, FSActivity::TypeDownload, start);
    for (int type : {3, 5, 6, 7})
        bulk(30, type, Poco::DateTime(2000, 1, 1));
    add(FSActivity::TypeUpload, "/new");

    EXPECT_EQ(raw().value("select count(*) from ACTIVITY where TYPE in (1, 2)"), "1801");
    EXPECT_EQ(raw().value("select min(DATE) from ACTIVITY where TYPE = 1"), sortable(start + Poco::Timespan(200, 0)));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY where TYPE in (3, 5, 6, 7)"), "120");

    // Below the limit nothing more goes.
    add(FSActivity::TypeUpload, "/newer");
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY where TYPE in (1, 2)"), "1802");
}

// The date of the 201st oldest entry is the boundary, and only rows strictly older than it go.
// Entry 200 is that one, dated second 196, so entries 0 to 195 are removed: 196 rows instead of
// 200.
TEST_F(FSSyncDBActivity, TrimKeepsEveryEntryOfTheBoundarySecond)
{
    // Entries 196 to 205 share one second, the 201st oldest among them.
    bulk(2000, FSActivity::TypeDownload, start, 196, 205);
    add(FSActivity::TypeUpload, "/new");
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), std::to_string(2001 - 196));
}

// The first entry brings 2001 down to 1801, and it takes 200 more to reach 2001 again. After the
// third trim, at entry 401, the other 99 bring the log to 1900; three times 200 rows are gone, so
// second 600 is the oldest left.
TEST_F(FSSyncDBActivity, CapHoldsWhileEntriesKeepComing)
{
    bulk(2000, FSActivity::TypeDownload, start);
    for (int i = 0; i < 500; ++i)
        add(i % 2 ? FSActivity::TypeUpload : FSActivity::TypeLocalDelete, "/new", start + Poco::Timespan(2000 + i, 0));
    // Trimmed at the 1st, 201st and 401st entry.
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "1900");
    EXPECT_EQ(raw().value("select min(DATE) from ACTIVITY"), sortable(start + Poco::Timespan(600, 0)));
}

TEST_F(FSSyncDBActivity, EntriesOfOneSecondStayUntilOlderOnesComeOrTheLogLosesEntries)
{
    // All 2000 rows share the start second, so the boundary falls on it and nothing is older. The
    // log may therefore pass its limit, here up to 2002.
    bulk(2000, FSActivity::TypeLocalDelete, start, 0, 1999);
    add(FSActivity::TypeDownload, "/same second", start);
    add(FSActivity::TypeDownload, "/a second later", start + Poco::Timespan(1, 0));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "2002");

    // An older entry is below the boundary of the same second: it goes at once.
    add(FSActivity::TypeUpload, "/older", start - Poco::Timespan(1, 0, 0, 0, 0));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "2002");
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY where FULLPATH = '/older'"), "0");

    // Once the log has lost entries, the next ones are counted and trimmed anew.
    db.activityDeleteAllErrors(FSActivity::TypeLocalDelete);
    // The deletion left just the two TypeDownload rows, at seconds 0 and 1. With these 2000 and
    // the next entry there are 2003; the 200 oldest are those two and 198 bulk rows, so the first
    // one kept is dated second 200.
    bulk(2000, FSActivity::TypeDownload, start + Poco::Timespan(2, 0));
    add(FSActivity::TypeUpload, "/new", start + Poco::Timespan(3000, 0));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "1803");
    EXPECT_EQ(raw().value("select min(DATE) from ACTIVITY"), sortable(start + Poco::Timespan(200, 0)));
}

// Each type is dated one second after the previous one, so newest first means descending type
// numbers. Negative codes select groups, with -3 joining those of -1 and -2, and a positive code
// selects that one type. A code without entries gives an empty list and still succeeds.
TEST_F(FSSyncDBActivity, SelectionCodesPickTheirTypesNewestFirst)
{
    for (int type = 1; type <= 11; ++type)
        add(type, "/p", start + Poco::Timespan(type, 0));
    EXPECT_EQ(types(-1), (std::vector<int>{11, 4, 2, 1}));
    EXPECT_EQ(types(-2), (std::vector<int>{6, 5, 3}));
    EXPECT_EQ(types(-3), (std::vector<int>{11, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(types(-4), (std::vector<int>{10, 9, 8, 7}));
    EXPECT_EQ(types(7), (std::vector<int>{7}));
    EXPECT_EQ(types(12), (std::vector<int>{}));
}

// Here -1 takes in conflicts too, which the same code leaves out in activityCollectionGet.
TEST_F(FSSyncDBActivity, XmlListsPagesEscapedWithTheFullTotal)
{
    for (int i = 0; i < 20; ++i)
        add(i % 2 ? FSActivity::TypeUpload : FSActivity::TypeConflict, "/p<" + std::to_string(i) + ">",
            start + Poco::Timespan(i, 0), "a < b & c");

    const std::string all = db.activityCollectionGetXML(-1, 0, 0);
    // Searching backwards from position 0 can match only there, so this tests how the text begins.
    EXPECT_EQ(all.rfind("<activities><meta> <total>20</total></meta><activity><when>", 0), 0u) << all;
    EXPECT_EQ(occurrences(all, "<activity>"), 20);
    EXPECT_EQ(occurrences(all, "<message>a &lt; b &amp; c</message>"), 20);
    EXPECT_NE(all.find("<path>/p&lt;19&gt;</path><who>Alice</who></activity>"), std::string::npos);
    EXPECT_EQ(occurrences(all, "<type>Upload</type>"), 10);
    EXPECT_EQ(occurrences(all, "<type>Conflict</type>"), 10);
    EXPECT_EQ(all.substr(all.size() - 13), "</activities>");

    // Skips 10 entries and lists 5. Newest first, the skipped ones are 19 down to 10, which leaves
    // 9 down to 5, while the total still covers all 20. Zero for both, as above, lists everything.
    const std::string page = db.activityCollectionGetXML(-1, 10, 5);
    EXPECT_NE(page.find("<total>20</total>"), std::string::npos);
    EXPECT_EQ(occurrences(page, "<activity>"), 5);
    for (int i = 5; i <= 9; ++i)
        EXPECT_NE(page.find("<path>/p&lt;" + std::to_string(i) + "&gt;</path>"), std::string::npos) << i;

    // The argument is not a type number: ten conflicts, type 3, are stored and yet nothing is
    // found. Without a match the meta element is missing as well.
    EXPECT_EQ(db.activityCollectionGetXML(3, 0, 0), "<activities></activities>");
}

// An entry of 7 days and 23 hours is still listed, while one just past 8 days ends the list. The
// total counts it all the same, so it can exceed the number of entries shown.
TEST_F(FSSyncDBActivity, XmlByLevelEndsAtTheFirstEntryAWeekOld)
{
    const Poco::DateTime now;
    add(FSActivity::TypeUpload, "/1", now - Poco::Timespan(0, 1, 0, 0, 0));
    add(FSActivity::TypeUpload, "/2", now - Poco::Timespan(7, 23, 0, 0, 0));
    // The extra second puts this entry clearly beyond 8 full days.
    add(FSActivity::TypeUpload, "/3", now - Poco::Timespan(8, 0, 0, 1, 0));
    add(FSActivity::TypeUpload, "/4", now - Poco::Timespan(1, 0, 0, 0, 0), "other level", 3);

    const std::string xml = db.activityCollectionGetXMLByLevel(2, 0, 0);
    EXPECT_EQ(xml.rfind("<activities><meta> <total>3</total></meta><activity><elapsed>", 0), 0u) << xml;
    EXPECT_EQ(occurrences(xml, "<activity>"), 2);
    EXPECT_NE(xml.find("<type>2</type><level>2</level>"), std::string::npos);

    // Skipping the two recent entries leads straight to the old one, so no entry is listed but the
    // total stays.
    EXPECT_EQ(db.activityCollectionGetXMLByLevel(2, 2, 0),
              "<activities><meta> <total>3</total></meta></activities>");
    // With -1 the level does not matter, and the level 3 entry joins the two recent ones.
    EXPECT_EQ(occurrences(db.activityCollectionGetXMLByLevel(-1, 0, 0), "<activity>"), 3);
}

TEST_F(FSSyncDBActivity, CountsOfTheLastDayAndOfSkippedPaths)
{
    const Poco::DateTime now;
    add(FSActivity::TypeSyncError, "/x", now - Poco::Timespan(0, 23, 0, 0, 0));
    add(FSActivity::TypeSyncError, "/x", now - Poco::Timespan(1, 1, 0, 0, 0));
    add(FSActivity::TypeUploadError, "/x", now);
    EXPECT_EQ(db.activityCollectionCountLastOneDay(FSActivity::TypeSyncError), 1);

    // The path works as a plain text prefix that ignores case: "/a", "/ab" and "/A/x" count, with
    // no regard to folder boundaries. "/b" does not match, and the download has the wrong type.
    for (const char* p : {"/a", "/ab", "/A/x", "/b"})
        add(FSActivity::TypeSkippedLocal, p);
    add(FSActivity::TypeDownload, "/a");
    int count = -1;
    ASSERT_TRUE(db.skippedFileCountForPath("/a", FSActivity::TypeSkippedLocal, count));
    EXPECT_EQ(count, 3);
}

// Paths must match in full here, unlike in the skipped file count: deleting "/c" takes both of its
// conflicts but leaves "/c/d", and leaves the sync error on the same path.
TEST_F(FSSyncDBActivity, DeletionsRemoveExactlyTheirEntries)
{
    const FSActivityPtr first = add(FSActivity::TypeConflict, "/c");
    add(FSActivity::TypeConflict, "/c");
    add(FSActivity::TypeConflict, "/c/d");
    add(FSActivity::TypeSyncError, "/c");
    add(FSActivity::TypeUploadError, "/u");
    add(FSActivity::TypeUploadError, "/v");

    ASSERT_TRUE(db.deleteConflictEntryForPath("/c"));
    EXPECT_EQ(raw().rows("select TYPE, FULLPATH from ACTIVITY order by ITEMID"),
              (Rows{{"3", "/c/d"}, {"5", "/c"}, {"6", "/u"}, {"6", "/v"}}));
    ASSERT_TRUE(db.activityDeleteForPaths("/u", FSActivity::TypeUploadError));
    ASSERT_TRUE(db.activityDeleteAllErrors(FSActivity::TypeSyncError));
    EXPECT_EQ(raw().rows("select TYPE, FULLPATH from ACTIVITY order by ITEMID"), (Rows{{"3", "/c/d"}, {"6", "/v"}}));
    // In a fresh table the ids run on by one, so the first id plus 2 belongs to the third entry,
    // "/c/d".
    ASSERT_TRUE(db.activityDelete(first->itemId + 2));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "1");
    ASSERT_TRUE(db.activityDeleteAll());
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "0");
}

TEST_F(FSSyncDBActivity, MissingTableAndClosedDatabase)
{
    // Dropped over the raw connection, so the database object meets the missing table only when it
    // next uses it.
    raw().exec("DROP TABLE ACTIVITY;");
    FSActivityPtr entry(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeUpload, "m", "/p", ""));
    log.clear();
    EXPECT_FALSE(db.activityAdd(entry));
    EXPECT_EQ(entry->itemId, 0);
    EXPECT_TRUE(log.lines().empty()); // a missing table is no error to log
    EXPECT_TRUE(db.deleteConflictEntryForPath("/p"));
    log.clear();
    // The calls differ on a missing table: this one succeeds but logs a line, activityAdd fails
    // silently, and the XML listing falls back to the empty document.
    EXPECT_TRUE(db.activityDeleteAllErrors(FSActivity::TypeUploadError));
    EXPECT_EQ(log.lines().size(), 1u);
    std::vector<FSActivityPtr> list;
    EXPECT_FALSE(db.activityCollectionGet(list, -2));
    EXPECT_EQ(db.activityCollectionGetXML(-1, 0, 0), "<activities></activities>");

    // On a closed database the calls return their failure or empty value and log nothing.
    db.closeDB();
    log.clear();
    EXPECT_FALSE(db.activityAdd(entry));
    EXPECT_FALSE(db.activityDeleteAll());
    EXPECT_EQ(db.activityCollectionCountLastOneDay(5), 0);
    EXPECT_EQ(db.activityCollectionGetXMLByLevel(-1, 0, 0), "<activities></activities>");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FSSyncDBActivity, ABatchGoesInWholeTrimmedAsSingleEntriesWouldBeOrNotAtAll)
{
    auto entry = [](const std::string& message) {
        return FSActivityPtr(new FSActivity(FSActivity::LevelNormal, FSActivity::TypeDownload, message, "/p", ""));
    };
    // The first entry of the batch makes 2001 and triggers the trim to 1801; the other two bring
    // it to 1803. A trim after the whole batch would have left the same number, less 200, from
    // 2003.
    bulk(2000, FSActivity::TypeDownload, start);
    std::vector<FSActivityPtr> batch{entry("a"), entry("b"), entry("c")};
    EXPECT_TRUE(db.activityAddAll(batch));
    for (const FSActivityPtr& added : batch)
        EXPECT_GT(added->itemId, 0);
    // Trimmed at the first of them, as entries added one by one are.
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "1803");

    // One entry the database refuses: none of the batch stays.
    raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON ACTIVITY WHEN NEW.MESSAGE = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The refused entry sits in the middle, so "d" has already been inserted when the failure
    // comes and has to be rolled back.
    std::vector<FSActivityPtr> refused{entry("d"), entry("bad"), entry("e")};
    EXPECT_FALSE(db.activityAddAll(refused));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), "1803");
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY where MESSAGE in ('d', 'e')"), "0");
    raw().exec("DROP TRIGGER refuse;");

    // The count the trim keeps starts afresh after the rolled-back batch.
    bulk(200, FSActivity::TypeDownload, start + Poco::Timespan(5000, 0));
    add(FSActivity::TypeUpload, "/new", start + Poco::Timespan(6000, 0));
    EXPECT_EQ(raw().value("select count(*) from ACTIVITY"), std::to_string(2004 - 200));

    // Texts of a batch are stored as they are, quotes and format signs too.
    std::vector<FSActivityPtr> quoted{FSActivityPtr(new FSActivity(
        FSActivity::LevelNormal, FSActivity::TypeUpload, "it's %s \"q\"", "/alice/l'\xC3\xA9t\xC3\xA9.txt", "Ann's"))};
    ASSERT_TRUE(db.activityAddAll(quoted));
    const std::string row = " from ACTIVITY where ITEMID = " + std::to_string(quoted[0]->itemId);
    EXPECT_EQ(raw().value("select MESSAGE" + row), "it's %s \"q\"");
    EXPECT_EQ(raw().value("select FULLPATH" + row), "/alice/l'\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(raw().value("select FRIENDLY" + row), "Ann's");
}

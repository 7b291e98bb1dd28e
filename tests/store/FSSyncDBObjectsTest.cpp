/*
 * Checks how single records travel between FSSyncRecord objects and rows of the OBJECT table. The
 * tests write through db and then look at the result from two sides: a record read back through
 * db, and plain SQL on the columns through raw(). The SQL side is what tells NULL from zero or
 * empty text, and an integer from a text. Later tests turn to child listings, NULL columns, a
 * closed database and malformed identifiers.
 */
#include <algorithm>

#include <Poco/Exception.h>

#include "store/FSSyncDBFixture.h"

using namespace FerryTest;
using Varmel::Sync::FSSyncRecord;
using Varmel::Sync::FSSyncRecordPtr;

namespace {

class FSSyncDBObjects : public SyncDBTest
{
};

// Every stored value of a record, in column order, with the file id apart.
std::vector<std::string> stored(FSSyncRecord& r)
{
    // Numbers become text so that two records compare as one vector and a mismatch shows the
    // differing values. The sent and placed times and the rename fields are not in the list, so a
    // test that depends on them has to check them itself.
    return {r.id.toString(),        std::to_string(r.getType()),     r.getName(),
            r.getParent(),          r.getFullPath(),                 std::to_string(r.getSize()),
            std::to_string(r.getModified()), r.getAttribs(),         r.getFlags(),
            r.getFriendlyName(),    std::to_string(r.updateVersion), r.updatePeer,
            std::to_string(r.createVersion), r.createPeer,           std::to_string(r.deleted),
            r.getSyncFolderPath(),  r.getLocalParent(),              r.getLocalFullPath(),
            r.getFileCRC(),         r.getFileModTime(),              std::to_string(r.getLocalModNs())};
}

std::vector<std::string> paths(const std::vector<FSSyncRecordPtr>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->getLocalFullPath());
    return out;
}

} // namespace

TEST_F(FSSyncDBObjects, RecordSurvivesTheRoundTripInEveryColumn)
{
    // Quotes in the texts would break a statement that pasted them in unescaped, and the bytes
    // above 0x7F check that UTF-8 passes unchanged. The literal is split before "ator" because a
    // hex escape runs on over following hex digits and would swallow the a.
    Varmel::DataSync::DataSyncRecord base(Poco::UUID("0f8fad5b-d9cb-469f-a165-70867728950e"), 138012345678901234LL,
                                          "it's peer", -5, "cr\xC3\xA9" "ator", 1, 7, "old name");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a size that went through floating
    // point would come back as 9007199254740992.
    FSSyncRecord record(base, 1, "l'\xC3\xA9t\xC3\xA9 \xE6\x96\x87.txt", "/alice/it's", "/alice/it's/l'\xC3\xA9t\xC3\xA9 "
                        "\xE6\x96\x87.txt", 9007199254740993LL, 138000000000000001LL, "r'w", "fl'ag", "Bob O'Neil",
                        "Docs'", "Docs'/sub", "Docs'/sub/f'", "123'4", "16'00", "ignored");
    record.setLocalModNs(-1600000000123456789LL);
    // The file id stored is the second argument, id'42, and not the "ignored" that the record
    // itself carries.
    ASSERT_TRUE(db.FSSyncRecordAdd(&record, "id'42"));

    FSSyncRecordPtr back = db.getFSSyncRecord(record.getFullPath());
    ASSERT_TRUE(back);
    EXPECT_EQ(stored(*back), stored(record));
    EXPECT_EQ(back->getFileID(), "id'42");
    // The record was built with 7 and "old name" here. The row has no column for either, so a
    // record read back starts with zero and empty text.
    EXPECT_EQ(back->renamed, 0);
    EXPECT_EQ(back->renamedFrom, "");
    // Integer columns hold integers, not texts.
    EXPECT_EQ(raw().value("select typeof(SIZE) || typeof(TYPE) || typeof(ISDELETED) || typeof(UPDATEDVERSION) "
                          "from OBJECT"),
              "integerintegerintegerinteger");

    FSSyncRecordPtr byLocal = db.getFSSyncRecordFromLocalFullPath("Docs'/sub/f'");
    ASSERT_TRUE(byLocal);
    EXPECT_EQ(stored(*byLocal), stored(record));
    EXPECT_EQ(db.getLocalFullPathFromUUID(record.id), "Docs'/sub/f'");
    EXPECT_EQ(db.getFileIDFromDB("Docs'/sub/f'"), "id'42");
    EXPECT_TRUE(db.doesObjectExist(record.id));
}

// The local file's exact time: NULL while not known, an integer once kept,
// and kept by a tombstone.
TEST_F(FSSyncDBObjects, LocalExactTimeIsNullUntilKept)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    // quote() writes SQL NULL as the word NULL, which keeps it apart from 0 and from empty text,
    // shown as two quotes.
    EXPECT_EQ(raw().value("select quote(FILEMODNS) from OBJECT"), "NULL");
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->getLocalModNs(), FSSyncRecord::NO_LOCAL_TIME);

    r->setLocalModNs(1600000000000000001LL);
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_EQ(raw().value("select typeof(FILEMODNS) || FILEMODNS from OBJECT"), "integer1600000000000000001");
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->getLocalModNs(), 1600000000000000001LL);
    Poco::Int64 scanned = 0;
    ASSERT_TRUE(db.getScanRows([&scanned](const Varmel::Sync::ScanRow& row) {
        scanned = row.fileModNs;
        return true;
    }));
    EXPECT_EQ(scanned, 1600000000000000001LL);

    r->deleted = 1;
    // The record handed to the delete no longer knows the time. If the delete wrote this column
    // too, the row would now hold NULL instead of 1600000000000000001.
    r->setLocalModNs(FSSyncRecord::NO_LOCAL_TIME);
    ASSERT_TRUE(db.FSSyncRecordDelete(r.get(), false));
    EXPECT_EQ(raw().value("select FILEMODNS from OBJECT"), "1600000000000000001");
}

// The client's own text is kept with the version stamp it was set for: a row
// that a program without the column rewrote for another version, or a
// tombstone, no longer claims it.
TEST_F(FSSyncDBObjects, AnOwnVersionIsKeptForItsStampOnly)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    r->updateVersion = 41;
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    EXPECT_EQ(raw().value("select quote(SENTVERSION) || quote(SENTAT) from OBJECT"), "NULLNULL");
    EXPECT_FALSE(db.getFSSyncRecord(r->getFullPath())->sentHere());

    // The update stores the record's current updateVersion, 41, in SENTVERSION next to this time.
    // A row read back counts as sent here while that number equals UPDATEDVERSION.
    r->setSentAt(138000000000000001LL);
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_EQ(raw().value("select typeof(SENTVERSION) || SENTVERSION || ' ' || SENTAT from OBJECT"),
              "integer41 138000000000000001");
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->sentAt(), 138000000000000001LL);
    EXPECT_TRUE(db.getFSSyncRecordByID(r->id)->sentHere());

    // 42 no longer matches the stored 41, so the claim lapses although both sent columns are still
    // filled. Setting 41 again restores the match, so that the loss seen further down comes from
    // the delete.
    raw().exec("update OBJECT set UPDATEDVERSION = 42");
    EXPECT_FALSE(db.getFSSyncRecord(r->getFullPath())->sentHere());
    raw().exec("update OBJECT set UPDATEDVERSION = 41");
    r->deleted = 1;
    r->updateVersion = 43;
    ASSERT_TRUE(db.FSSyncRecordDelete(r.get(), false));
    EXPECT_FALSE(db.getFSSyncRecord(r->getFullPath())->sentHere());

    r->deleted = 0;
    r->updateVersion = 44;
    // Zero means no own version, and the update leaves NULL in both columns for it, not 0.
    r->setSentAt(0);
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_EQ(raw().value("select quote(SENTVERSION) || quote(SENTAT) from OBJECT"), "NULLNULL");
}

// When the client placed a row's version is kept to the nanosecond, and
// unknown is NULL.
TEST_F(FSSyncDBObjects, APlacementIsKeptToTheNanosecond)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    EXPECT_EQ(raw().value("select quote(PLACEDAT) from OBJECT"), "NULL");
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->placedAt(), FSSyncRecord::NO_LOCAL_TIME);

    // Near this value neighbouring doubles lie 256 apart, so a detour through floating point would
    // change the last digits.
    r->setPlacedAt(1766025000123456789LL);
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_EQ(db.getFSSyncRecordByID(r->id)->placedAt(), 1766025000123456789LL);
    // An update does write the unknown value over a known one, unlike the delete in the test of
    // the local time.
    r->setPlacedAt(FSSyncRecord::NO_LOCAL_TIME);
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_EQ(raw().value("select quote(PLACEDAT) from OBJECT"), "NULL");
}

TEST_F(FSSyncDBObjects, DeletedFlagOtherThanOneIsStoredLive)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    // The flag is mapped and not copied: 2 goes in and 0 comes back, so a caller must set exactly
    // 1 to store a tombstone.
    r->deleted = 2;
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->deleted, 0);
}

TEST_F(FSSyncDBObjects, DuplicateAddFailsAndKeepsTheRow)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), "first"));
    // The copy has the id of the first record, so its insert collides on OBJID. The failure is
    // logged once and returned as false, and the first row keeps its name and file id.
    FSSyncRecord other(*r);
    other.setName("other");
    EXPECT_FALSE(db.FSSyncRecordAdd(&other, "second"));
    EXPECT_EQ(log.count("Exception in FSSyncRecordAdd "), 1);
    EXPECT_EQ(raw().rows("select NAME, FILEID from OBJECT"), (Rows{{"a", "first"}}));
}

TEST_F(FSSyncDBObjects, TombstoneKeepsTheStoredFileId)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    ASSERT_TRUE(db.FSSyncRecordAdd(r.get(), ""));
    ASSERT_TRUE(db.FSSyncRecordUpdate(r.get(), "inode-7"));
    r->deleted = 1;
    r->setSize(99);
    // The delete takes no file id. It writes the flag and the new size and leaves FILEID as the
    // update set it.
    ASSERT_TRUE(db.FSSyncRecordDelete(r.get(), false));
    EXPECT_EQ(raw().rows("select ISDELETED, SIZE, FILEID from OBJECT"), (Rows{{"1", "99", "inode-7"}}));

    // A tombstone is found by server path but never listed as a child.
    EXPECT_EQ(db.getFSSyncRecord(r->getFullPath())->deleted, 1);
    std::vector<FSSyncRecordPtr> children;
    // The second call appends to the same vector, so one check for emptiness covers both listings.
    db.getFSChildren("Docs", children);
    db.getFSAllChildren("Docs", children);
    EXPECT_TRUE(children.empty());
}

TEST_F(FSSyncDBObjects, DeletesWithoutARowChangeNothing)
{
    FSSyncRecordPtr kept = makeRecord("Docs", "Docs/kept");
    ASSERT_TRUE(db.FSSyncRecordAdd(kept.get(), ""));
    FSSyncRecordPtr ghost = makeRecord("Docs", "Docs/ghost");
    // A delete that matches no row still returns true, so its result does not tell whether the row
    // was there.
    EXPECT_TRUE(db.FSSyncRecordDelete(ghost.get(), true));
    EXPECT_TRUE(db.FSSyncRecordDelete(ghost.get(), false));
    EXPECT_TRUE(db.FSSyncRecordFullDelete(ghost->id));
    EXPECT_FALSE(db.doesObjectExist(ghost->id));
    EXPECT_EQ(db.getLocalFullPathFromUUID(ghost->id), "");
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "1");

    EXPECT_TRUE(db.FSSyncRecordFullDelete(kept->id));
    EXPECT_EQ(raw().value("select count(*) from OBJECT"), "0");
}

TEST_F(FSSyncDBObjects, AllChildrenAreTheItemAndEverythingBelowIt)
{
    // The paths are traps for a careless prefix match: AB/z merely begins with A, B/A/c holds it
    // further in, a/q differs in case, and A%/w and A_/v contain LIKE wildcards. Just A, A/x and
    // A/x/y belong to the item.
    for (const char* p : {"A/x/y", "AB/z", "A", "B/A/c", "a/q", "A/x", "A%/w", "A_/v"})
        ASSERT_TRUE(db.FSSyncRecordAdd(makeRecord("A", p).get(), ""));
    FSSyncRecordPtr tomb = makeRecord("A", "A/t");
    tomb->deleted = 1;
    ASSERT_TRUE(db.FSSyncRecordAdd(tomb.get(), ""));

    std::vector<FSSyncRecordPtr> out;
    db.getFSAllChildren("A", out);
    std::vector<std::string> found = paths(out);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], "A");
    // The item's own row has to come first. The order of the rows below it is left open, so the
    // sort starts at the second element.
    std::sort(found.begin() + 1, found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"A", "A/x", "A/x/y"}));

    // Without a row of its own only the rows below are listed, after what
    // the vector held already.
    out.assign(1, makeRecord("A", "earlier"));
    // A trailing slash is not stripped: "A/x/" adds nothing although A/x and A/x/y are stored. "B"
    // has no row of its own, yet B/A/c below it is found.
    db.getFSAllChildren("A/x/", out);
    db.getFSAllChildren("B", out);
    EXPECT_EQ(paths(out), (std::vector<std::string>{"earlier", "B/A/c"}));

    out.clear();
    db.getFSChildren("A", out);
    EXPECT_EQ(paths(out), (std::vector<std::string>{"A/x"}));
}

TEST_F(FSSyncDBObjects, NullColumnsReadAsZeroAndEmpty)
{
    raw().exec("INSERT INTO OBJECT (OBJID, FULLPATH) VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', '/n');");
    FSSyncRecordPtr r = db.getFSSyncRecord("/n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getType(), 0);
    EXPECT_EQ(r->getSize(), 0);
    EXPECT_EQ(r->updateVersion, 0);
    EXPECT_EQ(r->deleted, 0);
    EXPECT_EQ(r->getName(), "");
    EXPECT_EQ(r->getFileID(), "");
    // A path without a row gives a null pointer, which sets it apart from the row above whose
    // columns are merely NULL.
    EXPECT_FALSE(db.getFSSyncRecord("/missing"));
}

TEST_F(FSSyncDBObjects, ClosedDatabaseAnswersWithFailures)
{
    FSSyncRecordPtr r = makeRecord("Docs", "Docs/a");
    // With the connection gone, the calls answer by their ordinary means, false, a null pointer or
    // an untouched vector, and do not throw.
    db.closeDB();
    EXPECT_FALSE(db.FSSyncRecordAdd(r.get(), ""));
    EXPECT_FALSE(db.FSSyncRecordUpdate(r.get(), ""));
    EXPECT_FALSE(db.doesObjectExist(r->id));
    EXPECT_FALSE(db.getFSSyncRecord("/alice/Docs/a"));
    std::vector<FSSyncRecordPtr> out;
    db.getFSAllChildren("Docs", out);
    EXPECT_TRUE(out.empty());
}

TEST_F(FSSyncDBObjects, IdentifierTextIsParsedStrictly)
{
    struct Case
    {
        const char* objid;
        bool valid;
    };
    // Upper and lower case give the same id. The refused texts have a plus where a dash belongs, a
    // g among the hex digits, and a last group one digit short.
    const Case cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0f8fad5b+d9cb-469f-a165-70867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.objid);
        raw().exec("DELETE FROM OBJECT;");
        raw().exec(std::string("INSERT INTO OBJECT (OBJID, FULLPATH) VALUES ('") + c.objid + "', '/p');");
        if (c.valid)
        {
            FSSyncRecordPtr r = db.getFSSyncRecord("/p");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->id, Poco::UUID("0f8fad5b-d9cb-469f-a165-70867728950e"));
        }
        else
        {
            // A damaged identifier throws instead of giving a null pointer, which would read as a
            // missing row.
            EXPECT_THROW(db.getFSSyncRecord("/p"), Poco::SyntaxException);
        }
    }
}

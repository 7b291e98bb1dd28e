/*
 * Drives an index of sync records that is filled by load, from a store or from database rows, and
 * kept up to date through add and changed. The tests compare its look-ups with a second source:
 * the same record asked for another way, a plain walk over the store, or an index loaded from the
 * store. Three distinctions run through them: a path against a parent folder, a live record
 * against a tombstone, and a fact the index holds itself against one it must read from the record.
 */
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "core/DataSyncStore.h"
#include "core/Util.h"
#include "scan/FSEntry.h"
#include "scan/FSUtil.h"
#include "scan/ScanRecordIndex.h"
#include "store/FSSyncDB.h"
#include "support/TempDir.h"

using namespace Varmel::Sync;
using Varmel::DataSync::DataSyncStore;
using FerryTest::TempDir;

namespace {

struct Row
{
    std::string id; // UUID seed: the store hands records out in UUID order
    std::string localParent;
    std::string name;
    std::string localFullPath;
    bool deleted;
    std::string flags;
};

// The full path is built from the name alone, so A/gone.txt gets /alice/gone.txt whatever its
// local folder. Both numbers are 1, which is what the knownLive(1) checks below count on.
FSSyncRecordPtr makeRecord(const Row& row)
{
    FSSyncRecordPtr record(new FSSyncRecord(Varmel::Util::createUUIDFromString(row.id), FSTypeFile, row.name,
        "/alice", "/alice/" + row.name, 1, 1, "", row.flags, "Laptop", "", row.localParent, row.localFullPath));
    record->deleted = row.deleted ? 1 : 0;
    return record;
}

std::vector<std::string> names(const std::vector<FSSyncRecordPtr>& records)
{
    std::vector<std::string> out;
    for (const FSSyncRecordPtr& record : records)
        out.push_back(record->getName());
    return out;
}

} // namespace

TEST(ScanRecordIndexTest, FindsRecordsByPathAndLiveChildrenByParent)
{
    const Row rows[] = {
        {"1", "A", "a.txt", "A/a.txt", false, ""},
        {"2", "A", "gone.txt", "A/gone.txt", true, ""},
        {"3", "A", "skipped.txt", "A/skipped.txt", false, "SKIP"},
        {"4", "", "A", "A", false, ""},
        {"5", "A/B", "c.txt", "A/B/c.txt", false, ""},
        // A record whose path is not its parent and name: found by its path.
        {"6", "A", "odd.txt", "A/B/renamed.txt", false, ""},
        {"7", "", "slash", "/slash", false, ""},
    };
    DataSyncStore store;
    for (const Row& row : rows)
        ASSERT_TRUE(store.insert(makeRecord(row)));
    ScanRecordIndex index;
    ASSERT_TRUE(index.load(store, [] { return false; }));

    // An empty expected name means that nothing may be found. The sixth record shows that the path
    // decides, not parent and name: A/B with renamed.txt finds the record named odd.txt, while A
    // with odd.txt finds nothing.
    const struct
    {
        std::string folder, name, expected;
    } lookups[] = {
        {"A", "a.txt", "a.txt"},
        {"A", "gone.txt", "gone.txt"},
        {"A", "skipped.txt", ""},
        {"", "A", "A"},
        {"A/B", "c.txt", "c.txt"},
        {"A/B", "renamed.txt", "odd.txt"},
        {"A", "odd.txt", ""},
        {"", "slash", ""},
        {"A", "missing", ""},
        {"Z", "a.txt", ""},
    };
    for (const auto& lookup : lookups)
    {
        // With an empty folder the path is the name alone, without a leading slash. So {"",
        // "slash"} asks for slash and misses the record kept under /slash, which is reached
        // further down by the path with its slash.
        const std::string path = lookup.folder.empty() ? lookup.name : lookup.folder + "/" + lookup.name;
        FSSyncRecordPtr byParts = index.folder(lookup.folder).find(lookup.name).record();
        FSSyncRecordPtr byPath = index.find(path);
        EXPECT_EQ(lookup.expected, byParts ? byParts->getName() : "") << path;
        EXPECT_EQ(byParts, byPath) << path;
    }
    EXPECT_EQ("slash", index.find("/slash")->getName());

    std::vector<FSSyncRecordPtr> children;
    index.liveChildren("A", children);
    // Load order is UUID order; the tombstone and the skipped record are no children.
    std::vector<std::string> expected;
    for (const auto& entry : store.getRecords())
    {
        FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry.second);
        // Here the parent counts, not the path, so odd.txt belongs to A although its path lies in
        // A/B. With a.txt that makes the two children expected below.
        if (record->getLocalParent() == "A" && !record->deleted && record->getFlags() != "SKIP")
            expected.push_back(record->getName());
    }
    EXPECT_EQ(expected, names(children));
    EXPECT_EQ(2u, children.size());

    // A child that becomes a tombstone during the scan is no longer listed.
    index.folder("A").find("a.txt").record()->deleted = 1;
    // The tombstone flag was set on the shared object without a call to changed, so liveChildren
    // has to look at the record as it is now.
    children.clear();
    index.liveChildren("A", children);
    EXPECT_EQ(std::vector<std::string>{"odd.txt"}, names(children));
}

TEST(ScanRecordIndexTest, FirstRecordOfAPathStaysAndAddedRecordsComeLast)
{
    DataSyncStore store;
    // Two records claim one path; the first in UUID order is the one found.
    FSSyncRecordPtr first = makeRecord({"x", "A", "dup.txt", "A/dup.txt", false, ""});
    FSSyncRecordPtr second = makeRecord({"y", "A", "dup.txt", "A/dup.txt", false, ""});
    ASSERT_TRUE(store.insert(first));
    ASSERT_TRUE(store.insert(second));
    // The seeds x and y say nothing about which UUID sorts first, so the ids are compared.
    const FSSyncRecordPtr expected = first->id < second->id ? first : second;

    ScanRecordIndex index;
    ASSERT_TRUE(index.load(store, [] { return false; }));
    EXPECT_EQ(expected, index.folder("A").find("dup.txt").record());

    FSSyncRecordPtr added = makeRecord({"z", "A", "new.txt", "A/new.txt", false, ""});
    FSSyncRecordPtr top = makeRecord({"t", "", "Top", "Top", false, ""});
    index.add(added);
    index.add(top);
    EXPECT_EQ(added, index.folder("A").find("new.txt").record());
    EXPECT_EQ(added, index.find("A/new.txt"));
    EXPECT_EQ(top, index.folder("").find("Top").record());
    // Adding another record for a path that has one leaves the first.
    index.add(makeRecord({"w", "A", "dup.txt", "A/dup.txt", false, ""}));
    EXPECT_EQ(expected, index.find("A/dup.txt"));

    std::vector<FSSyncRecordPtr> children;
    index.liveChildren("A", children);
    // A now has four live children: the two loaded dup.txt records, new.txt and the dup.txt added
    // last. A record that loses the look-up by path still counts as a child; Top has another
    // parent. The loaded pair takes places 0 and 1, which puts new.txt at 2.
    ASSERT_EQ(4u, children.size());
    EXPECT_EQ(added, children[2]);

    // A large folder is ordered another way; every name is still found.
    DataSyncStore large;
    for (int i = 0; i < 200; ++i)
    {
        // The remainder makes f0 to f49 appear twice and f50 to f149 once, so the folder holds
        // both repeated and single names.
        const std::string name = "f" + std::to_string(i % 150);
        ASSERT_TRUE(large.insert(makeRecord({"large" + std::to_string(i), "L", name, "L/" + name, false, ""})));
    }
    ASSERT_TRUE(index.load(large, [] { return false; }));
    for (int i = 0; i < 150; ++i)
    {
        const std::string name = "f" + std::to_string(i);
        FSSyncRecordPtr firstOfName;
        for (const auto& entry : large.getRecords())
        {
            if (!firstOfName && static_cast<FSSyncRecord&>(*entry.second).getName() == name)
                firstOfName = boost::static_pointer_cast<FSSyncRecord>(entry.second);
        }
        EXPECT_EQ(firstOfName, index.folder("L").find(name).record()) << name;
    }
    EXPECT_FALSE(index.folder("L").find("f150"));

    // A stop ends the load early.
    int asked = 0;
    // The first question gets 1 > 1, false, and the second 2 > 1, true. The load of two records
    // therefore has to ask more than once to be stopped, and then returns false.
    EXPECT_FALSE(index.load(store, [&asked] { return ++asked > 1; }));
}

TEST(ScanRecordIndexTest, TellsUnchangedLiveRecordsWithoutReadingThemUntilTheyChange)
{
    DataSyncStore store;
    FSSyncRecordPtr kept = makeRecord({"1", "A", "kept.txt", "A/kept.txt", false, ""});
    FSSyncRecordPtr gone = makeRecord({"2", "A", "gone.txt", "A/gone.txt", false, ""});
    FSSyncRecordPtr tomb = makeRecord({"3", "A", "tomb.txt", "A/tomb.txt", true, ""});
    FSSyncRecordPtr odd = makeRecord({"4", "A", "odd.txt", "A/other/odd.txt", false, ""});
    for (const FSSyncRecordPtr& record : {kept, gone, tomb, odd})
        ASSERT_TRUE(store.insert(record));
    ScanRecordIndex index;
    ASSERT_TRUE(index.load(store, [] { return false; }));
    // This Folder is kept while the index is told of changes and given a new record, so its later
    // answers must not come from a copy taken now.
    ScanRecordIndex::Folder folder = index.folder("A");

    EXPECT_TRUE(folder.find("kept.txt").knownLive(1));
    // A size that differs from the held one makes the answer false; without an argument no size is
    // compared. A tombstone is not live, yet find still returns it.
    EXPECT_FALSE(folder.find("kept.txt").knownLive(2));
    EXPECT_FALSE(folder.find("tomb.txt").knownLive());
    EXPECT_TRUE(folder.find("tomb.txt"));

    // Children on disk are left out without reading them; the record whose
    // path lies elsewhere is always handed out.
    auto onDisk = [](std::string_view name) { return name == "kept.txt" || name == "gone.txt"; };
    std::vector<FSSyncRecordPtr> toCheck;
    // The return value counts all live children, handed out or not: kept.txt, gone.txt and odd.txt
    // make 3, and the tombstone is left out. The callback helps decide which of them land in
    // toCheck.
    EXPECT_EQ(3u, index.liveChildrenNotIn("A", onDisk, toCheck));
    EXPECT_EQ(std::vector<std::string>{"odd.txt"}, names(toCheck));
    toCheck.clear();
    EXPECT_EQ(3u, index.liveChildrenNotIn("A", [](std::string_view) { return false; }, toCheck));
    EXPECT_EQ(3u, toCheck.size());

    // Once changed, a record is read again wherever it is asked for.
    kept->setSize(5);
    index.changed(kept);
    // Neither the old size 1 nor the new size 5 is answered from the index: after changed, the
    // caller has to go to the record.
    EXPECT_FALSE(folder.find("kept.txt").knownLive(1));
    EXPECT_FALSE(folder.find("kept.txt").knownLive(5));
    EXPECT_EQ(kept, folder.find("kept.txt").record());
    gone->deleted = 1;
    index.changed(gone);
    toCheck.clear();
    // gone.txt is a tombstone now, so 2 are live. kept.txt is handed out although onDisk knows it,
    // because it changed after the load.
    EXPECT_EQ(2u, index.liveChildrenNotIn("A", onDisk, toCheck));
    std::vector<std::string> checked = names(toCheck);
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ((std::vector<std::string>{"kept.txt", "odd.txt"}), checked);

    // A record the scan added is never known without reading it.
    FSSyncRecordPtr added = makeRecord({"5", "A", "new.txt", "A/new.txt", false, ""});
    index.add(added);
    EXPECT_FALSE(folder.find("new.txt").knownLive(1));
    EXPECT_EQ(added, folder.find("new.txt").record());
}

TEST(ScanRecordIndexTest, RowsFromTheDatabaseAreIndexedAsTheStoreIsAndRecordsReadOnlyWhenAskedFor)
{
    // Written in reverse UUID order, so that the table hands the rows out in
    // another order than a store; the odd record lies in another folder's slot.
    const Row rows[] = {
        {"1", "A", "a.txt", "A/a.txt", false, ""},
        {"2", "A", "gone.txt", "A/gone.txt", true, ""},
        {"3", "A", "skipped.txt", "A/skipped.txt", false, "SKIP"},
        {"4", "", "A", "A", false, "READONLY"},
        {"5", "A/B", "c.txt", "A/B/c.txt", false, ""},
        {"6", "A", "odd.txt", "A/B/renamed.txt", false, ""},
        {"7", "A", "b.txt", "A/b.txt", false, ""},
        {"8", "A/B", "d.txt", "A/B/d.txt", false, ""},
        {"9", "A", "c.txt", "A/c.txt", false, ""},
    };
    DataSyncStore store;
    for (const Row& row : rows)
        ASSERT_TRUE(store.insert(makeRecord(row)));
    TempDir data;
    FSSyncDB db;
    ASSERT_TRUE(db.openDB(data / "rows.db", ""));
    const DataSyncStore::RecordMap& records = store.getRecords();
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        ASSERT_TRUE(db.FSSyncRecordAdd(static_cast<FSSyncRecord*>(it->second.get()), ""));

    ScanRecordIndex fromStore;
    ASSERT_TRUE(fromStore.load(store, [] { return false; }));
    std::vector<Poco::UUID> fetched;
    ScanRecordIndex fromRows;
    // The index calls this function when it needs a whole record; writing each id down shows which
    // calls caused a read. Both captures are references, and fetched and db are declared before
    // the index and so outlive it.
    ASSERT_TRUE(fromRows.load(db, [&db, &fetched](const Poco::UUID& id) {
        fetched.push_back(id);
        return db.getFSSyncRecordByID(id);
    }, [] { return false; }));

    // Lean facts need no record.
    EXPECT_TRUE(fromRows.folder("A").find("a.txt").knownLive(1));
    EXPECT_FALSE(fromRows.folder("A").find("gone.txt").knownLive());
    EXPECT_EQ("READONLY", fromRows.locate("A").flags());
    EXPECT_EQ("", fromRows.locate("A/a.txt").flags());
    EXPECT_FALSE(fromRows.locate("A/skipped.txt"));
    std::vector<std::string> childNames;
    EXPECT_FALSE(fromRows.anyLiveChild("A", [&childNames](std::string_view name) {
        childNames.emplace_back(name);
        return false;
    }));
    EXPECT_TRUE(fetched.empty());

    std::vector<FSSyncRecordPtr> expected, actual;
    fromStore.liveChildren("A", expected);
    EXPECT_EQ(names(expected), childNames);
    fromRows.liveChildren("A", actual);
    EXPECT_EQ(names(expected), names(actual));
    // The live children of A are a.txt, odd.txt, b.txt and c.txt, one read for each; gone.txt and
    // skipped.txt cause none.
    EXPECT_EQ(4u, fetched.size());
    for (const char* parent : {"A/B", ""})
    {
        expected.clear();
        actual.clear();
        fromStore.liveChildren(parent, expected);
        fromRows.liveChildren(parent, actual);
        EXPECT_EQ(names(expected), names(actual)) << parent;
    }

    // A record is read once and the same object is handed out after.
    fetched.clear();
    // gone.txt was not read with the children, being a tombstone, so this find is its first read.
    // The look-up by folder below adds none, which leaves fetched at 1.
    FSSyncRecordPtr gone = fromRows.find("A/gone.txt");
    ASSERT_TRUE(gone);
    EXPECT_EQ("/alice/gone.txt", gone->getFullPath());
    EXPECT_EQ(1, gone->deleted);
    EXPECT_EQ(gone, fromRows.folder("A").find("gone.txt").record());
    EXPECT_EQ(1u, fetched.size());

    // Told of a change, the index hands out the changed object.
    FSSyncRecordPtr changed = db.getFSSyncRecordByID(gone->id);
    // This is a second object with the same id, read afresh from the database; the index must
    // replace the one it handed out before.
    changed->deleted = 0;
    fromRows.changed(changed);
    EXPECT_EQ(changed, fromRows.find("A/gone.txt"));
    EXPECT_FALSE(fromRows.folder("A").find("gone.txt").knownLive());
}

namespace {

// Asks index, after each step of a scan that adds, deletes and revives
// records, whether a folder has a live child of each NFC name, and compares
// the look-up with a walk of the folder's children.
void expectNfcLookUpAnswersAsTheWalk(ScanRecordIndex& index, const std::string& kind)
{
    // Some of these can never match. toNFC gives the composed form, so the name spelt with
    // \xcc\x81 equals no result; the name with \xff has no NFC form; A/B with renamed.txt or
    // odd.txt fails because that record's parent is A.
    const std::pair<std::string, std::string> asked[] = {
        {"A", "Caf\xc3\xa9.txt"}, {"A", "Cafe\xcc\x81.txt"}, {"A", "gone.txt"}, {"A", "skipped.txt"},
        {"A", "bad\xff.txt"}, {"A", "odd.txt"}, {"A/B", "renamed.txt"}, {"A/B", "odd.txt"}, {"", "A"},
        {"A", "new.txt"}, {"C", "new.txt"}, {"A", "A"}, {"A", "Stra\xc3\x9f" "e"}, {"A", "R\xc3\xa9sum\xc3\xa9"}, {"Z", "a.txt"},
    };
    // Gives the reference answer: it normalises the name of a live child and compares it with the
    // one asked for, without using the NFC look-up under test.
    auto walked = [&index](const std::string& parent, const std::string& name) {
        std::string normal;
        return index.anyLiveChild(parent, [&name, &normal](std::string_view child) {
            return toNFC(std::string(child), normal) && normal == name;
        });
    };
    FSSyncRecordPtr firstNew;
    // The steps run in order on one index and build on each other: the last revives the record
    // that a middle one deleted.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"as loaded", [] {}},
        {"a record added",
            [&] {
                firstNew = makeRecord({"7", "A", "new.txt", "A/new.txt", false, ""});
                index.add(firstNew);
            }},
        {"one in a new folder", [&] { index.add(makeRecord({"8", "C", "new.txt", "C/new.txt", false, ""})); }},
        {"one whose name is decomposed",
            [&] { index.add(makeRecord({"9", "A", "Re\xcc\x81sume\xcc\x81", "A/Re\xcc\x81sume\xcc\x81", false, ""})); }},
        {"a loaded record deleted",
            [&] {
                FSSyncRecordPtr record = index.find("A/Cafe\xcc\x81.txt");
                record->deleted = 1;
                index.changed(record);
            }},
        {"an added record deleted", [&] { firstNew->deleted = 1; }},
        {"a record deleted when loaded revived",
            [&] {
                // A tombstone at load time becomes a live child, so the look-up by name must cover
                // records that were not live when loaded.
                FSSyncRecordPtr record = index.find("A/gone.txt");
                record->deleted = 0;
                index.changed(record);
            }},
        {"the deleted loaded record revived",
            [&] {
                FSSyncRecordPtr record = index.find("A/Cafe\xcc\x81.txt");
                record->deleted = 0;
                index.changed(record);
            }},
    };
    for (const auto& step : steps)
    {
        step.second();
        for (const auto& question : asked)
        {
            EXPECT_EQ(walked(question.first, question.second),
                index.hasLiveChildNamedInNfc(question.first, question.second))
                << kind << ", " << step.first << ": " << question.first << " / " << question.second;
            // The record found is such a child.
            const ScanRecordIndex::Found found = index.liveChildNamedInNfc(question.first, question.second);
            EXPECT_EQ(walked(question.first, question.second), static_cast<bool>(found));
            if (!found)
                continue;
            const FSSyncRecordPtr record = found.record();
            ASSERT_TRUE(record) << kind << ", " << step.first << ": " << question.second;
            std::string normal;
            EXPECT_FALSE(record->deleted);
            EXPECT_EQ(question.first, record->getLocalParent());
            EXPECT_TRUE(toNFC(record->getName(), normal) && normal == question.second)
                << kind << ", " << step.first << ": " << record->getName();
        }
    }
}

// Shared by both tests below. The literal that ends in a separate "e" is split because e is a hex
// digit and would be read into the escape before it. Seeds 7 to 9 are left to the records that the
// steps add.
const Row kNfcRows[] = {
    {"1", "A", "Cafe\xcc\x81.txt", "A/Cafe\xcc\x81.txt", false, ""}, // decomposed
    {"2", "A", "gone.txt", "A/gone.txt", true, ""},
    {"3", "A", "skipped.txt", "A/skipped.txt", false, "SKIP"},
    {"4", "A", "bad\xff.txt", "A/bad\xff.txt", false, ""}, // no NFC form
    {"5", "A", "odd.txt", "A/B/renamed.txt", false, ""}, // kept in another folder's slot
    {"6", "", "A", "A", false, ""},
    {"a", "A", "Stra\xc3\x9f" "e", "A/Stra\xc3\x9f" "e", false, ""},
};

} // namespace

TEST(ScanRecordIndexTest, NfcNameLookUpAnswersAsAWalkOfTheLiveChildrenWhileTheScanAddsAndDeletes)
{
    DataSyncStore store;
    for (const Row& row : kNfcRows)
        ASSERT_TRUE(store.insert(makeRecord(row)));
    ScanRecordIndex index;
    ASSERT_TRUE(index.load(store, [] { return false; }));
    expectNfcLookUpAnswersAsTheWalk(index, "from a store");

    // Asked first after the scan added records, the folder's names include them.
    DataSyncStore other;
    // A second store with new records is needed, because the steps above changed the flags of
    // objects that the first store shares with its index.
    for (const Row& row : kNfcRows)
        ASSERT_TRUE(other.insert(makeRecord(row)));
    ScanRecordIndex late;
    ASSERT_TRUE(late.load(other, [] { return false; }));
    late.add(makeRecord({"7", "A", "Cafe\xcc\x81.md", "A/Cafe\xcc\x81.md", false, ""}));
    EXPECT_TRUE(late.hasLiveChildNamedInNfc("A", "Caf\xc3\xa9.md"));
    EXPECT_TRUE(late.hasLiveChildNamedInNfc("A", "Caf\xc3\xa9.txt"));
    EXPECT_FALSE(late.hasLiveChildNamedInNfc("A", "Cafe\xcc\x81.md")); // not an NFC name
}

TEST(ScanRecordIndexTest, NfcNameLookUpOnRowsFromTheDatabaseReadsOnlyTheRecordsItFinds)
{
    DataSyncStore store;
    for (const Row& row : kNfcRows)
        ASSERT_TRUE(store.insert(makeRecord(row)));
    TempDir data;
    FSSyncDB db;
    ASSERT_TRUE(db.openDB(data / "rows.db", ""));
    for (const auto& entry : store.getRecords())
        ASSERT_TRUE(db.FSSyncRecordAdd(static_cast<FSSyncRecord*>(entry.second.get()), ""));

    std::vector<Poco::UUID> fetched;
    ScanRecordIndex index;
    ASSERT_TRUE(index.load(db, [&db, &fetched](const Poco::UUID& id) {
        fetched.push_back(id);
        return db.getFSSyncRecordByID(id);
    }, [] { return false; }));
    EXPECT_TRUE(index.hasLiveChildNamedInNfc("A", "Caf\xc3\xa9.txt"));
    EXPECT_FALSE(index.hasLiveChildNamedInNfc("A", "new.txt"));
    // Both answers, found and not found, must come without a read. This is checked before the
    // steps run, since they read records through find and record.
    EXPECT_TRUE(fetched.empty());

    expectNfcLookUpAnswersAsTheWalk(index, "from rows");
}

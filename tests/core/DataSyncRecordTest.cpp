/*
 * Checks a record's base fields: defaults, comparison and copying, and the way they travel through
 * a row of named columns. The tests work from one sample record with distinctive values, so a
 * field lost on the way shows up. Saving writes all eight fields, while loading reads them in a
 * fixed order and stops at the first one that is missing or has the wrong kind.
 */
#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include "core/DataSyncRecord.h"
#include "core/Exception.h"
#include "core/VariantRow.h"
#include "support/LogCapture.h"

using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using Varmel::DataSync::DataSyncRecord;

namespace {

DataSyncRecord sample()
{
    return DataSyncRecord(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), 138423540300000000LL, "host 'ä'",
        -5, "server", 1, 3, "old name.txt");
}

} // namespace

TEST(DataSyncRecord, DefaultsAndComparison)
{
    const DataSyncRecord empty;
    EXPECT_TRUE(empty.id.isNull());
    EXPECT_EQ(0, empty.updateVersion);
    EXPECT_EQ(0, empty.createVersion);
    EXPECT_EQ("", empty.updatePeer);
    EXPECT_EQ(0, empty.deleted);
    EXPECT_EQ(0, empty.renamed);

    const DataSyncRecord base = sample();
    EXPECT_EQ(base, sample());
    // Each of the eight fields takes part in the comparison.
    std::vector<void (*)(DataSyncRecord&)> changes = {
        [](DataSyncRecord& r) { r.id = Poco::UUID("6ba7b811-9dad-11d1-80b4-00c04fd430c8"); },
        [](DataSyncRecord& r) { r.updateVersion += 1; },
        [](DataSyncRecord& r) { r.updatePeer += "x"; },
        [](DataSyncRecord& r) { r.createVersion += 1; },
        [](DataSyncRecord& r) { r.createPeer += "x"; },
        [](DataSyncRecord& r) { r.deleted = 0; },
        [](DataSyncRecord& r) { r.renamed = 0; },
        [](DataSyncRecord& r) { r.renamedFrom += "x"; },
    };
    // copy then has to bring back the one changed field, so a field left out of either the
    // comparison or copy fails at its own index.
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        DataSyncRecord changed = sample();
        changes[i](changed);
        EXPECT_NE(base, changed) << "field " << i;
        changed.copy(base);
        EXPECT_EQ(base, changed) << "field " << i;
    }
}

TEST(DataSyncRecord, RowRoundTrip)
{
    DataSyncRecord saved = sample();
    VariantRow row;
    row["other"] = VariantField(1);
    row["BDR_UTS"] = VariantField("overwritten");
    saved.saveBase(row);
    // Eight base fields plus "other", which saving leaves alone. BDR_UTS was there before and is
    // replaced, text by number, so it does not add to the count.
    EXPECT_EQ(9u, row.getNumFields());
    EXPECT_EQ("6ba7b810-9dad-11d1-80b4-00c04fd430c8", row["BDR_ID"].getString());
    EXPECT_EQ(138423540300000000LL, row["BDR_UTS"].getInt64());
    EXPECT_EQ(1, row["BDR_DELETED"].getInt());

    DataSyncRecord loaded;
    loaded.loadBase(row);
    EXPECT_EQ(saved, loaded);
}

TEST(DataSyncRecord, IncompleteRowLoadsUpToTheGap)
{
    VariantRow full;
    sample().saveBase(full);

    struct Case
    {
        const char* drop;   // field removed from the row
        const char* retype; // or field given another kind
    } cases[] = {{"BDR_UTS", nullptr}, {nullptr, "BDR_UTS"}, {"BDR_RENAMEDSTR", nullptr}, {nullptr, "BDR_DELETED"}};
    for (const Case& c : cases)
    {
        VariantRow row;
        for (const std::string* name = full.getFirstIndex(); name; name = full.getNextIndex())
        {
            // drop is tested for null first, since comparing a string with a null pointer is
            // undefined.
            if (c.drop && *name == c.drop)
                continue;
            row[*name] = (c.retype && *name == c.retype) ? VariantField(true) : full[*name];
        }
        const unsigned long fields = row.getNumFields();

        FerryTest::LogCapture log({"DataSyncRecord"});
        // Filled with values unlike the sample's, so each field tells whether loading reached it.
        DataSyncRecord loaded(Poco::UUID(), 77, "keep", 88, "keep", 0, 0, "keep");
        loaded.loadBase(row);
        EXPECT_EQ(1, log.count("Caught BadVariantRequest Exception in loadBase"));
        EXPECT_EQ(fields, row.getNumFields()); // reading adds nothing to the row
        EXPECT_EQ(sample().id, loaded.id);
        const std::string gap = c.drop ? c.drop : c.retype;
        if (gap == "BDR_UTS")
        {
            EXPECT_EQ(77, loaded.updateVersion);
            EXPECT_EQ("keep", loaded.updatePeer);
            EXPECT_EQ("keep", loaded.renamedFrom);
        }
        else if (gap == "BDR_DELETED")
        {
            // The create version comes before BDR_DELETED and is loaded; deleted keeps the 0 given
            // above, not the sample's 1.
            EXPECT_EQ(-5, loaded.createVersion);
            EXPECT_EQ(0, loaded.deleted);
            EXPECT_EQ("keep", loaded.renamedFrom);
        }
        else
        {
            // BDR_RENAMEDSTR is read last, so the rest is already loaded.
            EXPECT_EQ(3, loaded.renamed);
            EXPECT_EQ("keep", loaded.renamedFrom);
        }
    }
}

// The field is present and of the right kind, but its text is no UUID. Unlike a missing or
// mistyped field, this leaves loadBase as an exception, which callers have to expect.
TEST(DataSyncRecord, BadIdentifierTextIsNotSwallowed)
{
    VariantRow row;
    sample().saveBase(row);
    row["BDR_ID"] = VariantField("not-a-uuid");
    DataSyncRecord loaded;
    EXPECT_THROW(loaded.loadBase(row), Poco::SyntaxException);
}

TEST(DataSyncRecord, BaseHasNoStrategyAndNoByteForm)
{
    DataSyncRecord rec = sample();
    EXPECT_FALSE(rec.getConflictResolutionStrategy());
    EXPECT_FALSE(rec.toRawData());
    rec.isConflict(true);
    // The base accepts a null pointer here and keeps its fields.
    boost::shared_ptr<Varmel::Data::RawData> none;
    rec.fromRawData(none);
    EXPECT_EQ(sample(), rec);
}

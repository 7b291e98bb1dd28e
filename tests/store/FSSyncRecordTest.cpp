/*
 * Checks a sync record that adds names, paths and sizes to a base record: what its constructors
 * fill in, how it travels as a row of named fields and as bytes, and what an incomplete row or
 * buffer leaves behind. Several cases start from one filled record and share a helper that
 * compares just the fields the row carries; local paths and content checks are asserted apart,
 * since they do not travel. The last case makes 3000 random changes to one record and holds it
 * against plain strings after each.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include "core/DataSyncStore.h"
#include "core/Exception.h"
#include "core/RawData.h"
#include "store/FSSyncRecord.h"
#include "support/LogCapture.h"

using Varmel::Data::RawData;
using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using Varmel::DataSync::DataSyncRecord;
using Varmel::Sync::FSSyncRecord;

namespace {

const Poco::UUID ID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The name holds a space, quotes and a non-ASCII letter, and the size 5000000000 does not fit in
// 32 bits, so a round trip that mishandles text or narrows the size shows up.
FSSyncRecord full()
{
    DataSyncRecord base(ID, 900, "server", 800, "host", 1, 2, "was.txt");
    return FSSyncRecord(base, 1, "a 'b' ü.txt", "/alice/Docs", "/alice/Docs/a 'b' ü.txt", 5000000000LL,
        138423540300000000LL, "rw", "SKIP", "Friendly", "Docs", "My Files/Docs", "My Files/Docs/a 'b' ü.txt",
        "12345", "1623061230", "4711");
}

// Every field of the row form, local side and content checks excluded.
void expectSameRowForm(FSSyncRecord& want, FSSyncRecord& got)
{
    // The casts select the base type's comparison, which does not see the fields added by the
    // derived record; the getters below cover those.
    EXPECT_EQ(static_cast<DataSyncRecord&>(want), static_cast<DataSyncRecord&>(got));
    EXPECT_EQ(want.getType(), got.getType());
    EXPECT_EQ(want.getName(), got.getName());
    EXPECT_EQ(want.getParent(), got.getParent());
    EXPECT_EQ(want.getFullPath(), got.getFullPath());
    EXPECT_EQ(want.getSize(), got.getSize());
    EXPECT_EQ(want.getModified(), got.getModified());
    EXPECT_EQ(want.getAttribs(), got.getAttribs());
    EXPECT_EQ(want.getFlags(), got.getFlags());
    EXPECT_EQ(want.getFriendlyName(), got.getFriendlyName());
}

} // namespace

TEST(FSSyncRecord, Constructors)
{
    FSSyncRecord empty;
    // An unset type is -1, because 0 and 1 are both used by filled records below.
    EXPECT_EQ(-1, empty.getType());
    EXPECT_EQ(0, empty.getSize());
    EXPECT_EQ(0, empty.getModified());
    EXPECT_EQ("", empty.getName());
    EXPECT_EQ("", empty.getLocalFullPath());
    // Saving a record that was never filled must work too and write defaults.
    VariantRow row = empty.saveFSRecord();
    EXPECT_EQ(-1, row["FSTYPE"].getInt());
    EXPECT_EQ("00000000-0000-0000-0000-000000000000", row["BDR_ID"].getString());
    EXPECT_EQ(0, row["BDR_DELETED"].getInt());

    // This constructor takes no base record, so version and peer stay unset until a store takes
    // the record in.
    FSSyncRecord local(ID, 0, "Docs", "/alice", "/alice/Docs", 0, 5, "", "", "", "Docs", "My Files", "My Files/Docs");
    EXPECT_EQ(ID, local.id);
    EXPECT_EQ(0, local.updateVersion);
    EXPECT_EQ("", local.updatePeer);
    EXPECT_EQ("My Files", local.getLocalParent());
    EXPECT_EQ("My Files/Docs", local.getLocalFullPath());
    EXPECT_EQ("", local.getFileID());

    FSSyncRecord loaded = full();
    EXPECT_EQ(DataSyncRecord(ID, 900, "server", 800, "host", 1, 2, "was.txt"), static_cast<DataSyncRecord&>(loaded));
    EXPECT_EQ("My Files/Docs", loaded.getLocalParent());
    EXPECT_EQ("My Files/Docs/a 'b' ü.txt", loaded.getLocalFullPath());
    EXPECT_EQ("12345", loaded.getFileCRC());
    EXPECT_EQ("1623061230", loaded.getFileModTime());
    EXPECT_EQ("4711", loaded.getFileID());

    // Changing the deleted mark leaves the version at 900; it does not count as an update by
    // itself.
    loaded.setIsDeleted(false);
    EXPECT_EQ(0, loaded.deleted);
    EXPECT_EQ(900, loaded.updateVersion);
    loaded.setIsDeleted(true);
    EXPECT_EQ(1, loaded.deleted);
}

TEST(FSSyncRecord, RowFormRoundTrip)
{
    FSSyncRecord saved = full();
    VariantRow row = saved.saveFSRecord();
    // Pins the row's size: a field added to or dropped from the row has to be changed here as
    // well.
    EXPECT_EQ(17u, row.getNumFields());
    EXPECT_FALSE(row.hasField("LOCALFULLPATH"));
    EXPECT_EQ(5000000000LL, row["FSSIZE"].getInt64());

    // Loading into a fresh record shows what the row leaves out: saved had local paths, a CRC and
    // a file id, and here they stay empty.
    FSSyncRecord loaded;
    loaded.loadFSRecord(row);
    expectSameRowForm(saved, loaded);
    EXPECT_EQ("", loaded.getLocalFullPath());
    EXPECT_EQ("", loaded.getLocalParent());
    EXPECT_EQ("", loaded.getSyncFolderPath());
    EXPECT_EQ("", loaded.getFileCRC());
    EXPECT_EQ("", loaded.getFileID());
}

TEST(FSSyncRecord, ByteFormRoundTrip)
{
    FSSyncRecord saved = full();
    boost::shared_ptr<RawData> data = saved.toRawData();
    ASSERT_TRUE(data);
    // The buffer is exactly as large as the row, so nothing remains once it is written.
    EXPECT_EQ(static_cast<unsigned long>(saved.saveFSRecord().getSize()), data->getTotalBytes());
    EXPECT_EQ(0u, data->getRemainingBytes());

    // Writing left the position at the end; without the reset the load would find no bytes to
    // read. The second load below needs it for the same reason.
    data->reset();
    FSSyncRecord loaded;
    loaded.fromRawData(data);
    expectSameRowForm(saved, loaded);

    // Through the base class, as the store's holders see it.
    boost::shared_ptr<DataSyncRecord> asBase = boost::make_shared<FSSyncRecord>();
    data->reset();
    asBase->fromRawData(data);
    EXPECT_EQ(static_cast<DataSyncRecord&>(saved), *asBase);
}

// fromRawData takes all or nothing. An empty buffer, a null pointer and a row without "FSSIZE"
// each throw, and the target still matches full() at the end. loadFSRecord differs: it keeps what
// it had set before the throw.
TEST(FSSyncRecord, BadByteFormLeavesTheRecordUnchanged)
{
    FSSyncRecord target = full();
    boost::shared_ptr<RawData> empty(new RawData(0ul));
    EXPECT_THROW(target.fromRawData(empty), Varmel::Data::BadVariantRequest);
    boost::shared_ptr<RawData> none;
    EXPECT_THROW(target.fromRawData(none), Varmel::Data::BadVariantRequest);

    // A row that lacks one of the record's own fields.
    FSSyncRecord other;
    VariantRow row = other.saveFSRecord();
    VariantRow partial;
    // The row itself keeps the position of this walk, and a null name ends it.
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
    {
        if (*name != "FSSIZE")
            partial[*name] = row[*name];
    }
    // Sized from the shortened row, so the bytes form a whole row and the throw comes from the
    // absent field, not from a buffer that ends early.
    boost::shared_ptr<RawData> data(new RawData(static_cast<unsigned long>(partial.getSize())));
    ASSERT_TRUE(partial.write(data));
    data->reset();
    FerryTest::LogCapture log({"DataSyncRecord", "Variant"});
    EXPECT_THROW(target.fromRawData(data), Varmel::Data::BadVariantRequest);
    FSSyncRecord untouched = full();
    expectSameRowForm(untouched, target);
}

TEST(FSSyncRecord, RowWithGapsLoadsAsFarAsItCan)
{
    // Without "FSSIZE" the fields before it are set, then the read throws.
    FSSyncRecord saved = full();
    VariantRow row = saved.saveFSRecord();
    VariantRow noSize;
    VariantRow noBaseUpdate;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
    {
        if (*name != "FSSIZE")
            noSize[*name] = row[*name];
        if (*name != "BDR_UPEER")
            noBaseUpdate[*name] = row[*name];
    }
    FSSyncRecord partial;
    EXPECT_THROW(partial.loadFSRecord(noSize), Varmel::Data::BadVariantRequest);
    // The order of reads in loadFSRecord shows here: type and full path come before the size, the
    // attributes after it. Moving a read changes what a throw leaves behind.
    EXPECT_EQ(1, partial.getType());
    EXPECT_EQ(saved.getFullPath(), partial.getFullPath());
    EXPECT_EQ(0, partial.getSize());
    EXPECT_EQ("", partial.getAttribs());

    // A missing base field is logged; the record's own fields still load.
    FerryTest::LogCapture log({"DataSyncRecord"});
    FSSyncRecord baseGap;
    // No throw reaches the caller here. The base part stops at "BDR_UPEER": updateVersion was read
    // before it and is 900, while createVersion comes later and stays 0 instead of 800.
    baseGap.loadFSRecord(noBaseUpdate);
    EXPECT_EQ(1, log.count("Caught BadVariantRequest Exception in loadBase"));
    EXPECT_EQ(900, baseGap.updateVersion);
    EXPECT_EQ("", baseGap.updatePeer);
    EXPECT_EQ(0, baseGap.createVersion);
    EXPECT_EQ(saved.getFriendlyName(), baseGap.getFriendlyName());
    EXPECT_EQ(saved.getSize(), baseGap.getSize());
}

TEST(FSSyncRecord, LivesInAStoreAsItsBase)
{
    // The callback supplies the version that addNewRecord stamps on a record, here 42, and
    // peerName supplies the peer.
    Varmel::DataSync::DataSyncStore store([] { return Poco::Int64(42); });
    store.peerName = "host";
    auto rec = boost::make_shared<FSSyncRecord>(
        ID, 1, "a", "/alice", "/alice/a", 1, 2, "", "", "", "Docs", "My Files", "My Files/a");
    ASSERT_TRUE(store.addNewRecord(rec));
    EXPECT_EQ(42, rec->updateVersion);
    EXPECT_EQ("host", rec->createPeer);
    // The store hands out the base type. The cast back succeeds only if it kept the whole object
    // and not a copy of the base part, which would have lost the local path.
    auto back = boost::dynamic_pointer_cast<FSSyncRecord>(store.getRecord(ID));
    ASSERT_TRUE(back);
    EXPECT_EQ("My Files/a", back->getLocalFullPath());

    FSSyncRecord copy(*rec); // transfer jobs hold copies
    copy.setFileCRC("1");
    EXPECT_EQ("", rec->getFileCRC());
    EXPECT_EQ(42, copy.updateVersion);
}

namespace {

// The record's fields as plain texts, to hold the record against.
struct PlainRecord
{
    std::string name, parent, localParent, fullPath, localFullPath, attribs, flags, friendly, syncFolder, crc,
        modTime, fileId;
};

// The step goes into each message, so a failure can be traced to the change that caused it.
void expectSame(const PlainRecord& want, FSSyncRecord& got, int step)
{
    EXPECT_EQ(want.name, got.getName()) << "step " << step;
    EXPECT_EQ(want.parent, got.getParent()) << "step " << step;
    EXPECT_EQ(want.localParent, got.getLocalParent()) << "step " << step;
    EXPECT_EQ(want.fullPath, got.getFullPath()) << "step " << step;
    EXPECT_EQ(want.localFullPath, got.getLocalFullPath()) << "step " << step;
    EXPECT_EQ(want.attribs, got.getAttribs()) << "step " << step;
    EXPECT_EQ(want.flags, got.getFlags()) << "step " << step;
    EXPECT_EQ(want.friendly, got.getFriendlyName()) << "step " << step;
    EXPECT_EQ(want.syncFolder, got.getSyncFolderPath()) << "step " << step;
    EXPECT_EQ(want.crc, got.getFileCRC()) << "step " << step;
    EXPECT_EQ(want.modTime, got.getFileModTime()) << "step " << step;
    EXPECT_EQ(want.fileId, got.getFileID()) << "step " << step;
}

} // namespace

// The record derives a full path that is its parent, "/" and its name, and
// shares its folder texts; whichever field changes in whichever order, every
// getter still gives exactly what was last set, in the record and its copies.
TEST(FSSyncRecord, EveryTextReadsBackAsLastSet)
{
    // Chosen for the edges of joining a parent, "/" and a name: empty parts, parts that end in a
    // slash, and "/" alone. For example "/alice/Docs/" and "b" join to "/alice/Docs//b", which
    // must read back with both slashes.
    const std::vector<std::string> names = {"a.txt", "", "b", "a.txt/", "ü 'x'"};
    const std::vector<std::string> parents = {"/alice/Docs", "", "/alice/Docs/", "SKIP", "/"};
    const std::vector<std::string> localParents = {"My Files/Docs", "", "My Files", "SKIP"};
    // Texts that look like numbers or dates must come back unchanged: "0042" read as a number
    // would lose its zeros. The last one has a null byte inside, so its length is given as 3;
    // otherwise it would end after "a".
    const std::vector<std::string> others = {"", "SKIP", "x,", "rw", "Docs", "0", "0042", "3000000012",
        "2021-06-07 10:20:30", "2021-06-07T10:20:30", "4711", std::string("a\0b", 3)};
    // The fixed seed repeats the same draws, so a failing step comes back on the next run of the
    // same build.
    std::mt19937 random(7);
    auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };

    // Both start with empty texts, so they agree before the first change.
    PlainRecord want;
    FSSyncRecord record;
    for (int step = 0; step < 3000; ++step)
    {
        // Full paths are mostly joined from the record's own or other parts.
        const std::string joined = (random() % 2 ? want.parent : pick(parents)) + "/" +
                                   (random() % 2 ? want.name : pick(names));
        const std::string localJoined = (random() % 2 ? want.localParent : pick(localParents)) + "/" +
                                        (random() % 2 ? want.name : pick(names));
        // Cases 0 to 11 set one text, 12 copies and assigns, and 13 falls to the default.
        switch (random() % 14)
        {
        // A new name leaves want.fullPath alone. With parent "/alice/Docs", name "b" and full path
        // "/alice/Docs/b", setting the name to "a.txt" must still give "/alice/Docs/b", so a
        // derived path has to be kept as text before a part of it changes.
        case 0: record.setName(want.name = pick(names)); break;
        case 1: record.setParent(want.parent = pick(parents)); break;
        case 2: record.setLocalParent(want.localParent = pick(localParents)); break;
        case 3: record.setFullPath(want.fullPath = random() % 4 ? joined : pick(others)); break;
        case 4: record.setLocalFullPath(want.localFullPath = random() % 4 ? localJoined : pick(others)); break;
        case 5: record.setAttribs(want.attribs = pick(others)); break;
        case 6: record.setFlags(want.flags = pick(others)); break;
        case 7: record.setFriendlyName(want.friendly = pick(others)); break;
        case 8: record.setSyncFolderPath(want.syncFolder = pick(others)); break;
        case 9: record.setFileCRC(want.crc = pick(others)); break;
        case 10: record.setFileModTime(want.modTime = pick(others)); break;
        case 11: record.setFileID(want.fileId = pick(others)); break;
        case 12:
        {
            // Transfer jobs hold copies; the copy goes on alone.
            FSSyncRecord copy(record);
            FSSyncRecord assigned;
            assigned = copy;
            // Spoils the name so that the assignment back has something to restore; want stays as
            // it is, since the record must end where it began.
            record.setName("changed after the copy");
            record = assigned;
            // The copies share texts with the record; their changes stay theirs.
            copy.setAttribs("changed in a copy");
            copy.setFullPath("changed in a copy");
            assigned.setLocalParent("changed in a copy");
            assigned.setFlags("changed in a copy");
            assigned.setFileID("changed in a copy");
            break;
        }
        default:
        {
            // A row form read back changes the server side only.
            FSSyncRecord other;
            other.setName(want.name = pick(names));
            other.setParent(want.parent = pick(parents));
            // joined was built before the new name and parent were picked, so the loaded path
            // often does not match its own parts.
            other.setFullPath(want.fullPath = joined);
            other.setAttribs(want.attribs = pick(others));
            other.setFlags(want.flags = pick(others));
            other.setFriendlyName(want.friendly = pick(others));
            VariantRow row = other.saveFSRecord();
            record.loadFSRecord(row);
            break;
        }
        }
        expectSame(want, record, step);
        // Stops at the first bad step, since one wrong text would be reported again in the steps
        // after it.
        if (HasFailure())
            return;
    }
}

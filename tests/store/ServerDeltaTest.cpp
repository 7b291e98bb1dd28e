/*
 * Feeds hand-built server records to FSSyncRecord through its two readers, fromSAXRecord and
 * fromXMLRecord, and checks the fields, the result and the lines logged to "Sync". Most tests
 * start from one valid record, change or drop a field by way of with and without, and pass it to a
 * fresh Reader, so a refusal can be traced to that one change. Accepted input is judged by the
 * getters, refused input by a false result and, apart from the null record, by the exact start of
 * the logged line.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <tinyxml.h>
#include "store/FSSyncRecord.h"
#include "support/LogCapture.h"

using FerryTest::LogCapture;
using Varmel::Sync::FSSyncRecord;

namespace {

const char* const ID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A file record that is accepted as it stands, so each test states only its difference. The size
// is written with a thousands separator on purpose: "1,024" has to come out as 1024.
Record fileRecord()
{
    return Record{{"id", ID}, {"updateversion", "500"}, {"updatepeer", "srv"}, {"createversion", "400"},
        {"createpeer", "host"}, {"isdeleted", "0"}, {"type", "1"}, {"flags", ""}, {"name", "a.txt"},
        {"parent", "/alice/Docs"}, {"fullpath", "/alice/Docs/a.txt"}, {"size", "1,024"},
        {"modified", "2021-06-07 10:20:30"}, {"attribs", "rw"}, {"friendly", "A"}};
}

// Ties one record to one log capture. Tests make a new Reader for each input, since the counts
// they expect of a line would otherwise include lines from earlier inputs, and fields set by an
// earlier read could hide a missing one.
struct Reader
{
    // Fixes the user to alice, the sync folder to Docs and the team to team1; the paths expected
    // in the tests depend on these. The record is copied into a new shared one, so the reader
    // cannot alter the test's own table.
    bool read(const Record& fields)
    {
        return rec.fromSAXRecord("alice", "Docs", boost::make_shared<Record>(fields), "Network Folders", "Team Folders",
            "team1");
    }

    FSSyncRecord rec;
    LogCapture log{{"Sync"}};
};

// Takes the record by value and returns the changed copy, so calls can be nested and the caller's
// record stays as it was. A key not yet present is added.
Record with(Record fields, const std::string& key, const std::string& value)
{
    fields[key] = value;
    return fields;
}

// Leaves the key out altogether, which is a different input from an empty value. Erasing a key
// that is not there does nothing.
Record without(Record fields, const std::string& key)
{
    fields.erase(key);
    return fields;
}

} // namespace

TEST(ServerDelta, ReadsEveryField)
{
    Reader r;
    ASSERT_TRUE(r.read(fileRecord()));
    FSSyncRecord& rec = r.rec;
    EXPECT_EQ(Poco::UUID(ID), rec.id);
    EXPECT_EQ(500, rec.updateVersion);
    EXPECT_EQ("srv", rec.updatePeer);
    EXPECT_EQ(400, rec.createVersion);
    EXPECT_EQ("host", rec.createPeer);
    EXPECT_EQ(0, rec.deleted);
    EXPECT_EQ(1, rec.getType());
    EXPECT_EQ("a.txt", rec.getName());
    EXPECT_EQ("/alice/Docs", rec.getParent());
    EXPECT_EQ("My Files/Docs", rec.getLocalParent());
    EXPECT_EQ("/alice/Docs/a.txt", rec.getFullPath());
    EXPECT_EQ("My Files/Docs/a.txt", rec.getLocalFullPath());
    EXPECT_EQ(1024, rec.getSize());
    // The text is taken as UTC and counted in steps of 100 ns from 15 October 1582, the base of
    // Poco's UTC time: 1623061230 Unix seconds * 10000000 + 122192928000000000 =
    // 138423540300000000.
    EXPECT_EQ(138423540300000000LL, rec.getModified());
    EXPECT_EQ("rw", rec.getAttribs());
    EXPECT_EQ("A", rec.getFriendlyName());
    EXPECT_EQ("Docs", rec.getSyncFolderPath());
    EXPECT_TRUE(r.log.lines().empty());
}

// How server paths turn into local ones: the user's own root becomes "My Files", /EXTERNAL becomes
// the network label and keeps the rest, and /SHARED/team1 as a whole becomes the team label. A
// parent of "/" is stored as empty. The last case shows that a parent without a local counterpart
// is accepted as long as the full path has one.
TEST(ServerDelta, PathsAndAreas)
{
    struct Case
    {
        const char* parent;
        const char* fullPath;
        const char* wantParent;
        const char* wantLocalParent;
        const char* wantLocal;
    } cases[] = {
        {"/", "/alice", "", "", "My Files"},
        {"/alice", "/alice/a.txt", "/alice", "My Files", "My Files/a.txt"},
        {"/EXTERNAL/NAS", "/EXTERNAL/NAS/x", "/EXTERNAL/NAS", "Network Folders/NAS", "Network Folders/NAS/x"},
        {"/SHARED/team1", "/SHARED/team1/p", "/SHARED/team1", "Team Folders", "Team Folders/p"},
        {"/other", "/alice/x", "/other", "", "My Files/x"},
    };
    for (const Case& c : cases)
    {
        Reader r;
        ASSERT_TRUE(r.read(with(with(fileRecord(), "parent", c.parent), "fullpath", c.fullPath))) << c.fullPath;
        EXPECT_EQ(c.wantParent, r.rec.getParent());
        EXPECT_EQ(c.wantLocalParent, r.rec.getLocalParent());
        EXPECT_EQ(c.wantLocal, r.rec.getLocalFullPath());
    }

    // A full path in another user's area has no local form. Unlike an unmapped parent, this
    // refuses the record.
    Reader unknown;
    EXPECT_FALSE(unknown.read(with(fileRecord(), "fullpath", "/bob/x")));
    EXPECT_EQ(1, unknown.log.count("fromSAXRecord Empty Local Full Path trying to translate: /bob/x with profile alice"));
}

// With the flag SKIP both path fields may be absent; the four path getters then return the word
// SKIP itself, not an empty string. The other fields are still read, as the size shows.
TEST(ServerDelta, SkippedRecordsNeedNoPaths)
{
    Reader r;
    ASSERT_TRUE(r.read(without(without(with(fileRecord(), "flags", "SKIP"), "parent"), "fullpath")));
    for (const std::string& path : {r.rec.getParent(), r.rec.getLocalParent(), r.rec.getFullPath(),
             r.rec.getLocalFullPath(), r.rec.getFlags()})
        EXPECT_EQ("SKIP", path);
    EXPECT_EQ(1024, r.rec.getSize());
}

// Each case spoils one field and names the line it must cause. The texts are compared as they are
// logged, so the missing space in "fromSAXRecordBad" matters. A number that is absent, empty,
// malformed or too large for 32 bits (99999999999) gets a line with the record's ID, while a bad
// id or date surfaces as a Poco exception, where only the start of the line is checked.
TEST(ServerDelta, RefusedFields)
{
    // A std::string, because a literal and the plain pointer ID cannot be joined with +.
    const std::string uuidText = ID;
    struct Case
    {
        Record fields;
        std::string line;
    } cases[] = {
        {with(fileRecord(), "updateversion", "12a"), "fromSAXRecordBad Update Version for ID " + uuidText},
        {without(fileRecord(), "updateversion"), "fromSAXRecordBad Update Version for ID " + uuidText},
        {with(fileRecord(), "createversion", ""), "fromSAXRecordBad Create Version for ID " + uuidText},
        {with(fileRecord(), "isdeleted", "yes"), "fromSAXRecordBad isDeleted for ID " + uuidText},
        {with(fileRecord(), "type", "99999999999"), "fromSAXRecordBad type for ID " + uuidText},
        {without(fileRecord(), "size"), "fromSAXRecord Bad size for ID " + uuidText},
        {without(fileRecord(), "id"), "fromSAXRecord Poco Exception caught : "},
        {with(fileRecord(), "id", "not-a-uuid"), "fromSAXRecord Poco Exception caught : "},
        {with(fileRecord(), "modified", "2021-13-01 00:00:00"), "fromSAXRecord Poco Exception caught : "},
        {without(fileRecord(), "modified"), "fromSAXRecord Poco Exception caught : "},
    };
    for (const Case& c : cases)
    {
        Reader r;
        EXPECT_FALSE(r.read(c.fields)) << c.line;
        // Counts by prefix and wants exactly one, so a refusal reported twice fails as well.
        EXPECT_EQ(1, r.log.count(c.line)) << c.line;
    }

    // Reader::read always builds a record, so the null pointer has to be passed directly.
    Reader r;
    EXPECT_FALSE(r.rec.fromSAXRecord("alice", "Docs", RecordPtr(), "", "", ""));
}

TEST(ServerDelta, OptionalFieldsAndFolders)
{
    // Versions accept thousands separators just as the size does.
    Reader thousands;
    ASSERT_TRUE(thousands.read(with(fileRecord(), "updateversion", "12,345")));
    EXPECT_EQ(12345, thousands.rec.updateVersion);

    // Absent attributes and friendly name read as empty text, whereas an absent size refuses the
    // record.
    Reader bare;
    ASSERT_TRUE(bare.read(without(without(fileRecord(), "attribs"), "friendly")));
    EXPECT_EQ("", bare.rec.getAttribs());
    EXPECT_EQ("", bare.rec.getFriendlyName());

    // Only files carry a modification time; a folder ignores the text.
    Reader folder;
    ASSERT_TRUE(folder.read(with(with(fileRecord(), "type", "0"), "modified", "garbage")));
    EXPECT_EQ(0, folder.rec.getModified());

    // A deletion is an ordinary accepted record with the flag set, not a refused one.
    Reader tombstone;
    ASSERT_TRUE(tombstone.read(with(fileRecord(), "isdeleted", "1")));
    EXPECT_EQ(1, tombstone.rec.deleted);
}

// Names must be a single path component, so "." and "..", both kinds of slash and a NUL byte are
// refused. Paths may contain "/", but no "." or ".." component, no such backslash sequence and no
// NUL. The rule holds for parent as well as fullpath, and in all three areas.
TEST(ServerDelta, UnsafeNamesAndPathsAreBadRecords)
{
    // Built by length, since a NUL inside a literal would end the text when it is converted to a
    // string. For the same reason the table's value is a std::string and not a char pointer.
    const std::string nul(1, '\0');
    struct Case
    {
        const char* key;
        std::string value;
        const char* line;
    } cases[] = {
        {"name", "..", "fromSAXRecord Bad name for ID "},
        {"name", ".", "fromSAXRecord Bad name for ID "},
        {"name", "a/b", "fromSAXRecord Bad name for ID "},
        {"name", "a\\b", "fromSAXRecord Bad name for ID "},
        {"name", "a" + nul, "fromSAXRecord Bad name for ID "},
        {"fullpath", "/alice/../../../etc/passwd", "fromSAXRecord Bad path for ID "},
        {"fullpath", "/alice/./a.txt", "fromSAXRecord Bad path for ID "},
        {"fullpath", "/SHARED/..", "fromSAXRecord Bad path for ID "},
        {"fullpath", "/alice/a\\..\\..\\x", "fromSAXRecord Bad path for ID "},
        {"fullpath", "/alice/a" + nul + "b", "fromSAXRecord Bad path for ID "},
        {"parent", "/alice/..", "fromSAXRecord Bad path for ID "},
        {"parent", "/EXTERNAL/..", "fromSAXRecord Bad path for ID "},
    };
    for (const Case& c : cases)
    {
        Reader r;
        EXPECT_FALSE(r.read(with(fileRecord(), c.key, c.value))) << c.key << " " << c.value;
        EXPECT_EQ(1, r.log.count(c.line + std::string(ID))) << c.value;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, r.log.lines().at(0).priority);
        // The Reader is new, so an empty path means the refused value never reached the record's
        // local path.
        EXPECT_EQ("", r.rec.getLocalFullPath());
    }
}

// The XML reader differs from the SAX one in two ways seen here: /EXTERNAL/NAS gets no local path
// yet is accepted, and a folder (type 0) keeps its modification time. An absent size reads as 0.
TEST(ServerDelta, XmlRecord)
{
    TiXmlDocument doc;
    doc.Parse("<record><id>6ba7b810-9dad-11d1-80b4-00c04fd430c8</id><updateversion>7</updateversion>"
              "<updatepeer>srv</updatepeer><createversion>6</createversion><createpeer>h</createpeer>"
              "<isdeleted>0</isdeleted><type>0</type><name>NAS</name><parent>/EXTERNAL</parent>"
              "<fullpath>/EXTERNAL/NAS</fullpath><modified>2021-06-07 10:20:30</modified><flags>F</flags></record>");
    ASSERT_FALSE(doc.Error());
    LogCapture log({"Sync"});
    FSSyncRecord rec;
    // Network folders are not mapped here: the local path stays empty, which is accepted.
    ASSERT_TRUE(rec.fromXMLRecord("alice", "NAS", doc.RootElement(), "Network Folders", "Team Folders", "team1"));
    EXPECT_EQ(7, rec.updateVersion);
    EXPECT_EQ(0, rec.getType());
    EXPECT_EQ("/EXTERNAL", rec.getParent());
    EXPECT_EQ("", rec.getLocalFullPath());
    EXPECT_EQ(138423540300000000LL, rec.getModified());
    EXPECT_EQ("F", rec.getFlags());
    EXPECT_EQ(0, rec.getSize());

    // The same document is used again with one element less, so the missing create version is the
    // only reason left for the refusal.
    doc.RootElement()->RemoveChild(doc.RootElement()->FirstChildElement("createversion"));
    FSSyncRecord lacking;
    EXPECT_FALSE(lacking.fromXMLRecord("alice", "NAS", doc.RootElement(), "", "", ""));
    EXPECT_EQ(1, log.count("fromXMLRecordBad Create Version for ID 6ba7b810-9dad-11d1-80b4-00c04fd430c8"));

    // Without an id the line has none to name, so it ends differently from the other refusals. The
    // capture is shared by all three reads; the expected prefixes differ, so it need not be
    // cleared.
    TiXmlDocument noId;
    noId.Parse("<record><updateversion>7</updateversion></record>");
    FSSyncRecord none;
    EXPECT_FALSE(none.fromXMLRecord("alice", "NAS", noId.RootElement(), "", "", ""));
    EXPECT_EQ(1, log.count("fromXMLRecordBad ID"));
}

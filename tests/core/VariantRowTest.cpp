/*
 * Covers a row of named fields, kept in byte-wise order of their names, and its text, HTML and
 * byte forms. The row owns a single cursor that the walking and removing methods share, so two
 * walks over one row disturb each other. The byte form leaves empty fields out while the printed
 * forms show them. Reading replaces the old content and goes on past bad entries, so several tests
 * put a stale field in first, and the last one counts log lines to see what was dropped.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteForm.h"
#include "core/VariantRow.h"
#include "support/LogCapture.h"

using Varmel::Data::BadVariantRequest;
using Varmel::Data::RawData;
using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using FerryTest::Buffer;
using FerryTest::Bytes;
using FerryTest::bufferOf;
using FerryTest::bytesOf;

namespace {

// Uses the row's own cursor and so resets a walk in progress. The null pointer ends the loop, not
// an empty text, because an empty name is allowed.
std::vector<std::string> namesOf(VariantRow& row)
{
    std::vector<std::string> names;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
        names.push_back(*name);
    return names;
}

// Appends the byte form of a name and an int field.
void addIntEntry(Bytes& bytes, char name, unsigned char value)
{
    // The name length is 2 because it counts the NUL. Then come the name, kind 1 for int and the
    // value's low byte, 14 bytes in all. This suits one-letter names and values up to 255.
    const Bytes entry = {2, 0, 0, 0, static_cast<unsigned char>(name), 0, 1, 0, 0, 0, value, 0, 0, 0};
    bytes.insert(bytes.end(), entry.begin(), entry.end());
}

} // namespace

TEST(VariantRowTest, IndexingInsertsButFindDoesNot)
{
    VariantRow row;
    EXPECT_EQ(row.find("missing"), nullptr);
    EXPECT_FALSE(row.hasField("missing"));
    EXPECT_EQ(row.getNumFields(), 0u);

    // Indexing adds an empty field on first use, so merely looking a name up this way changes the
    // count. The getter below then throws because the field is empty, not because it is absent.
    VariantField& created = row["new"];
    EXPECT_TRUE(row.hasField("new"));
    EXPECT_EQ(row.getNumFields(), 1u);
    EXPECT_TRUE(created.isEmpty());
    EXPECT_THROW(row["new"].getString(), BadVariantRequest);

    row.getVariantField("port") = VariantField(443);
    EXPECT_EQ(row.find("port")->getInt(), 443);
    const VariantRow& constRow = row;
    EXPECT_EQ(constRow.find("port")->getImpl().which(), 1);
    row[""] = VariantField("empty name");
    EXPECT_TRUE(row.hasField(""));

    // The copy has fields of its own: clearing the source leaves all three in place.
    VariantRow copy(row);
    row.clear();
    EXPECT_EQ(row.getNumFields(), 0u);
    EXPECT_EQ(copy.getNumFields(), 3u);
    row = copy;
    EXPECT_EQ(namesOf(row), (std::vector<std::string>{"", "new", "port"}));

    VariantRow moved(std::move(row));
    // The moved-from row is empty and can still be walked and assigned to; its cursor does not
    // lead to the entries that went over.
    EXPECT_EQ(row.getNumFields(), 0u);
    EXPECT_EQ(row.getFirstIndex(), nullptr);
    row = std::move(moved);
    EXPECT_EQ(namesOf(row), (std::vector<std::string>{"", "new", "port"}));
}

TEST(VariantRowTest, WalksFollowByteWiseNameOrderAndShareOneCursor)
{
    VariantRow row;
    for (const char* name : {"ab", "a", "B"})
        row[name] = VariantField(name);
    // Upper case sorts before lower case, and a name before its own extension.
    EXPECT_EQ(namesOf(row), (std::vector<std::string>{"B", "a", "ab"}));
    // Stepping on after the end gives null again and does not start over.
    EXPECT_EQ(row.getNextIndex(), nullptr);

    ASSERT_NE(row.getFirstIndex(), nullptr);
    // The names and the fields move the same cursor: after getFirstIndex() the next field is that
    // of the second name.
    VariantField* second = row.getNextField();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getString(), "a");
    EXPECT_EQ(row.getFirstField()->getString(), "B");

    // A field inserted behind the cursor is met later in the walk, one before it is not.
    row.getFirstIndex();
    row.getNextIndex();
    // The cursor stands on "a" here. "A" sorts before it and is passed over; "z" sorts behind "ab"
    // and is still met.
    row["A"] = VariantField(1);
    row["z"] = VariantField(2);
    EXPECT_EQ(*row.getNextIndex(), "ab");
    EXPECT_EQ(*row.getNextIndex(), "z");
    EXPECT_EQ(row.getNextIndex(), nullptr);
}

TEST(VariantRowTest, RemovingUnderTheCursorEmptiesTheRow)
{
    VariantRow row;
    row["one"] = VariantField(1);
    row["three"] = VariantField(3);
    row["two"] = VariantField(2);
    // Puts the cursor on "one" for the removals.
    ASSERT_NE(row.getFirstIndex(), nullptr);
    // Removes "one" and returns the name that follows, with the cursor already on it. A loop must
    // not call getNextIndex() in between, or it would skip an entry.
    EXPECT_EQ(*row.removeCurrentEntry(), "three");
    EXPECT_EQ(*row.removeCurrentEntry(), "two");
    EXPECT_EQ(row.removeCurrentEntry(), nullptr);
    EXPECT_EQ(row.getNumFields(), 0u);
    EXPECT_EQ(row.getFirstIndex(), nullptr);
    EXPECT_EQ(row.getFirstField(), nullptr);
}

TEST(VariantRowTest, TextAndHtmlForms)
{
    VariantRow row;
    row["port"] = VariantField(443);
    std::ostringstream one;
    row.toString(one);
    // The name is padded to 15 characters and the value to 20: 4 + 11 and 3 + 17.
    EXPECT_EQ(one.str(), "    [port" + std::string(11, ' ') + "] = 443" + std::string(17, ' ') + "\n");

    // A name longer than 15 characters is printed whole and pushes the value to the right.
    row["a_name_longer_than_15"] = VariantField("x");
    row["empty"];
    std::ostringstream text;
    row.toString(text);
    EXPECT_EQ(text.str(), "    [a_name_longer_than_15] = x" + std::string(19, ' ') + "\n" +
                              "    [empty          ] = 0" + std::string(19, ' ') + "\n" +
                              "    [port           ] = 443" + std::string(17, ' ') + "\n");

    std::ostringstream html;
    row.toHTML(html);
    // The class marks every second line, starting with the second one.
    EXPECT_EQ(html.str(), "<tr ><td>a_name_longer_than_15</td><td>x</td></tr>"
                          "<tr class = \"odd\" ><td>empty</td><td>0</td></tr>"
                          "<tr ><td>port</td><td>443</td></tr>");
}

TEST(VariantRowTest, ByteFormMatchesTheWireLayout)
{
    struct Case
    {
        const char* what;
        VariantRow row;
        Bytes bytes;
    };
    std::vector<Case> cases(4);
    // A count comes first, then for each field the name with its length and the field's own byte
    // form: 4 + 14 = 18 bytes.
    cases[0] = {"int a = 5", VariantRow(), {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 5, 0, 0, 0}};
    cases[0].row["a"] = VariantField(5);
    cases[1] = {"bool x = true", VariantRow(), {1, 0, 0, 0, 2, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 1, 0, 0, 0}};
    cases[1].row["x"] = VariantField(true);
    cases[2] = {"only empty fields", VariantRow(), {0, 0, 0, 0}};
    cases[2].row["gone"];
    // The count is 2 although the row has three fields, since it covers only what is written.
    cases[3] = {"order by name, empty left out", VariantRow(), {2, 0, 0, 0}};
    cases[3].row["b"] = VariantField(2);
    cases[3].row["empty"];
    cases[3].row["a"] = VariantField(1);
    // The reference stays valid because the vector no longer grows.
    Bytes& ordered = cases[3].bytes;
    addIntEntry(ordered, 'a', 1);
    addIntEntry(ordered, 'b', 2);

    for (auto& c : cases)
    {
        EXPECT_EQ(c.row.getSize(), static_cast<long>(c.bytes.size())) << c.what;
        EXPECT_EQ(bytesOf(c.row), c.bytes) << c.what;
    }
}

TEST(VariantRowTest, ByteFormRoundTripsEveryKind)
{
    Buffer data(new RawData(3UL));
    VariantRow row;
    row["bool"] = VariantField(false);
    row["int"] = VariantField(-1);
    row["double"] = VariantField(3.5);
    // The length is given because of the inner NUL, which would otherwise end the text after 9
    // characters.
    row["text"] = VariantField(std::string("line\nwith\0nul", 13));
    row["empty text"] = VariantField("");
    row["int64"] = VariantField(-5000000000L);
    row["uint64"] = VariantField(18446744073709551615UL);
    row["uint32"] = VariantField(4294967295u);
    row["raw"] = VariantField(data);
    row["left out"];

    // The buffer has exactly the announced size, so a size that is too small makes the write fail
    // and one that is too large leaves bytes over below.
    Buffer buffer(new RawData(static_cast<unsigned long>(row.getSize())));
    ASSERT_TRUE(row.write(buffer));
    // Writing leaves the cursor at the end; without the reset there would be nothing to read.
    buffer->reset();
    VariantRow back;
    back["stale"] = VariantField(1);
    ASSERT_TRUE(back.read(buffer));
    EXPECT_EQ(buffer->getRemainingBytes(), 0u);
    // Ten fields went in, and the empty one was not written.
    EXPECT_EQ(back.getNumFields(), 9u);
    EXPECT_FALSE(back.hasField("stale"));
    EXPECT_EQ(back["text"].getString(), std::string("line\nwith\0nul", 13));
    EXPECT_EQ(back["uint64"].getUInt64(), 18446744073709551615UL);
    EXPECT_EQ(back["empty text"].getString(), "");
    EXPECT_EQ(back["raw"].getRawData()->getTotalBytes(), 3u);
    EXPECT_EQ(bytesOf(back), bytesOf(row));
}

TEST(VariantRowTest, ByteFormWriteReportsAShortBuffer)
{
    VariantRow row;
    row["a"] = VariantField(5);
    row["b"] = VariantField(6);
    // Two entries need 4 + 14 + 14 = 32 bytes and get 31.
    Buffer shortOne(new RawData(static_cast<unsigned long>(row.getSize() - 1)));
    EXPECT_FALSE(row.write(shortOne));
    Buffer none;
    EXPECT_FALSE(row.write(none));
}

TEST(VariantRowTest, ByteFormReadSkipsBadEntries)
{
    FerryTest::LogCapture log({"Variant"});

    Bytes duplicate = {2, 0, 0, 0};
    addIntEntry(duplicate, 'a', 1);
    addIntEntry(duplicate, 'a', 2);

    // A zero-length buffer field fails and is logged; the next entry still reads.
    Bytes badBuffer = {2, 0, 0, 0, 2, 0, 0, 0, 'r', 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    addIntEntry(badBuffer, 'n', 9);

    // Kind 9 is dropped quietly; the count then reads the following bytes as an entry.
    Bytes unknownKind = {2, 0, 0, 0, 2, 0, 0, 0, 'u', 0, 9, 0, 0, 0};
    // The dropped entry carries no value bytes, so this one starts where the next entry is
    // expected.
    addIntEntry(unknownKind, 'k', 3);

    struct Case
    {
        const char* what;
        Bytes bytes;
        bool ok;
        std::vector<std::string> names;
        std::size_t logLines;
    };
    // Only input without a single byte reads as false. A cut count, a negative one and dropped
    // entries still give true, so the result does not tell whether the row is complete.
    const std::vector<Case> cases = {
        {"no bytes", {}, false, {}, 0},
        {"1 to 3 bytes", {1, 0, 0}, true, {}, 0},
        {"count 0", {0, 0, 0, 0}, true, {}, 0},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 1}, true, {}, 0},
        {"later duplicate wins", duplicate, true, {"a"}, 0},
        {"bad buffer field", badBuffer, true, {"n"}, 1},
        {"unknown kind", unknownKind, true, {"k"}, 0},
        // A corrupt count stops once nothing more can be read.
        {"count far beyond the data", {0xFF, 0xFF, 0xFF, 0x7F, 2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 5, 0, 0, 0},
         true, {"a"}, 1},
    };
    for (const auto& c : cases)
    {
        // The log collects lines over all cases, so each case counts from here.
        const std::size_t before = log.texts().size();
        Buffer in = bufferOf(c.bytes);
        VariantRow row;
        // Gone after every case, also after the one that fails.
        row["stale"] = VariantField(1);
        EXPECT_EQ(row.read(in), c.ok) << c.what;
        EXPECT_EQ(namesOf(row), c.names) << c.what;
        EXPECT_EQ(log.texts().size() - before, c.logLines) << c.what;
    }
    Buffer in = bufferOf(duplicate);
    VariantRow row;
    row.read(in);
    EXPECT_EQ(row["a"].getInt(), 2);
    ASSERT_FALSE(log.texts().empty());
    // The bad buffer field is the first case that logs, and the message names its entry.
    EXPECT_EQ(log.texts().front(), "readBad Variant Data for : r");
}

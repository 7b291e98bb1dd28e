/*
 * Checks a table of named rows of variant fields: row access, the two row cursors, and the text,
 * HTML, byte and XML forms. The form tests share a two-row sample and compare its output with
 * literals, so a change of layout or order shows up at once. The byte and XML tests also read
 * their output back and then feed in cut or malformed input, checking both the result and the rows
 * left behind.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteForm.h"
#include "core/VariantTable.h"
#include "support/TempDir.h"

using FerryTest::Buffer;
using FerryTest::Bytes;
using FerryTest::bufferOf;
using FerryTest::bytesOf;
using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;
using Varmel::Data::VariantTable;

namespace {

// Restarts the name walk on each call and moves the cursor kept in the table, hence the non-const
// reference. An empty table gives an empty list.
std::vector<std::string> rowNamesOf(VariantTable& table)
{
    std::vector<std::string> names;
    for (const std::string* name = table.getFirstRowName(); name; name = table.getNextRowName())
        names.push_back(*name);
    return names;
}

// One row has a field and one has none, because some forms write an empty row differently, for
// instance as a self-closed XML element.
VariantTable sample()
{
    VariantTable table;
    table["r1"]["a"] = VariantField(1);
    table.addRow("r2");
    return table;
}

} // namespace

TEST(VariantTableTest, RowsAndTheirTwoWalks)
{
    VariantTable table;
    table["b"]["x"] = VariantField(1);
    table.addRow("b");
    EXPECT_EQ(table["b"].getNumFields(), 1u) << "addRow keeps an existing row";
    table.addRow("a");
    table.getVariantRow("c");
    EXPECT_TRUE(table.hasRow("c"));

    ASSERT_NE(table.getFirstRow(), nullptr);
    EXPECT_EQ(*table.getFirstRowName(), "a");
    EXPECT_EQ(table.getNextRow()->getNumFields(), 1u) << "the row walk did not move";
    // Each walk has its own cursor: had getNextRow moved this one from a to b, the name returned
    // here would be c.
    EXPECT_EQ(*table.getNextRowName(), "b");
    EXPECT_EQ(*table.getNextRowName(), "c");
    EXPECT_EQ(table.getNextRowName(), nullptr);
    EXPECT_NE(table.getNextRow(), nullptr);
    EXPECT_EQ(table.getNextRow(), nullptr);

    table.deleteRow("b");
    table.deleteRow("missing");
    EXPECT_EQ(rowNamesOf(table), (std::vector<std::string>{"a", "c"}));
    VariantTable copy;
    copy = table;
    table.clearAll();
    EXPECT_EQ(table.getFirstRow(), nullptr);
    EXPECT_EQ(rowNamesOf(copy), (std::vector<std::string>{"a", "c"}));
}

TEST(VariantTableTest, TextAndHtmlForms)
{
    VariantTable table = sample();
    std::ostringstream text;
    table.toString(text);
    // Names are padded to 15 characters and the value to 20, so the 1 is followed by 19 spaces.
    EXPECT_EQ(text.str(), "--[r1             ]--\n"
                          "    [a              ] = 1" + std::string(19, ' ') + "\n"
                          "--[r2             ]--\n");
    std::ostringstream html;
    table.toHTML(html);
    const std::string head = "</caption> <thead ><th >Parameter </th><th >Value</th></thead>";
    EXPECT_EQ(html.str(), "<table> <caption>r1" + head + "<tr ><td>a</td><td>1</td></tr></table> <BR />"
                          "<table> <caption>r2" + head + "</table> <BR />");
}

TEST(VariantTableTest, ByteForm)
{
    VariantTable table = sample();
    // Little-endian 4-byte words: the row count, then for each row the name length including its
    // terminating zero, the name and the field count. The first row ends at 4 + 25 = 29 bytes and
    // the empty one adds 11, giving 40.
    const Bytes expected = {2, 0, 0, 0,
                            3, 0, 0, 0, 'r', '1', 0, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 1, 0, 0, 0, 1, 0, 0, 0,
                            3, 0, 0, 0, 'r', '2', 0, 0, 0, 0, 0};
    EXPECT_EQ(table.getSize(), static_cast<long>(expected.size()));
    EXPECT_EQ(bytesOf(table), expected);

    Buffer in = bufferOf(expected);
    VariantTable back;
    ASSERT_TRUE(back.read(in));
    EXPECT_EQ(rowNamesOf(back), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(back["r1"]["a"].getInt(), 1);

    Buffer shortOne(new Varmel::Data::RawData(expected.size() - 1));
    EXPECT_FALSE(table.write(shortOne));

    // Cut after the first row: that row stays.
    Buffer cut = bufferOf(Bytes(expected.begin(), expected.begin() + 29));
    // The count still promises two rows, but the data ends after r1. The r2 held from the earlier
    // read is gone too, because reading replaces the old rows.
    EXPECT_FALSE(back.read(cut));
    EXPECT_EQ(rowNamesOf(back), std::vector<std::string>{"r1"});
    Buffer none = bufferOf({});
    EXPECT_FALSE(back.read(none));
    // A count of zero is a valid empty table, unlike the empty buffer above, which lacks even the
    // count.
    Buffer zero = bufferOf({0, 0, 0, 0});
    EXPECT_TRUE(back.read(zero));
    EXPECT_EQ(back.getFirstRow(), nullptr);
}

TEST(VariantTableTest, XmlFormsAndFile)
{
    VariantTable table = sample();
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    EXPECT_EQ(table.toXML(), declaration +
                                 "<varianttable>\n"
                                 "    <row name=\"r1\">\n"
                                 "        <rowentry>\n"
                                 "            <name>a</name>\n"
                                 "            <type>int</type>\n"
                                 "            <value>1</value>\n"
                                 "        </rowentry>\n"
                                 "    </row>\n"
                                 "    <row name=\"r2\" />\n"
                                 "</varianttable>\n");
    EXPECT_EQ(table.toXMLbyName("r2"), declaration + "<varianttable>\n    <row name=\"r2\" />\n</varianttable>\n");
    EXPECT_EQ(table.toXMLbyName("r"), declaration + "<varianttable />\n");

    FerryTest::TempDir dir;
    ASSERT_TRUE(table.write(dir / "table.xml"));
    EXPECT_EQ(dir.read("table.xml"), table.toXML());
    VariantTable back;
    back.addRow("stale");
    ASSERT_TRUE(back.read(dir / "table.xml"));
    EXPECT_EQ(rowNamesOf(back), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(back["r1"]["a"].getInt(), 1);

    // The reader accepts any element names here (t, other, e) and goes by the name attribute and
    // the nested name element. The row without a name is skipped, both x elements end up as one
    // row, and a field needs neither type nor value.
    dir.write("odd.xml", "<t><row name=\"x\"/><row/><other name=\"y\"><e><name>n</name></e></other>"
                         "<row name=\"x\"><e><name>m</name></e></row></t>");
    ASSERT_TRUE(back.read(dir / "odd.xml"));
    EXPECT_EQ(rowNamesOf(back), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(back["x"].hasField("m"));

    for (const char* bad : {"", "<!-- no element -->", "<t>"})
    {
        dir.write("bad.xml", bad);
        EXPECT_FALSE(back.read(dir / "bad.xml")) << bad;
    }
    EXPECT_FALSE(table.write(dir.path()));
    EXPECT_EQ(dir.read("table.xml"), table.toXML());
}

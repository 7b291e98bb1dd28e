/*
 * Takes rows through their XML form in files of a temporary folder. Writing is tested to the byte
 * and as a replacement of an existing file: a write that fails must leave the old file, its folder
 * and any half-made file as if nothing had happened. Reading is lenient about layout and
 * unreadable numbers but stops at an entry without a proper name or with an unknown type word,
 * keeping what came before it. One test lowers a limit of the whole process and has to restore it
 * before it checks its results.
 */
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>

#include "core/ByteForm.h"
#include "core/VariantRow.h"
#include "support/TempDir.h"

using FerryTest::bytesOf;
using Varmel::Data::BadVariantRequest;
using Varmel::Data::RawData;
using Varmel::Data::VariantField;
using Varmel::Data::VariantRow;

namespace {

// Compared byte for byte, so the blank before the closing mark and the newline count.
const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// The parts are inserted without escaping, so a case can put markup into a name. An empty part
// gives an element without text.
std::string entry(const std::string& name, const std::string& type, const std::string& value)
{
    return "<rowentry><name>" + name + "</name><type>" + type + "</type><value>" + value +
           "</value></rowentry>";
}

// Puts everything on one line, while the row's own writer indents with tabs; the reader must cope
// with both.
std::string document(const std::string& entries)
{
    return Declaration + "<variantrow>" + entries + "</variantrow>\n";
}

std::vector<std::string> namesOf(VariantRow& row)
{
    std::vector<std::string> names;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
        names.push_back(*name);
    return names;
}

// The names come in the order of the file system, so a caller that expects more than one must sort
// them. A temporary file left behind by a write would show up here.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        names.push_back(it.name());
    return names;
}

class VariantRowXmlTest : public ::testing::Test
{
protected:
    // Reads a file of the given content into a fresh row.
    bool load(const std::string& content, VariantRow& row)
    {
        dir.write("config.xml", content);
        return row.read(dir / "config.xml");
    }

    // Each test runs on its own fixture object and so gets a folder of its own; within one test,
    // load() overwrites the same file.
    FerryTest::TempDir dir;
};

} // namespace

TEST_F(VariantRowXmlTest, FileTextIsExact)
{
    VariantRow row;
    row["loglevel"] = VariantField("trace");
    row["lockmutex"] = VariantField(true);
    // An empty field has no type to write and is left out.
    row["unset"];
    ASSERT_TRUE(row.write(dir / "config.xml"));
    // Entries follow the order of the names, not of insertion, and a bool is written as 1.
    EXPECT_EQ(dir.read("config.xml"), Declaration +
                                          "<variantrow>\n"
                                          "\t<rowentry>\n"
                                          "\t\t<name>lockmutex</name>\n"
                                          "\t\t<type>bool</type>\n"
                                          "\t\t<value>1</value>\n"
                                          "\t</rowentry>\n"
                                          "\t<rowentry>\n"
                                          "\t\t<name>loglevel</name>\n"
                                          "\t\t<type>string</type>\n"
                                          "\t\t<value>trace</value>\n"
                                          "\t</rowentry>\n"
                                          "</variantrow>\n");

    VariantRow empty;
    empty["only empty"];
    ASSERT_TRUE(empty.write(dir / "empty.xml"));
    EXPECT_EQ(dir.read("empty.xml"), Declaration + "<variantrow />\n");
    VariantRow back;
    back["stale"] = VariantField(1);
    // A root without entries is a valid empty row: reading gives true and still clears the old
    // content.
    EXPECT_TRUE(back.read(dir / "empty.xml"));
    EXPECT_EQ(back.getNumFields(), 0u);
}

TEST_F(VariantRowXmlTest, ValueTextsAndEscapingAsWritten)
{
    struct Case
    {
        VariantField field;
        std::string type;
        std::string text;
    };
    // The five markup characters become entities. Tabs and line ends become character references,
    // so that a parser does not normalize them away. Bytes of UTF-8 letters pass unchanged, and
    // doubles keep six significant digits.
    const std::vector<Case> cases = {
        {VariantField(false), "bool", "0"},
        {VariantField(-12), "int", "-12"},
        {VariantField(0.1), "double", "0.1"},
        {VariantField(1234567.0), "double", "1.23457e+06"},
        {VariantField("a&b<c>\"d'"), "string", "a&amp;b&lt;c&gt;&quot;d&apos;"},
        {VariantField("tab\tline\ncr\r"), "string", "tab&#x09;line&#x0A;cr&#x0D;"},
        // Escaped like any ampersand, so that the text reads back as it was.
        {VariantField("&#x41; stays"), "string", "&amp;#x41; stays"},
        {VariantField("gr\xC3\xBC\xC3\x9F"), "string", "gr\xC3\xBC\xC3\x9F"},
        {VariantField(""), "string", ""},
        {VariantField(-9000000000L), "int64", "-9000000000"},
        {VariantField(18446744073709551615UL), "uint64", "18446744073709551615"},
        {VariantField(4294967295u), "uint32", "4294967295"},
    };
    for (const auto& c : cases)
    {
        VariantRow row;
        row["v"] = c.field;
        ASSERT_TRUE(row.write(dir / "one.xml"));
        // An empty text gives an opening and a closing tag, not the short form of the element.
        EXPECT_EQ(dir.read("one.xml"), Declaration + "<variantrow>\n\t<rowentry>\n\t\t<name>v</name>\n"
                                                     "\t\t<type>" + c.type + "</type>\n"
                                                     "\t\t<value>" + c.text + "</value>\n"
                                                     "\t</rowentry>\n</variantrow>\n")
            << c.text;
    }
}

TEST_F(VariantRowXmlTest, EveryKindRoundTripsThroughAFile)
{
    VariantRow row;
    row["bool"] = VariantField(true);
    // Written as a difference because 2147483648 does not fit an int: with a plain minus the
    // literal would be a long and the field an int64. The smallest int64 below is built the same
    // way.
    row["int"] = VariantField(-2147483647 - 1);
    row["double"] = VariantField(-0.5);
    row["blanks"] = VariantField("  lead and trail  ");
    // TinyXML condenses runs of white space by default, which would turn the three blanks into
    // one; this row holds only while the reader keeps white space.
    row["inner"] = VariantField("a   b\t\tc\n\nd");
    row["int64"] = VariantField(-9223372036854775807L - 1);
    row["uint64"] = VariantField(18446744073709551615UL);
    row["uint32"] = VariantField(4294967295u);
    row["utf8"] = VariantField("\xE6\x97\xA5\xE6\x9C\xAC");
    row["markup"] = VariantField("<a href=\"x\">&amp;</a>");
    // Must come back as these characters and not as the letters they would stand for in XML.
    row["charref"] = VariantField("&#x41;&#65;");
    ASSERT_TRUE(row.write(dir / "all.xml"));

    VariantRow back;
    ASSERT_TRUE(back.read(dir / "all.xml"));
    // The byte form covers names, kinds and values in one comparison.
    EXPECT_EQ(bytesOf(back), bytesOf(row));

    // Six significant digits survive a file, no more.
    VariantRow precise;
    precise["d"] = VariantField(1234567.0);
    ASSERT_TRUE(precise.write(dir / "double.xml"));
    ASSERT_TRUE(back.read(dir / "double.xml"));
    // 1234567 is written as 1.23457e+06, which reads as 1234570.
    EXPECT_EQ(back["d"].getDouble(), 1234570.0);
}

TEST_F(VariantRowXmlTest, ReadingRulesPerType)
{
    struct Case
    {
        // A missing type word means string. Strings keep the blanks around them, but a value of
        // nothing except blanks reads as the empty text.
        std::string type;
        // A bool is read as a number: "true" gives 0 and so false, "2" gives true, and 4294967296
        // = 2^32 has 32 low bits of zero and gives false. For uint32 the prefix sets the base, so
        // "0x10" is 16 and "010" is 8.
        std::string value;
        VariantField expected;
    };
    // A value as an editor might indent it, on a line of its own.
    const std::string multiLine = "\n\t\t\t5\n\t\t";
    // Unreadable numbers never fail the read. An int skips leading white space, takes the digits
    // it finds and wraps: 4294967297 = 2^32 + 1 gives 1. An int64, a uint64 or a double must be a
    // number as a whole, or it becomes 0: "12abc" is 12 as an int but 0 as an int64, and so is a
    // value that overflows int64. Both unsigned types turn -1 into their largest value.
    const std::vector<Case> cases = {
        {"int", "12abc", VariantField(12)},
        {"int", "4294967297", VariantField(1)},
        {"int", " -7", VariantField(-7)},
        {"int", "", VariantField(0)},
        {"int", "x", VariantField(0)},
        {"int", multiLine, VariantField(5)},
        {"int64", multiLine, VariantField(0L)},
        {"int64", "-9000000000", VariantField(-9000000000L)},
        {"int64", "12abc", VariantField(0L)},
        {"int64", "99999999999999999999", VariantField(0L)},
        {"bool", "true", VariantField(false)},
        {"bool", "2", VariantField(true)},
        {"bool", "0", VariantField(false)},
        {"bool", "4294967296", VariantField(false)},
        {"uint32", "0x10", VariantField(16u)},
        {"uint32", "0X1f", VariantField(31u)},
        {"uint32", "010", VariantField(8u)},
        {"uint32", "4294967297", VariantField(1u)},
        {"uint32", "-1", VariantField(4294967295u)},
        {"uint64", "-1", VariantField(18446744073709551615UL)},
        {"uint64", " 5", VariantField(0UL)},
        {"uint64", "0x10", VariantField(0UL)},
        {"double", "0.1", VariantField(0.1)},
        {"double", "1e3", VariantField(1000.0)},
        {"double", "1.5x", VariantField(0.0)},
        {"double", "", VariantField(0.0)},
        {"string", "  both  ", VariantField("  both  ")},
        {"string", "   ", VariantField("")},
        {"string", multiLine, VariantField(multiLine)},
        {"", "no type text", VariantField("no type text")},
    };
    for (const auto& c : cases)
    {
        VariantRow row;
        ASSERT_TRUE(load(document(entry("v", c.type, c.value)), row)) << c.type << " " << c.value;
        ASSERT_TRUE(row.hasField("v"));
        // Comparing bytes also catches a value that is right but of the wrong kind.
        EXPECT_EQ(bytesOf(row["v"]), bytesOf(c.expected)) << c.type << " '" << c.value << "'";
    }
}

TEST_F(VariantRowXmlTest, LayoutIsNotChecked)
{
    VariantRow row;
    // Neither the name of the root nor that of an entry matters, the children may come in any
    // order, and comments and extra elements are skipped.
    ASSERT_TRUE(load(Declaration + "<settings><!-- note -->\n"
                                   "<item><value>7</value><extra>x</extra><type>int</type>"
                                   "<name>n</name></item>"
                                   "<rowentry><name>no type</name><value>v</value></rowentry>"
                                   "<rowentry><name>no value</name><type>int</type></rowentry>"
                                   "<rowentry><name>n</name><type>int</type><value>8</value></rowentry>"
                                   "</settings>",
                     row));
    EXPECT_EQ(namesOf(row), (std::vector<std::string>{"n", "no type", "no value"}));
    // The name occurs twice and the later entry wins over the 7.
    EXPECT_EQ(row["n"].getInt(), 8);
    EXPECT_EQ(row["no type"].getString(), "v");
    // A missing value reads like an empty one, which is 0 for an int.
    EXPECT_EQ(row["no value"].getInt(), 0);
}

TEST_F(VariantRowXmlTest, BadFilesReadAsFalseKeepingEarlierEntries)
{
    const std::string good = entry("a", "int", "1") + entry("b", "string", "x");
    struct Case
    {
        const char* what;
        std::string content;
        // What the row holds after the failed read.
        std::vector<std::string> names;
    };
    // Reading stops at the first bad entry: "Int" is unknown because case counts, and the valid
    // entries d and e behind it are not taken. A file that does not parse gives no entries, which
    // is why the unclosed one loses even its two good ones.
    const std::vector<Case> cases = {
        {"unknown type word", document(good + entry("c", "Int", "3") + entry("d", "int", "4") +
                                       entry("e", "int", "5")),
         {"a", "b"}},
        {"name without text", document(good + entry("", "int", "3")), {"a", "b"}},
        {"blank name", document(good + entry("  ", "int", "3")), {"a", "b"}},
        {"name element missing",
         document(good + "<rowentry><type>int</type><value>3</value></rowentry>"), {"a", "b"}},
        {"entry without children", document(good + "<rowentry/>"), {"a", "b"}},
        {"name is an element", document(entry("<b>x</b>", "int", "3")), {}},
        {"only a declaration", Declaration, {}},
        {"only a comment", "<!-- nothing -->", {}},
        {"empty file", "", {}},
        {"blank file", " \n\t\n", {}},
        {"not closed", Declaration + "<variantrow>" + good, {}},
        {"not XML", "key=value\n", {}},
    };
    for (const auto& c : cases)
    {
        VariantRow row;
        row["stale"] = VariantField(1);
        EXPECT_FALSE(load(c.content, row)) << c.what;
        // The stale field is gone in each case, so a caller cannot fall back on old content after
        // a failure.
        EXPECT_EQ(namesOf(row), c.names) << c.what;
    }

    VariantRow row;
    row["stale"] = VariantField(1);
    EXPECT_FALSE(row.read(dir / "missing.xml"));
    EXPECT_EQ(row.getNumFields(), 0u);
    // A folder is refused like a missing file, without an exception.
    EXPECT_FALSE(row.read(dir.path()));
}

TEST_F(VariantRowXmlTest, EmptyNameIsWrittenButDoesNotReadBack)
{
    VariantRow row;
    // A row accepts an empty name and the writer does not object, but the reader takes a name
    // without text for a bad entry. It sorts first, so reading ends before "z" is reached.
    row[""] = VariantField(1);
    row["z"] = VariantField(2);
    ASSERT_TRUE(row.write(dir / "config.xml"));
    EXPECT_NE(dir.read("config.xml").find("<name></name>"), std::string::npos);
    VariantRow back;
    EXPECT_FALSE(back.read(dir / "config.xml"));
}

TEST_F(VariantRowXmlTest, ByteBufferFieldHasNoXmlForm)
{
    // Serves only as a mark that shows whether the file was touched.
    dir.write("config.xml", "old");
    VariantRow row;
    row["a"] = VariantField(1);
    row["b"] = VariantField(boost::shared_ptr<RawData>(new RawData(1UL)));
    row["c"] = VariantField(3);
    // Unlike a disk error, which gives false, this throws. The row must be converted completely
    // before the target is opened, or the old content would be lost.
    EXPECT_THROW(row.write(dir / "config.xml"), BadVariantRequest);
    EXPECT_EQ(dir.read("config.xml"), "old");

    TiXmlElement parent("variantrow");
    // Here the entries go straight into the caller's element, so "a" is already there when "b"
    // throws. A caller that catches the exception holds a partly filled element.
    EXPECT_THROW(row.toXML(&parent), BadVariantRequest);
    ASSERT_NE(parent.FirstChildElement(), nullptr);
    // Neither a half-built entry for "b" nor one for "c" was added.
    EXPECT_EQ(parent.FirstChildElement()->NextSiblingElement(), nullptr);
}

TEST_F(VariantRowXmlTest, FailedWriteLeavesTheOldFileIntact)
{
    const std::string old = document(entry("old", "string", "kept"));
    dir.write("config.xml", old);
    VariantRow row;
    // Sixteen times the limit set below, so the write is sure to run into it.
    row["big"] = VariantField(std::string(64 * 1024, 'x'));

    // A full disk: the process may not write more than 4 KiB into any file.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Only the soft limit goes down. A process without privileges can raise it again up to the
    // hard limit, but could not raise the hard limit itself.
    limited.rlim_cur = 4096;
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error instead, so it must be set before the limit.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The result is kept and checked later: a failing assertion would return early and leave the
    // limit in force for the tests that follow.
    const bool written = row.write(dir / "config.xml");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(written);
    EXPECT_EQ(dir.read("config.xml"), old);
    // The target must be the only file, with no partly written one beside it.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"config.xml"});

    // The target cannot be replaced (a folder stands there), or its folder is missing.
    Poco::File(dir / "folder/inner").createDirectories();
    EXPECT_FALSE(row.write(dir / "folder"));
    // The inner folder shows that the obstacle was not cleared away to make room.
    EXPECT_EQ(filesIn(dir / "folder"), std::vector<std::string>{"inner"});
    // A missing folder is not created on the way.
    EXPECT_FALSE(row.write(dir / "missing/config.xml"));
    std::vector<std::string> after = filesIn(dir.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"config.xml", "folder"}));
}

TEST_F(VariantRowXmlTest, ReplacementKeepsThePermissions)
{
    dir.write("config.xml", "old");
    // Readable by the owner alone, which differs from the mode that new files commonly get.
    ASSERT_EQ(chmod((dir / "config.xml").c_str(), 0600), 0);
    VariantRow row;
    row["secret"] = VariantField("value");
    ASSERT_TRUE(row.write(dir / "config.xml"));
    struct stat st;
    ASSERT_EQ(stat((dir / "config.xml").c_str(), &st), 0);
    // The mask removes the file type and leaves the permission bits. A replacement created with
    // default permissions could open the stored value to other users.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    VariantRow back;
    ASSERT_TRUE(back.read(dir / "config.xml"));
    EXPECT_EQ(back["secret"].getString(), "value");
    // The replacement leaves no helper file behind on success either.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"config.xml"});
}

/*
 * Feeds catalogue text to PoLoader through string streams and checks the lookups, the entry count
 * and the XML export. A table of small catalogues drives one parameterized test, which compares
 * the expected keys by lookup and then uses the export to rule out extra entries. The remaining
 * tests cover repeated loads into one loader, the exact form and order of the export, and a round
 * trip through an XML parser with text that is awkward for CDATA.
 */
#include "resources/PoLoader.h"
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>

using Quellstor::PoLoader;

namespace {

using Entries = std::map<std::string, std::string>;

struct ParseCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string text;
    Entries entries;
    // Can exceed the number of entries, because a repeated msgid counts again:
    // first_translation_stays has one entry but a count of 2.
    unsigned count;
};

// Looks up the expected keys only, so a surplus entry in the loader goes unnoticed here. A missing
// key shows up as an empty value.
Entries entriesOf(PoLoader& po, const Entries& expected)
{
    Entries found;
    for (const auto& e : expected)
        found[e.first] = po.getTranslation(e.first);
    return found;
}

class PoParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(PoParseTest, ReadsEntries)
{
    const ParseCase& c = GetParam();
    PoLoader po;
    std::istringstream in(c.text);
    // Holds for every case, even the empty text: a load that yields no entry still succeeds.
    EXPECT_TRUE(po.load(in));
    EXPECT_TRUE(po.isLoaded());
    EXPECT_EQ(c.count, po.getCount());
    EXPECT_EQ(c.entries, entriesOf(po, c.entries));
    // Nothing beyond the expected entries: the export lists every one.
    EXPECT_EQ(c.entries.size(), [&] {
        // The closing bracket in the search text keeps the root element <translations> out of the
        // count. A case must not contain this tag in its own text, since CDATA carries it verbatim
        // and it would be counted.
        std::size_t n = 0;
        const std::string xml = po.getTranslationXML();
        for (std::size_t at = xml.find("<translation>"); at != std::string::npos; at = xml.find("<translation>", at + 1))
            ++n;
        return n;
    }());
}

const std::string LONG_VALUE(5000, 'x');

// Several cases pin down that values are cut by position, not by parsing quotes. In
// multi_line_msgstr_without_empty_line_takes_next_lines, each line up to the end loses its first
// and last character: "x" gives x, #c gives nothing, and the next two give sgid "B and sgstr "b,
// which join into the expected value. An entry whose msgid is empty, like the header, is neither
// stored nor counted.
INSTANTIATE_TEST_SUITE_P(
    Po, PoParseTest,
    ::testing::Values(
        ParseCase{"plain", "msgid \"Open\"\nmsgstr \"Ouvrir\"\n", {{"Open", "Ouvrir"}}, 1},
        ParseCase{"empty_translation_is_the_msgid", "msgid \"Save\"\nmsgstr \"\"\n\n", {{"Save", "Save"}}, 1},
        ParseCase{"multi_line_msgid", "msgid \"\"\n\"Hello \"\n\"world\"\nmsgstr \"Hallo Welt\"\n",
                  {{"Hello world", "Hallo Welt"}}, 1},
        ParseCase{"multi_line_msgstr_to_empty_line", "msgid \"A\"\nmsgstr \"\"\n\"one \"\n\"two\"\n\nmsgid \"B\"\nmsgstr \"b\"\n",
                  {{"A", "one two"}, {"B", "b"}}, 2},
        ParseCase{"header_entry_adds_nothing",
                  "# header comment\nmsgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                  "#: src/file.c:12\n#, fuzzy\nmsgid \"A\"\nmsgstr \"B\"\n",
                  {{"A", "B"}}, 1},
        ParseCase{"multi_line_msgstr_without_empty_line_takes_next_lines",
                  "msgid \"A\"\nmsgstr \"\"\n\"x\"\n#c\nmsgid \"B\"\nmsgstr \"b\"\n",
                  {{"A", "xsgid \"Bsgstr \"b"}}, 1},
        ParseCase{"msgid_without_msgstr_loses_next_line", "msgid \"A\"\n#comment\nmsgid \"B\"\nmsgstr \"b\"\n",
                  {{"A", "A"}, {"B", "b"}}, 2},
        ParseCase{"msgstr_without_msgid_is_dropped", "msgid \"A\"\nmsgid \"B\"\nmsgstr \"b\"\n", {{"A", "A"}}, 1},
        ParseCase{"msgid_on_last_line", "msgid \"A\"\nmsgstr \"a\"\nmsgid \"Z\"", {{"A", "a"}, {"Z", "Z"}}, 2},
        ParseCase{"first_translation_stays", "msgid \"A\"\nmsgstr \"1\"\n\nmsgid \"A\"\nmsgstr \"2\"\n", {{"A", "1"}}, 2},
        ParseCase{"escapes_kept_as_written", "msgid \"Say \\\"hi\\\"\"\nmsgstr \"Dis \\\"salut\\\"\\n\"\n",
                  {{"Say \\\"hi\\\"", "Dis \\\"salut\\\"\\n"}}, 1},
        ParseCase{"indented_lines_are_no_keywords", "  msgid \"X\"\n  msgstr \"Y\"\nmsgid \"A\"\nmsgstr \"B\"\n",
                  {{"A", "B"}}, 1},
        ParseCase{"plural_lines_cut_at_fixed_positions",
                  "msgid \"file\"\nmsgid_plural \"files\"\nmsgstr[0] \"Datei\"\nmsgstr[1] \"Dateien\"\n",
                  {{"file", "file"}}, 1},
        ParseCase{"crlf_lines_read_like_lf",
                  "msgid \"Open\"\r\nmsgstr \"Ouvrir\"\r\n\r\nmsgid \"\"\r\n\"Multi \"\r\n\"line\"\r\nmsgstr \"\"\r\n"
                  "\"Zeile\"\r\n\r\nmsgid \"Save\"\r\nmsgstr \"\"\r\n",
                  {{"Open", "Ouvrir"}, {"Multi line", "Zeile"}, {"Save", "Save"}}, 3},
        ParseCase{"msgid_of_5_6_7_chars_is_empty",
                  "msgid\nmsgstr \"lost\"\nmsgid \nmsgstr \"lost\"\nmsgid \"\nmsgstr \"lost\"\nmsgid \"A\"\nmsgstr \"B\"\n",
                  {{"A", "B"}}, 1},
        ParseCase{"msgstr_of_6_7_8_chars_is_empty",
                  "msgid \"A\"\nmsgstr\nmsgid \"B\"\nmsgstr \nmsgid \"C\"\nmsgstr \"\nmsgid \"D\"\nmsgstr \"d\"\n",
                  {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "d"}}, 4},
        ParseCase{"short_lines_with_crlf", "msgid\r\nmsgstr\r\nmsgid \"A\"\r\nmsgstr\r\nmsgid \"B\"\r\nmsgstr \"b\"\r\n",
                  {{"A", "A"}, {"B", "b"}}, 2},
        ParseCase{"lone_quote_continuations", "msgid \"\"\n\"\nmsgstr \"\"\n\"\n\"x\"\n\n", {}, 0},
        ParseCase{"long_line_does_not_end_the_catalogue",
                  "msgid \"A\"\nmsgstr \"" + LONG_VALUE + "\"\nmsgid \"B\"\nmsgstr \"b\"\n",
                  {{"A", LONG_VALUE}, {"B", "b"}}, 2},
        ParseCase{"open_msgid_at_end_is_dropped", "msgid \"A\"\nmsgstr \"a\"\nmsgid \"\"\n\"never\"\n", {{"A", "a"}}, 1},
        ParseCase{"open_msgstr_at_end_keeps_every_line", "msgid \"A\"\nmsgstr \"\"\n\"x\"\n\"y\"", {{"A", "xy"}}, 1},
        ParseCase{"empty_text", "", {}, 0}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The second load keeps the first one's entries, and the older translation of A wins. The count
// still grows by both msgids of the second text, 1 + 2 = 3, for two distinct keys.
TEST(PoLoaderTest, LoadAddsToTheCatalogue)
{
    PoLoader po;
    std::istringstream first("msgid \"A\"\nmsgstr \"1\"\n");
    std::istringstream second("msgid \"A\"\nmsgstr \"2\"\nmsgid \"B\"\nmsgstr \"b\"\n");
    po.load(first);
    po.load(second);
    EXPECT_EQ("1", po.getTranslation("A"));
    EXPECT_EQ("b", po.getTranslation("B"));
    // Keys are case-sensitive, and an unknown one gives an empty string rather than the key
    // itself.
    EXPECT_EQ("", po.getTranslation("a"));
    EXPECT_EQ(3u, po.getCount());
}

TEST(PoLoaderTest, ExportsCatalogueInKeyOrder)
{
    PoLoader empty;
    EXPECT_EQ("<translations></translations>", empty.getTranslationXML());

    PoLoader po;
    // The input has b before a, so the export below cannot pass by keeping file order.
    std::istringstream in("msgid \"b\"\nmsgstr \"2\"\nmsgid \"a\"\nmsgstr \"1\"\n");
    po.load(in);
    EXPECT_EQ("<translations>"
              "<translation><key><![CDATA[a]]></key><value><![CDATA[1]]></value></translation>"
              "<translation><key><![CDATA[b]]></key><value><![CDATA[2]]></value></translation>"
              "</translations>",
              po.getTranslationXML());
}

// A CDATA section ends at the first ]]>, so text containing that sequence cannot be exported in a
// single section. Parsing the export back proves both that it is well formed and that no character
// is lost.
TEST(PoLoaderTest, ExportStaysWellFormedForEveryText)
{
    // The terminator appears in the middle, twice, at the very end, as a whole key, and nested so
    // that removing it would leave another one. The last pair is UTF-8 beyond ASCII.
    const Entries entries = {
        {"a < b & c", "<b>bold</b> & \"quoted\" 'single'"},
        {"end]]>mark", "x]]>y]]>"},
        {"]]>", "]]]]>>"},
        {"caf\xC3\xA9", "\xE2\x9C\x93 done"},
    };
    std::string text;
    for (const auto& e : entries)
        text += "msgid \"" + e.first + "\"\nmsgstr \"" + e.second + "\"\n\n";
    PoLoader po;
    std::istringstream in(text);
    po.load(in);

    Poco::XML::DOMParser parser;
    // The caller owns both the document and the node list, so each goes into an AutoPtr; the items
    // taken from the list stay owned by the document.
    Poco::AutoPtr<Poco::XML::Document> doc = parser.parseString(po.getTranslationXML());
    Poco::AutoPtr<Poco::XML::NodeList> items = doc->getElementsByTagName("translation");
    Entries parsed;
    for (unsigned long i = 0; i < items->length(); ++i)
    {
        auto* item = static_cast<Poco::XML::Element*>(items->item(i));
        // innerText joins all the text below an element, so a value spread over several CDATA
        // sections comes back in one piece.
        parsed[item->getChildElement("key")->innerText()] = item->getChildElement("value")->innerText();
    }
    EXPECT_EQ(entries, parsed);
}

} // namespace

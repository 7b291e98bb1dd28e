// The nesting depth of an XML text, counted before the settings-file parser
// (which descends once per element on the stack) is let near it; and every
// reader of such text refusing a document nested deeper than any real one.
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>
#include <Poco/SAX/SAXException.h>

#include "core/MarkupDepth.h"
#include "core/Util.h"
#include "core/VariantRow.h"
#include "core/VariantTable.h"
#include "support/TempDir.h"

using Varmel::Data::markupDepth;
using Varmel::Data::MAX_MARKUP_DEPTH;

namespace {

std::string nested(std::size_t depth, const std::string& inner = "x")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// The depth of the tree the parser built: as deep as it descended, since
// each element is linked to its parent also when the parse fails below it.
std::size_t treeDepth(const TiXmlNode* node)
{
    std::size_t deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        deepest = std::max(deepest, treeDepth(child));
    return deepest + (node->ToElement() ? 1 : 0);
}

TEST(MarkupDepthTest, CountsTheElementsAsTheParserSplitsTheText)
{
    const struct
    {
        const char* name;
        std::string xml;
        std::size_t depth;
    } rows[] = {
        {"nothing", "", 0},
        {"text only", "no markup at all", 0},
        {"a settings file",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n\t<rowentry>\n\t\t<name>url</name>\n\t\t"
         "<type>string</type>\n\t\t<value>https://h</value>\n\t</rowentry>\n</variantrow>\n",
         3},
        {"empty elements are a level of their own", "<a><b/><c x='1'/><d x=\"/\"/></a><e/>", 2},
        {"siblings", "<a><b></b><b></b><b><c/></b></a>", 3},
        {"nested", nested(7), 7},
        {"a quoted '>' and '</' in an attribute", "<a x='>' y=\"</a></a>\"><b></b></a>", 2},
        {"a comment", "<a><!-- </a> <b> --><c></c></a>", 2},
        {"an unclosed comment hides the rest", "<a><!-- <b><c>", 1},
        {"CDATA", "<a><![CDATA[</a><b>]]><c></c></a>", 2},
        {"a doctype ends at its first '>'", "<r><!DOCTYPE a [<!ENTITY e '<b>'>]><a></a></r>", 2},
        {"a processing instruction ends at its first '>'", "<r><?pi x='>' <a><a>?></a></a></r>", 3},
        {"text outside every element ends the document", "<a></a>text<b><b></b></b>", 1},
        {"a '<' before no name opens nothing", "<a>< b><1><a></a></a>", 2},
        {"a declaration's quoted version holds '>'", "<?xml version='>' ?><a></a>", 1},
        // What the parser passes over in a declaration is passed over up to
        // a blank or '>': the quote does not hide the elements after it.
        {"a declaration's other attribute", "<?xml other=\"?><a><a></a></a>", 2},
        {"a declaration inside an element", "<a><a><?xml version=\"</a></a>\"?><b><c/></b></a></a>", 4},
        {"a byte of a multi-byte name opens an element", "<\xC3\xA9><\xC3\xA9></\xC3\xA9></\xC3\xA9>", 2},
        {"closers beyond the openers", "</a></a><a><b></b></a>", 2},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.depth, markupDepth(row.xml)) << row.name;
    // The parser reads a multi-byte character, and a numeric reference up
    // to its ";", as one: the "<" or closer inside is no node to it.
    EXPECT_EQ(3u, markupDepth("<r>\xE2</r><a>\xC3</a><b></b></a></r>"));
    EXPECT_EQ(3u, markupDepth("<r>&#x</r>x41;<a>&#</a>#65;<b></b></a></r>"));
    EXPECT_EQ(2u, markupDepth("<r a=\"\xC3\"></r>\"><b/></r>"));
    // It stops at a zero byte.
    EXPECT_EQ(1u, markupDepth(std::string("<r>\0<a><b>", 9)));

    EXPECT_FALSE(Varmel::Data::markupTooDeep(nested(MAX_MARKUP_DEPTH)));
    EXPECT_TRUE(Varmel::Data::markupTooDeep(nested(MAX_MARKUP_DEPTH + 1)));
    // The count stops once past the limit.
    EXPECT_EQ(4u, markupDepth(nested(200000), 3));
    EXPECT_EQ("its elements nest more than 100 levels deep", Varmel::Data::markupTooDeepText());
}

// Whatever the text, the scan finds at least the depth the parser builds:
// fragments that tell the parser's nodes apart, joined at random.
TEST(MarkupDepthTest, NeverFindsLessThanTheParserBuilds)
{
    const std::vector<std::string> pieces = {
        "<a>", "<a>", "<b>", "</a>", "</b>", "</a >", "<c/>", "<c x='1'/>", "<d x=\"/\">", "<e x='>'>",
        "<f x=\"</a>\">", "<g x=y>", "<g x=y/>", "<h\n>", "<!-- ", " -->", "<!-- <a> -->", "<![CDATA[", "]]>",
        "<![CDATA[<a></a>]]>", "<?xml version=\"1.0\"?>", "<?xml version='>'?>", "<?XML encoding = \"a>b\" ?>",
        "<?xml foo=\"?>", "<?pi x ?>", "<!DOCTYPE a [<!ENTITY b '<a>'>]>", "<!x>", "text", "&amp;", "&#x41;",
        "'", "\"", ">", "<", "/", "=", " ", "\n", "<1>", "< a>", "\xEF\xBB\xBF", "<\xC3\xA9>", "</\xC3\xA9>",
        // What the parser reads as one character although it holds a "<", a
        // quote or a closer: the first bytes of multi-byte characters, and
        // numeric references that run to a ";" further on.
        "\xC3", "\xE2", "\xF0", "\xEF", "&#x", "&#", "x41;", "#65;", ";", "x", "&#x</a>x41;",
    };
    std::mt19937 random(20210611);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 20000; ++round)
    {
        std::string xml;
        const int count = length(random);
        for (int i = 0; i < count; ++i)
            xml += pieces[pick(random)];
        TiXmlDocument doc;
        Varmel::Data::parseMarkup(doc, xml);
        ASSERT_GE(markupDepth(xml, 1000), treeDepth(&doc)) << xml;
    }
}

class MarkupReaders : public ::testing::Test
{
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = dir / name;
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path;
    }
    FerryTest::TempDir dir;
};

// Each reader of the settings-file form refuses a text nested deeper than
// the limit, a file of 200,000 nested elements (which the parser would not
// survive) among them, and reads one that nests exactly to the limit.
TEST_F(MarkupReaders, EveryTreeReaderRefusesADocumentNestedTooDeep)
{
    const std::string entry = "<rowentry><name>k</name><type>string</type><value>v</value>";
    const struct
    {
        const char* reader;
        // Levels above what the reader is handed below its entry.
        std::size_t above;
        std::function<bool(const std::string& inner)> read;
    } readers[] = {
        {"row file", 2,
         [&](const std::string& inner) {
             Varmel::Data::VariantRow row;
             return row.read(write("row.xml", "<variantrow>" + entry + inner + "</rowentry></variantrow>")) &&
                    row.hasField("k");
         }},
        {"table file", 3,
         [&](const std::string& inner) {
             Varmel::Data::VariantTable table;
             return table.read(write("table.xml", "<varianttable><row name=\"r\">" + entry + inner +
                                                      "</rowentry></row></varianttable>")) &&
                    table.hasRow("r");
         }},
        {"command result", 2,
         [](const std::string& inner) {
             std::string type, message;
             bool result = false;
             return Varmel::Util::parseXMLResult("<commands><command><type>t</type>" + inner + "</command></commands>",
                                                 type, result, message);
         }},
    };
    for (const auto& r : readers)
    {
        SCOPED_TRACE(r.reader);
        EXPECT_TRUE(r.read(nested(MAX_MARKUP_DEPTH - r.above)));
        EXPECT_FALSE(r.read(nested(MAX_MARKUP_DEPTH - r.above + 1)));
        EXPECT_FALSE(r.read(nested(200000)));
    }
}

// A document read element by element stops at the first element past the
// limit, before it has taken the rest.
TEST(MarkupDepthCountTest, ThrowsPastTheLimitAndCountsAgainAfterAReset)
{
    Varmel::Data::MarkupDepthCount count;
    for (std::size_t i = 0; i < MAX_MARKUP_DEPTH; ++i)
        count.enter();
    count.leave();
    count.enter();
    EXPECT_THROW(count.enter(), Poco::XML::SAXException);
    count.reset();
    EXPECT_NO_THROW(count.enter());
    // More closers than openers do not make room for more openers.
    Varmel::Data::MarkupDepthCount other;
    for (int i = 0; i < 5; ++i)
        other.leave();
    for (std::size_t i = 0; i < MAX_MARKUP_DEPTH; ++i)
        other.enter();
    EXPECT_THROW(other.enter(), Poco::XML::SAXException);
}

} // namespace

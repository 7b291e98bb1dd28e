/*
 * Feeds small XML documents through VarmelXmlParser into a QSXmlHandler and checks which records
 * and meta records come out, in what order and with what text. Tests that need only the result go
 * through parse(); those that set a sink, read the log or dump the data build the handler
 * themselves. Two ways in are contrasted: VarmelXmlParser::parse lets a parse error out as an
 * exception, while parseVarmelXML logs it and returns the records completed until then. The
 * nesting test also drives PLISTHandler under a plain Poco SAXParser, to hold both readers to one
 * limit.
 */
#include <functional>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <Poco/Exception.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include "connector/PLISTHandler.h"
#include "connector/QSXmlHandler.h"
#include "connector/VarmelXmlParser.h"
#include "support/LogCapture.h"

using Quellstor::QSXmlHandler;
using Quellstor::VarmelXmlParser;

namespace {

// Holds both lists by value, because the handler that filled them is destroyed when parse()
// returns.
struct Parsed
{
    RecordList records;
    RecordList meta;
};

Parsed parse(const std::string& recordName, const std::string& xml)
{
    QSXmlHandler handler(recordName);
    std::istringstream in(xml);
    VarmelXmlParser::parse(handler, in);
    return {handler.getParsedData(), handler.getMetaData()};
}

} // namespace

TEST(QSXmlHandler, CommandRecordParsedOnlyForItsOwnName)
{
    const std::string xml = "<commands><command><result>1</result><message>done</message></command></commands>";
    Parsed p = parse("command", xml);
    ASSERT_EQ(1u, p.records.size());
    EXPECT_EQ((Record{{"result", "1"}, {"message", "done"}}), *p.records[0]);
    EXPECT_TRUE(p.meta.empty());

    // The document is the same, but no element is called entry, so even the result and message
    // fields go nowhere.
    EXPECT_TRUE(parse("entry", xml).records.empty());
    // Record names are matched case-sensitively.
    EXPECT_TRUE(parse("Command", xml).records.empty());
}

TEST(QSXmlHandler, FieldValueRules)
{
    struct Case
    {
        const char* name;
        const char* xml;
        Record expected;
    };
    // Each row has exactly one entry element, as the size check below relies on. In the nested
    // row, </b> stores "1" under b; the blank that follows is added to the same text, and </a>
    // stores "1 " under b again, which replaces the first value and leaves no field a.
    const Case cases[] = {
        {"repeated child keeps the last text",
         "<r><entry><name>a</name><name>b</name></entry></r>", {{"name", "b"}}},
        {"blanks around a value are kept",
         "<r><entry><name>  x y  </name></entry></r>", {{"name", "  x y  "}}},
        {"empty child gives an empty value",
         "<r><entry><size/><path></path></entry></r>", {{"size", ""}, {"path", ""}}},
        {"entities and CDATA are unescaped",
         "<r><entry><name>a&amp;b<![CDATA[<c>]]></name></entry></r>", {{"name", "a&b<c>"}}},
        {"nested child: the inner element is stored twice, the outer never",
         "<r><entry><a><b>1</b> </a></entry></r>", {{"b", "1 "}}},
        {"text directly inside the record is not stored",
         "<r><entry>loose<name>n</name></entry></r>", {{"name", "n"}}},
        {"attributes are ignored", "<r><entry id='7'><name k='v'>n</name></entry></r>", {{"name", "n"}}},
    };
    for (const Case& c : cases)
    {
        Parsed p = parse("entry", c.xml);
        // Must be an ASSERT: the next line dereferences the first record, which an empty list does
        // not have.
        ASSERT_EQ(1u, p.records.size()) << c.name;
        EXPECT_EQ(c.expected, *p.records[0]) << c.name;
    }
}

TEST(QSXmlHandler, NamespacePrefixIsIgnored)
{
    // The record, its two fields and the second entry mix two namespaces with none at all. Both
    // entries still match the plain name "entry", and y:name and x:size are stored as name and
    // size.
    Parsed p = parse("entry",
                     "<x:list xmlns:x='urn:a' xmlns:y='urn:b'>"
                     "<x:entry><y:name>one</y:name><x:size>3</x:size></x:entry>"
                     "<entry><name>two</name></entry></x:list>");
    ASSERT_EQ(2u, p.records.size());
    EXPECT_EQ((Record{{"name", "one"}, {"size", "3"}}), *p.records[0]);
    EXPECT_EQ((Record{{"name", "two"}}), *p.records[1]);
}

TEST(QSXmlHandler, MetaElementsGoToTheirOwnListInOrder)
{
    // The handler is told only about "entry"; elements called meta are collected without being
    // asked for. Each one becomes a record of its own, so total and page are not merged.
    Parsed p = parse("entry",
                     "<list><entry><name>a</name></entry><entry><name>b</name></entry>"
                     "<meta><total>2</total></meta><meta><page>1</page></meta></list>");
    ASSERT_EQ(2u, p.records.size());
    EXPECT_EQ("a", (*p.records[0])["name"]);
    EXPECT_EQ("b", (*p.records[1])["name"]);
    ASSERT_EQ(2u, p.meta.size());
    EXPECT_EQ((Record{{"total", "2"}}), *p.meta[0]);
    EXPECT_EQ((Record{{"page", "1"}}), *p.meta[1]);
}

TEST(QSXmlHandler, ASinkTakesEachRecordAsItEndsAndTheListStaysEmpty)
{
    // The text stops inside a tag, so the parser fails only after three entries and two meta
    // elements have ended.
    const std::string xml = "<r><meta><status>OK</status></meta><entry><name>a</name></entry>"
                            "<entry><name>b</name><size>2</size></entry><meta><n>2</n></meta>"
                            "<entry><name>c</name></entry><broken";
    QSXmlHandler handler("entry");
    std::vector<Record> seen;
    std::vector<std::size_t> metaWhenSeen;
    // The sink has to be set before the parse. It reads the handler's meta list while the parse is
    // still running, which shows how far the document had been read when each record was handed
    // over.
    handler.setRecordSink([&](const RecordPtr& record) {
        seen.push_back(*record);
        metaWhenSeen.push_back(handler.getMetaData().size());
    });
    std::istringstream in(xml);
    // The records before a parse error have reached the sink already; the
    // caller decides what a cut answer is worth.
    EXPECT_THROW(VarmelXmlParser::parse(handler, in), Poco::Exception);
    EXPECT_EQ((std::vector<Record>{{{"name", "a"}}, {{"name", "b"}, {"size", "2"}}, {{"name", "c"}}}), seen);
    // One meta element precedes entries a and b, and the second ends before c: hence 1, 1, 2.
    // Records handed over only at the end of the document would all have seen 2.
    EXPECT_EQ((std::vector<std::size_t>{1, 1, 2}), metaWhenSeen);
    EXPECT_TRUE(handler.getParsedData().empty());
    // The sink takes entries only; meta records still gather in the handler and stay readable
    // after the exception.
    EXPECT_EQ(2u, handler.getMetaData().size());
}

TEST(QSXmlHandler, ElementsOutsideRecordsContributeNothing)
{
    // One stray element stands before the record and one after it, so text left over from total,
    // or arriving after the record has ended, would show up as an extra field.
    Parsed p = parse("entry", "<list><total>5</total><entry><name>a</name></entry><tail>x</tail></list>");
    ASSERT_EQ(1u, p.records.size());
    EXPECT_EQ((Record{{"name", "a"}}), *p.records[0]);
}

TEST(QSXmlHandler, MalformedInputThrowsFromTheParser)
{
    // In turn: no input, a root that is never closed, text without any element, and crossed tags.
    // Each has to throw, so a caller can tell a broken answer from a well-formed one that merely
    // holds no records.
    const char* bad[] = {"", "<html><body>Bad gateway</body>", "not xml at all", "<a><b></a>"};
    for (const char* xml : bad)
        EXPECT_THROW(parse("command", xml), Poco::Exception) << xml;
}

TEST(QSXmlHandler, PrintParsedDataDumpsMetaThenRecords)
{
    QSXmlHandler handler("entry");
    std::istringstream in("<l><entry><a>1</a><b>2</b></entry><meta><m>x</m></meta></l>");
    VarmelXmlParser::parse(handler, in);
    // The capture starts after the parse, so the exact comparison below covers only the lines of
    // the dump. The meta data is expected first although it comes last in the document.
    FerryTest::LogCapture log({"root"});
    handler.printParsedData();
    const std::vector<std::string> expected = {" === META DATA  ===", "m : x", " === RECORD DATA  ===", "a : 1",
                                               "b : 2", " ********************************** "};
    EXPECT_EQ(expected, log.texts());
}

TEST(QSXmlParser, TruncatedDocumentKeepsCompletedRecordsAndLogs)
{
    FerryTest::LogCapture log({"root"});
    // The third entry breaks off inside its field. Its end tag never came, so it is dropped whole
    // rather than returned with a partial value.
    std::istringstream in("<list><entry><n>1</n></entry><entry><n>2</n></entry><entry><n>3");
    RecordList records = VarmelXmlParser::parseVarmelXML("entry", in);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("1", (*records[0])["n"]);
    EXPECT_EQ("2", (*records[1])["n"]);
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_TRUE(log.contains("parseVarmelXML : ")) << log.lines()[0].text;
}

// Only the record list is returned here; a caller that needs the meta data has to parse with a
// handler of its own and ask it.
TEST(QSXmlParser, DropsMetaRecords)
{
    std::istringstream in("<l><meta><t>1</t></meta><entry><n>a</n></entry></l>");
    RecordList records = VarmelXmlParser::parseVarmelXML("entry", in);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ((Record{{"n", "a"}}), *records[0]);
}

// Every element-by-element reader of outside XML (server answers, the
// default-configuration property list) stops at the first element nested
// deeper than any real document, before it has held the rest, and reads a
// document that nests exactly to the limit.
TEST(QSXmlParser, EveryReaderRefusesADocumentNestedDeeperThanAnyRealOne)
{
    // Wraps inner in depth elements: nested(2, "v") gives <x><x>v</x></x>.
    auto nested = [](std::size_t depth, const std::string& inner) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "<x>";
        text += inner;
        for (std::size_t i = 0; i < depth; ++i)
            text += "</x>";
        return text;
    };
    // The refusal text checked below spells the limit out as 100, so changing the constant means
    // changing that text too.
    const std::size_t limit = Varmel::Data::MAX_MARKUP_DEPTH;
    const struct
    {
        const char* reader;
        // Levels the reader's own elements take above the nested part.
        std::size_t above;
        // Reads the document; true when it gave its one value.
        std::function<bool(const std::string& inner)> read;
    } readers[] = {
        {"server answer", 3,
         [](const std::string& inner) {
             QSXmlHandler handler("entry");
             std::istringstream in("<list><entry><n>1</n><deep>" + inner + "</deep></entry></list>");
             VarmelXmlParser::parse(handler, in);
             return handler.getParsedData().size() == 1;
         }},
        {"property list", 2,
         [](const std::string& inner) {
             std::map<std::string, std::string> dictionary;
             Quellstor::PLISTHandler handler(dictionary);
             Poco::XML::SAXParser parser;
             parser.setContentHandler(&handler);
             std::istringstream in("<plist><dict><key>url</key><string>https://h</string>" + inner +
                                   "</dict></plist>");
             Poco::XML::InputSource source(in);
             parser.parse(&source);
             return dictionary.size() == 1;
         }},
    };
    // With a limit of 100, the server answer has list, entry and deep above the nested part, so 97
    // levels are read and 98 refused. The property list has only plist and dict above it, so 98
    // are read and 99 refused.
    for (const auto& r : readers)
    {
        SCOPED_TRACE(r.reader);
        EXPECT_TRUE(r.read(nested(limit - r.above, "v")));
        for (std::size_t depth : {limit - r.above + 1, std::size_t(200000)})
        {
            try
            {
                r.read(nested(depth, "v"));
                // ADD_FAILURE records the failure without leaving the test, so the other depth and
                // the other reader are still tried.
                ADD_FAILURE() << "read at depth " << depth;
            }
            catch (const Poco::XML::SAXException& e)
            {
                // The text is compared because any malformed document also raises a SAXException;
                // only this wording proves that the depth was the reason.
                EXPECT_NE(std::string::npos, e.displayText().find("its elements nest more than 100 levels deep"))
                    << e.displayText();
            }
        }
    }

    // The forgiving reader keeps the records completed before the refusal
    // and logs it.
    FerryTest::LogCapture log({"root"});
    std::istringstream in("<list><entry><n>1</n></entry><entry>" + nested(200000, "") + "</entry></list>");
    const RecordList records = VarmelXmlParser::parseVarmelXML("entry", in);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("1", (*records[0])["n"]);
    EXPECT_TRUE(log.contains("parseVarmelXML : ")) << log.texts().front();
}

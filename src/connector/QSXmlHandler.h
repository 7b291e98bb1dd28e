#pragma once
// SAX handler that turns one server answer into records: every element whose
// local name is the record name becomes one map of child name to text, and
// every "meta" element one map in a second list. With a record sink, each
// record goes to the sink the moment its element ends instead of into the
// list, so a long answer is never held as maps all at once. An answer whose
// elements nest deeper than any answer does is refused (a SAX exception)
// before the parser has held the rest of it.
#include <functional>
#include <string>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include "core/MarkupDepth.h"
#include "core/RecordList.h"

namespace Poco { namespace XML { class Locator; class Attributes; } }

namespace Quellstor {

class QSXmlHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler
{
public:
    QSXmlHandler();
    explicit QSXmlHandler(const std::string& recordName);
    ~QSXmlHandler() override;

    void setRecordName(const std::string& recordName) { m_recordName = recordName; }

    // Takes every record as it completes; getParsedData then stays empty.
    using RecordSink = std::function<void(const RecordPtr&)>;
    void setRecordSink(RecordSink sink) { m_sink = std::move(sink); }

    RecordList getParsedData() const { return m_records; }
    RecordList getMetaData() const { return m_metaRecords; }

    // Debug dump to logger "root": meta records first, then the records, each
    // record closed by a line of asterisks.
    void printParsedData() const;

    void where(const std::string&) {}

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override;
    void startDocument() override;
    void endDocument() override {}
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar[], int, int) override {}
    void processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endPrefixMapping(const Poco::XML::XMLString&) override {}
    void skippedEntity(const Poco::XML::XMLString&) override {}

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void endDTD() override {}
    void startEntity(const Poco::XML::XMLString&) override {}
    void endEntity(const Poco::XML::XMLString&) override {}
    void startCDATA() override {}
    void endCDATA() override {}
    void comment(const Poco::XML::XMLChar[], int, int) override {}

private:
    const Poco::XML::Locator* m_locator = nullptr;
    std::string m_recordName;
    RecordList m_records;
    RecordList m_metaRecords;
    RecordPtr m_currentRecord;
    RecordSink m_sink;
    bool m_inRecord = false;
    std::string m_currentElement;
    std::string m_text;
    Varmel::Data::MarkupDepthCount m_depth;
};

} // namespace Quellstor

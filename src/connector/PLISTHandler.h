#pragma once
// SAX handler that reads the "key"/"string" pairs of a property list, at any
// depth, into one flat dictionary; the first value of a key wins. A list
// nested deeper than any real one is refused (a SAX exception).
#include <map>
#include <string>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include "core/MarkupDepth.h"

namespace Quellstor {

class PLISTHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler
{
public:
    explicit PLISTHandler(std::map<std::string, std::string>& dictionary);
    ~PLISTHandler() override;

    void printParsedData() const;

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override { m_locator = loc; }
    void startDocument() override { m_depth.reset(); }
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
    std::string m_text;
    std::string m_currentKey;
    std::map<std::string, std::string>& m_dictionary;
    Varmel::Data::MarkupDepthCount m_depth;
};

} // namespace Quellstor

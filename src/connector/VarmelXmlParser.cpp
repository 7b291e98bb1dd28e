/*
 * Feeds an XML stream through a SAX parser into a handler that collects records, and hands back
 * what it gathered even when the parse breaks off.
 */
#include "connector/VarmelXmlParser.h"
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include "connector/QSXmlHandler.h"
#include "connector/RequestAbort.h"

namespace Quellstor {

void VarmelXmlParser::parse(QSXmlHandler& handler, std::istream& in)
{
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(&handler);
    // The property is passed as an untyped pointer, so the cast must first select the handler's
    // LexicalHandler base, whose address may differ from that of the whole object.
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    Poco::XML::InputSource source(in);
    parser.parse(&source);
}

RecordList VarmelXmlParser::parseVarmelXML(const std::string& recordName, std::istream& in)
{
    QSXmlHandler handler(recordName);
    try
    {
        parse(handler, in);
    }
    catch (const Poco::Exception& e)
    {
        // An answer the stop cut short ends before its last element.
        RequestAbort::logFailure(Poco::Logger::get("root"), "parseVarmelXML : " + e.displayText());
    }
    // Reached after a parse error too, as the handler outlives the try block.
    return handler.getParsedData();
}

} // namespace Quellstor

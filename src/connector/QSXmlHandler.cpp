/*
 * Turns the SAX events of one answer into maps of child name to text. The start of a record or
 * meta element opens a fresh map, character events gather text, and the end of a child stores that
 * text in the open map. A finished record goes to the sink, or to the list when no sink is set;
 * meta maps go to their own list either way. Record name and sink must be set before parsing,
 * because the events consult them as they arrive.
 */
#include "connector/QSXmlHandler.h"
#include <Poco/Logger.h>

namespace Quellstor {

namespace {
const std::string META_ELEMENT = "meta";

void printRecord(Poco::Logger& logger, const Record& record)
{
    for (const auto& field : record)
        logger.debug(field.first + " : " + field.second);
}
} // namespace

QSXmlHandler::QSXmlHandler() = default;

QSXmlHandler::QSXmlHandler(const std::string& recordName) : m_recordName(recordName) {}

QSXmlHandler::~QSXmlHandler() = default;

void QSXmlHandler::setDocumentLocator(const Poco::XML::Locator* loc)
{
    m_locator = loc;
}

void QSXmlHandler::startDocument()
{
    m_depth.reset();
    m_records.clear();
    m_metaRecords.clear();
}

void QSXmlHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                const Poco::XML::XMLString&, const Poco::XML::Attributes&)
{
    m_depth.enter();
    if (localName == m_recordName || localName == META_ELEMENT)
    {
        m_currentRecord = RecordPtr(new Record);
        m_inRecord = true;
        return;
    }
    m_currentElement = localName;
    // Drops what was gathered since the previous element, such as the line breaks and indents
    // between two children.
    m_text.clear();
}

void QSXmlHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                              const Poco::XML::XMLString&)
{
    m_depth.leave();
    if (localName == m_recordName)
    {
        m_inRecord = false;
        if (m_sink)
        {
            // Releasing the pointer after the call leaves the sink as the only possible owner of
            // the record.
            m_sink(m_currentRecord);
            m_currentRecord.reset();
        }
        else
            m_records.push_back(m_currentRecord);
    }
    else if (localName == META_ELEMENT)
    {
        m_inRecord = false;
        m_metaRecords.push_back(m_currentRecord);
    }
    else if (m_inRecord)
    {
        (*m_currentRecord)[m_currentElement] = m_text;
    }
}

void QSXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    // A parser may deliver one text in several pieces, so each is appended: "ab" and then "c" give
    // "abc".
    m_text.append(ch + start, static_cast<std::size_t>(length));
}

void QSXmlHandler::printParsedData() const
{
    Poco::Logger& logger = Poco::Logger::get("root");
    if (!logger.debug())
        return;
    logger.debug(" === META DATA  ===");
    for (const auto& record : m_metaRecords)
        printRecord(logger, *record);
    logger.debug(" === RECORD DATA  ===");
    for (const auto& record : m_records)
    {
        printRecord(logger, *record);
        logger.debug(" ********************************** ");
    }
}

} // namespace Quellstor

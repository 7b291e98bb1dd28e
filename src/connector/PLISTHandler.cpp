/*
 * Fills the caller's dictionary, which must outlive the handler, from SAX events. characters only
 * gathers text; endElement trims it and makes it either the pending key or the value stored under
 * that key.
 */
#include "connector/PLISTHandler.h"
#include <locale>
#include <Poco/Logger.h>

namespace Quellstor {

namespace {

void trimInPlace(std::string& text)
{
    const std::locale loc;
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(text[begin], loc))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && std::isspace(text[end - 1], loc))
        --end;
    text = text.substr(begin, end - begin);
}

} // namespace

PLISTHandler::PLISTHandler(std::map<std::string, std::string>& dictionary) : m_dictionary(dictionary) {}

PLISTHandler::~PLISTHandler() = default;

void PLISTHandler::printParsedData() const
{
    Poco::Logger::get("root");
}

void PLISTHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                const Poco::XML::XMLString&, const Poco::XML::Attributes&)
{
    m_depth.enter();
    if (localName == "key")
        m_currentKey.clear();
}

void PLISTHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                              const Poco::XML::XMLString&)
{
    m_depth.leave();
    trimInPlace(m_text);
    // The key stays pending after its string and insert never overwrites, so of an array's strings
    // "x" and "y" only "x" is stored.
    if (localName == "key")
        m_currentKey = m_text;
    else if (localName == "string" && !m_currentKey.empty())
        m_dictionary.insert(std::make_pair(m_currentKey, m_text));
    // Cleared after each end tag, or the text would run into the next element's.
    m_text.clear();
}

void PLISTHandler::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    // A parser may deliver one text in several pieces, hence the append.
    m_text.append(ch + start, static_cast<std::size_t>(length));
}

} // namespace Quellstor

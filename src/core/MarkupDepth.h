#pragma once
// How deep the elements of an XML text nest. The settings files are read
// with a parser that descends once per element (on the machine's stack, when
// it builds the tree and again when it frees it), so a file of a few hundred
// thousand nested elements ends the program; the server's answers and pushed
// documents are read element by element, where depth costs memory instead.
// No document this program reads or receives nests anywhere near the limit:
// a settings file nests three deep, a server answer four or five.
#include <cstddef>
#include <string>

class TiXmlDocument;

namespace Varmel {
namespace Data {

const std::size_t MAX_MARKUP_DEPTH = 100;

// The deepest nesting of elements in xml as the settings-file parser would
// build it, never less, counted until it exceeds `stopAbove` (the answer is
// then stopAbove + 1). The text is only scanned: nothing is built.
std::size_t markupDepth(const std::string& xml, std::size_t stopAbove = MAX_MARKUP_DEPTH);

// True when xml nests its elements deeper than MAX_MARKUP_DEPTH.
bool markupTooDeep(const std::string& xml);

// Why such a text is refused, for the lines that name it:
// "its elements nest more than 100 levels deep".
std::string markupTooDeepText();

// Parses xml into doc as UTF-8 with the settings-file parser. That parser
// takes a character by the length its first byte announces, even past the
// end of the text; the copy it reads ends in zero bytes that stop it there.
void parseMarkup(TiXmlDocument& doc, const std::string& xml);

// For a document read element by element (SAX): counts the elements that
// are open and throws Poco::XML::SAXException once they nest deeper than
// MAX_MARKUP_DEPTH, which ends the parse before it has held the rest.
class MarkupDepthCount
{
public:
    void reset() { m_open = 0; }
    void enter();
    void leave()
    {
        if (m_open > 0)
            --m_open;
    }

private:
    std::size_t m_open = 0;
};

} // namespace Data
} // namespace Varmel

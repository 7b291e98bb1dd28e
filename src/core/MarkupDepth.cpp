#include "core/MarkupDepth.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <tinyxml.h>
#include <Poco/SAX/SAXException.h>

namespace Varmel {
namespace Data {

namespace {

// The scan reads the text the way the settings-file parser (TinyXML) splits
// it into nodes, so that it never sees fewer nested elements than that
// parser would descend into. Where the parser would stop at a fault, what
// the scan makes of the rest can only add to what it found: the deepest
// point before the fault is already counted. Text and quoted attribute
// values are read a character at a time as that parser reads them (a
// multi-byte character takes as many bytes as its first byte says, an
// entity reference up to its ";"), which can hide a "<" or a quote from it.
class Scan
{
public:
    // The parser reads a C string: it ends at the first zero byte.
    explicit Scan(const std::string& xml) : m_xml(xml), m_size(std::min(xml.size(), xml.find('\0'))) {}

    // The deepest nesting found, counted until it exceeds stopAbove.
    std::size_t deepest(std::size_t stopAbove) const
    {
        std::size_t deepest = 0;
        std::size_t open = 0;
        std::size_t at = 0;
        for (;;)
        {
            // Outside every element the parser takes only nodes; inside one,
            // text up to the next "<".
            if (open == 0)
            {
                at = skipBlanks(at);
                if (at >= m_size || m_xml[at] != '<')
                    break;
            }
            else
            {
                at = textEnd(at, '<');
                if (at >= m_size)
                    break;
            }

            if (startsWith(at, "</"))
            {
                if (open > 0)
                    --open;
                at = after(m_xml.find('>', at + 2));
            }
            else if (startsWithAnyCase(at, "<?xml"))
                at = declarationEnd(at + 5);
            else if (startsWith(at, "<!--"))
                at = after(m_xml.find("-->", at + 4), 3);
            else if (startsWith(at, "<![CDATA["))
                at = after(m_xml.find("]]>", at + 9), 3);
            else if (at + 1 < m_size && startsElement(m_xml[at + 1]))
            {
                // A level of its own, whether it is empty or never ends.
                deepest = std::max(deepest, open + 1);
                if (deepest > stopAbove)
                    return deepest;
                const std::size_t end = startTagEnd(at + 1);
                if (end >= m_size)
                    break;
                if (m_xml[end - 1] != '/')
                    ++open;
                at = end + 1;
            }
            else
            {
                // "<!DOCTYPE", any other "<?" or "<!" and a "<" before no
                // name: passed over up to the next ">".
                at = after(m_xml.find('>', at + 1));
            }
            if (at >= m_size)
                break;
        }
        return deepest;
    }

private:
    bool startsWith(std::size_t at, const char* text) const
    {
        const std::size_t length = std::strlen(text);
        return at + length <= m_size && m_xml.compare(at, length, text) == 0;
    }

    bool startsWithAnyCase(std::size_t at, const char* text) const
    {
        const std::size_t length = std::strlen(text);
        if (at + length > m_size)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (std::tolower(static_cast<unsigned char>(m_xml[at + i])) != text[i])
                return false;
        return true;
    }

    // The position behind a found terminator, or the end of the text.
    std::size_t after(std::size_t found, std::size_t length = 1) const
    {
        return found == std::string::npos || found >= m_size ? m_size : found + length;
    }

    // A letter, "_" or any byte of a multi-byte character opens an element.
    static bool startsElement(char c)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        return byte >= 128 || std::isalpha(byte) || c == '_';
    }

    static bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }

    // Bytes the parser takes as one character at this first byte.
    static std::size_t characterLength(char c)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0xC2 && byte <= 0xDF)
            return 2;
        if (byte >= 0xE0 && byte <= 0xEF)
            return 3;
        if (byte >= 0xF0 && byte <= 0xF4)
            return 4;
        return 1;
    }

    // Blanks and the byte-order marks that the parser skips like blanks.
    std::size_t skipBlanks(std::size_t at) const
    {
        while (at < m_size)
        {
            if (startsWith(at, "\xEF\xBB\xBF") || startsWith(at, "\xEF\xBF\xBE") || startsWith(at, "\xEF\xBF\xBF"))
                at += 3;
            else if (blank(m_xml[at]))
                ++at;
            else
                break;
        }
        return at;
    }

    // The end of the entity reference at "&": a numeric one runs to the first
    // ";" when what lies between it and the nearest "x" (or "#") before it
    // is digits; m_size where the parser stops at a fault.
    std::size_t entityEnd(std::size_t at) const
    {
        if (at + 2 < m_size && m_xml[at + 1] == '#')
        {
            const bool hex = m_xml[at + 2] == 'x';
            if (hex && at + 3 >= m_size)
                return m_size;
            const std::size_t semicolon = m_xml.find(';', at + (hex ? 3 : 2));
            if (semicolon == std::string::npos || semicolon >= m_size)
                return m_size;
            for (std::size_t q = semicolon - 1; m_xml[q] != (hex ? 'x' : '#'); --q)
                if (!(hex ? std::isxdigit(static_cast<unsigned char>(m_xml[q]))
                          : std::isdigit(static_cast<unsigned char>(m_xml[q]))))
                    return m_size;
            return semicolon + 1;
        }
        for (const char* named : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (startsWith(at, named))
                return at + std::strlen(named);
        return at + 1;
    }

    // Where text read a character at a time from `at` meets `end`; m_size
    // when it never does or the parser stops at a fault on the way.
    std::size_t textEnd(std::size_t at, char end) const
    {
        while (at < m_size && m_xml[at] != end)
            at = m_xml[at] == '&' ? entityEnd(at) : at + characterLength(m_xml[at]);
        return std::min(at, m_size);
    }

    // The ">" that ends a start tag: a quote opens an attribute value, which
    // may hold ">" (the parser refuses a quote anywhere else).
    std::size_t startTagEnd(std::size_t at) const
    {
        while (at < m_size)
        {
            const char c = m_xml[at];
            if (c == '"' || c == '\'')
                at = after(textEnd(at + 1, c));
            else if (c == '>')
                return at;
            else
                ++at;
        }
        return m_size;
    }

    // An attribute of the declaration: name, "=", a quoted value or one up
    // to a blank, "/" or ">". Where the parser would refuse it the scan goes
    // on from there.
    std::size_t attributeEnd(std::size_t at) const
    {
        while (at < m_size && (std::isalnum(static_cast<unsigned char>(m_xml[at])) ||
                               static_cast<unsigned char>(m_xml[at]) >= 128 || m_xml[at] == '_' ||
                               m_xml[at] == '-' || m_xml[at] == '.' || m_xml[at] == ':'))
            ++at;
        at = skipBlanks(at);
        if (at >= m_size || m_xml[at] != '=')
            return at;
        at = skipBlanks(at + 1);
        if (at < m_size && (m_xml[at] == '"' || m_xml[at] == '\''))
            return after(textEnd(at + 1, m_xml[at]));
        while (at < m_size && !blank(m_xml[at]) && m_xml[at] != '/' && m_xml[at] != '>' && m_xml[at] != '"' &&
               m_xml[at] != '\'')
            ++at;
        return at;
    }

    // "<?xml ... >": only "version", "encoding" and "standalone" take a
    // value, anything else is passed over up to a blank or ">".
    std::size_t declarationEnd(std::size_t at) const
    {
        while (at < m_size)
        {
            if (m_xml[at] == '>')
                return at + 1;
            at = skipBlanks(at);
            if (at >= m_size)
                break;
            if (startsWithAnyCase(at, "version") || startsWithAnyCase(at, "encoding") ||
                startsWithAnyCase(at, "standalone"))
                at = attributeEnd(at);
            else
            {
                while (at < m_size && m_xml[at] != '>' && !blank(m_xml[at]))
                    ++at;
            }
        }
        return m_size;
    }

    const std::string& m_xml;
    const std::size_t m_size;
};

} // namespace

std::size_t markupDepth(const std::string& xml, std::size_t stopAbove)
{
    return Scan(xml).deepest(stopAbove);
}

bool markupTooDeep(const std::string& xml)
{
    return markupDepth(xml, MAX_MARKUP_DEPTH) > MAX_MARKUP_DEPTH;
}

std::string markupTooDeepText()
{
    return "its elements nest more than " + std::to_string(MAX_MARKUP_DEPTH) + " levels deep";
}

void parseMarkup(TiXmlDocument& doc, const std::string& xml)
{
    const std::string padded = xml + std::string(4, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
}

void MarkupDepthCount::enter()
{
    if (++m_open > MAX_MARKUP_DEPTH)
        throw Poco::XML::SAXException(markupTooDeepText());
}

} // namespace Data
} // namespace Varmel

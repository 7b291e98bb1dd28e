/*
 * Builds an answer as one growing string: the element methods append to m_body at once, and str()
 * later wraps that body in the XML declaration and the root tags. Field values are escaped on the
 * way in, while element names are written as given. No list of open elements is kept, so each
 * begin needs an end with the same name.
 */
#include "server/XmlAnswer.h"

namespace FerryTest {

XmlAnswer::XmlAnswer(const std::string& root) : m_root(root) {}

namespace {

void escapeInto(std::string& out, const std::string& text)
{
    if (text.find_first_of("&<>\"'") == std::string::npos)
    {
        out += text;
        return;
    }
    // A single pass over the input, so the ampersand of an entity just written is not escaped a
    // second time.
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
}

void tag(std::string& out, const char* open, const std::string& name)
{
    out += open;
    out += name;
    out += '>';
}

} // namespace

XmlAnswer& XmlAnswer::record(const std::string& element, const Fields& fields)
{
    begin(element);
    for (const auto& f : fields) field(f.first, f.second);
    return end(element);
}

XmlAnswer& XmlAnswer::begin(const std::string& element)
{
    tag(m_body, "<", element);
    return *this;
}

XmlAnswer& XmlAnswer::field(const std::string& name, const std::string& value)
{
    tag(m_body, "<", name);
    escapeInto(m_body, value);
    tag(m_body, "</", name);
    return *this;
}

XmlAnswer& XmlAnswer::end(const std::string& element)
{
    tag(m_body, "</", element);
    m_body += '\n';
    return *this;
}

std::string XmlAnswer::str() const
{
    static const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string out;
    // The brackets, slash and newlines around the two root names take 7 bytes; with 8, and the
    // terminator that sizeof counts, the string need not grow again.
    out.reserve(sizeof head + 2 * m_root.size() + 8 + m_body.size());
    out += head;
    tag(out, "<", m_root);
    out += '\n';
    out += m_body;
    tag(out, "</", m_root);
    out += '\n';
    return out;
}

std::string XmlAnswer::command(const std::string& result, const std::string& message)
{
    // The temporary lives until the whole expression ends, so the reference record returns is
    // still valid when str() makes its copy.
    return XmlAnswer("commands").record("command", {{"type", "command"}, {"result", result}, {"message", message}}).str();
}

std::string XmlAnswer::escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    escapeInto(out, text);
    return out;
}

} // namespace FerryTest

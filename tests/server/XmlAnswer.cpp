#include "server/XmlAnswer.h"

namespace FerryTest {

XmlAnswer::XmlAnswer(const std::string& root) : m_root(root) {}

XmlAnswer& XmlAnswer::record(const std::string& element, const Fields& fields)
{
    m_body += "<" + element + ">";
    for (const auto& f : fields)
        m_body += "<" + f.first + ">" + escape(f.second) + "</" + f.first + ">";
    m_body += "</" + element + ">\n";
    return *this;
}

std::string XmlAnswer::str() const
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + m_root + ">\n" + m_body + "</" + m_root + ">\n";
}

std::string XmlAnswer::command(const std::string& result, const std::string& message)
{
    return XmlAnswer("commands").record("command", {{"type", "command"}, {"result", result}, {"message", message}}).str();
}

std::string XmlAnswer::escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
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
    return out;
}

} // namespace FerryTest

/*
 * Builds a form body as two strings side by side, one to send and one to log, and masks secret
 * element texts in answers. add and addRaw extend both strings on each call, which keeps their
 * fields in the same order. isSecretName decides for form fields and answer elements alike where
 * HIDDEN stands in for the value.
 */
#include "connector/FormBody.h"
#include <Poco/String.h>
#include <Poco/URI.h>
#include "core/QuellstorDefs.h"

namespace Quellstor {

const std::string FormBody::HIDDEN = "<hidden>";

FormBody& FormBody::add(const std::string& name, const std::string& value, Coding coding)
{
    std::string text;
    if (coding == Coding::Encoded)
        Poco::URI::encode(value, URL_SPECIAL_CHARS, text);
    else
        text = value;
    m_wire += name + text;
    m_logged += name + (isSecretName(name) ? HIDDEN : text);
    return *this;
}

FormBody& FormBody::addRaw(const std::string& text)
{
    m_wire += text;
    m_logged += HIDDEN;
    return *this;
}

bool FormBody::isSecretName(const std::string& name)
{
    // A substring match that ignores case, so "&NewPassword=" counts with its separators still
    // attached.
    const std::string lower = Poco::toLower(name);
    return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

std::string FormBody::redactAnswer(const std::string& xml)
{
    std::string out;
    out.reserve(xml.size());
    std::size_t pos = 0;
    while (pos < xml.size())
    {
        const std::size_t open = xml.find('<', pos);
        if (open == std::string::npos)
            break;
        const std::size_t close = xml.find('>', open);
        if (close == std::string::npos)
            break;
        out.append(xml, pos, close + 1 - pos);
        pos = close + 1;
        const std::string tag = xml.substr(open + 1, close - open - 1);
        // The empty test comes first because tag[0] and back() need at least one character.
        if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!' || tag.back() == '/')
            continue;
        // Cuts off attributes: 'secret id="1"' is judged as "secret".
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n"));
        if (!isSecretName(name))
            continue;
        // The element's own text ends at the next tag, whatever that is.
        const std::size_t next = xml.find('<', pos);
        if (next == pos)
            continue;
        // "<password>ab</password>" becomes "<password><hidden></password>"; pos moves on to the
        // closing tag.
        out += HIDDEN;
        pos = next == std::string::npos ? xml.size() : next;
    }
    out.append(xml, pos, std::string::npos);
    return out;
}

} // namespace Quellstor

/*
 * Splits an encoded query or form body at each "&" and then at the first "=", and decodes names
 * and values into a list of pairs. Lookups scan that list from the front, so order and duplicates
 * are kept and the first match wins.
 */
#include "server/FormFields.h"

namespace FerryTest {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

FormFields::FormFields(const std::string& encoded)
{
    std::size_t start = 0;
    while (start <= encoded.size())
    {
        std::size_t end = encoded.find('&', start);
        if (end == std::string::npos) end = encoded.size();
        std::string piece = encoded.substr(start, end - start);
        if (!piece.empty())
        {
            // Splitting comes before decoding, so an encoded "=" or "&" stays part of its text.
            // "a=b=c" gives the name "a" with the value "b=c"; a piece without "=" gets an empty
            // value.
            std::size_t eq = piece.find('=');
            if (eq == std::string::npos)
                m_pairs.emplace_back(decode(piece), std::string());
            else
                m_pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
}

bool FormFields::has(const std::string& name) const
{
    for (const auto& p : m_pairs)
        if (p.first == name) return true;
    return false;
}

std::string FormFields::get(const std::string& name) const
{
    for (const auto& p : m_pairs)
        if (p.first == name) return p.second;
    return std::string();
}

std::string FormFields::decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        if (c == '+')
            out += ' ';
        else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0)
        {
            // "%2F" gives 2 * 16 + 15 = 47, the character "/". An incomplete or non-hex escape
            // falls through and is kept as it stands.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        }
        else
            out += c;
    }
    return out;
}

} // namespace FerryTest

/*
 * Turns a status text into a map from peer to version and back again. Since text() walks a sorted
 * map, its output is in peer order whatever order was parsed, and the last entry ends in ";" too.
 */
#include "server/SyncStatusSet.h"
#include <cerrno>
#include <cstdlib>

namespace FerryTest {

namespace {
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The digits are checked first because strtoll alone would skip leading blanks and stop quietly at
// a stray character. So "-5" passes, while "+", "12x" and " 5" fail.
bool decimal(const std::string& text, long long& out)
{
    std::size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size()) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success.
    errno = 0;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return errno != ERANGE;
}
} // namespace

bool SyncStatusSet::parse(const std::string& text, SyncStatusSet& out)
{
    out.m_versions.clear();
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string entry = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;
        std::size_t comma = entry.find(',');
        if (comma == std::string::npos) return false;
        std::size_t next = entry.find(',', comma + 1);
        long long version = 0;
        // A third field is cut off, so "a,5,x" gives 5. On failure, entries read earlier stay in
        // out.
        if (!decimal(entry.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1), version))
            return false;
        out.m_versions.emplace(entry.substr(0, comma), version);
    }
    return true;
}

long long SyncStatusSet::version(const std::string& peer) const
{
    auto it = m_versions.find(peer);
    return it == m_versions.end() ? -1 : it->second;
}

std::string SyncStatusSet::text() const
{
    std::string out;
    for (const auto& entry : m_versions) out += entry.first + "," + std::to_string(entry.second) + ";";
    return out;
}

} // namespace FerryTest

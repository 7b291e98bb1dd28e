#include "localweb/StatusCache.h"
#include <Poco/Clock.h>

namespace Varmel {
namespace Sync {

StatusCache::StatusCache(long expiryMilliseconds, Clock clock)
    : m_expiry(expiryMilliseconds), m_clock(clock ? clock : Clock(&StatusCache::systemMilliseconds))
{
}

Poco::Int64 StatusCache::systemMilliseconds()
{
    return Poco::Clock().raw() / 1000;
}

bool StatusCache::get(const std::string& path, std::string& word)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(path);
    if (it == m_entries.end())
        return false;
    if (expired(it->second, m_clock()))
    {
        m_entries.erase(it);
        return false;
    }
    word = it->second.word;
    return true;
}

void StatusCache::add(const std::string& path, const std::string& word)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Poco::Int64 now = m_clock();
    m_entries[path] = Entry{word, now};
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = expired(it->second, now) ? m_entries.erase(it) : std::next(it);
}

void StatusCache::remove(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(path);
}

std::size_t StatusCache::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

} // namespace Sync
} // namespace Varmel

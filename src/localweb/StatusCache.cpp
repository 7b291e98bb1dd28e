#include "localweb/StatusCache.h"
#include <Poco/Clock.h>

namespace Varmel {
namespace Sync {

StatusCache::StatusCache(long expiryMilliseconds, Clock clock, std::size_t maxEntries, std::size_t maxBytes)
    : m_expiry(expiryMilliseconds), m_clock(clock ? clock : Clock(&StatusCache::systemMilliseconds)),
      m_maxEntries(maxEntries), m_maxBytes(maxBytes)
{
}

Poco::Int64 StatusCache::systemMilliseconds()
{
    return Poco::Clock().raw() / 1000;
}

void StatusCache::erase(Entries::iterator it)
{
    m_bytes -= it->first.size();
    m_order.erase(it->second.order);
    m_entries.erase(it);
}

bool StatusCache::get(const std::string& path, std::string& word)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(path);
    if (it == m_entries.end())
        return false;
    if (expired(it->second, m_clock()))
    {
        erase(it);
        return false;
    }
    word = it->second.word;
    return true;
}

void StatusCache::add(const std::string& path, const std::string& word)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Poco::Int64 now = m_clock();
    auto present = m_entries.find(path);
    if (present != m_entries.end())
        erase(present);
    while (!m_order.empty())
    {
        auto oldest = m_entries.find(*m_order.front());
        if (!expired(oldest->second, now))
            break;
        erase(oldest);
    }
    // A path larger than the whole budget is not kept at all.
    if (m_maxEntries == 0 || path.size() > m_maxBytes)
        return;
    while (m_entries.size() >= m_maxEntries || m_bytes + path.size() > m_maxBytes)
        erase(m_entries.find(*m_order.front()));

    auto it = m_entries.emplace(path, Entry{word, now, AddOrder::iterator()}).first;
    it->second.order = m_order.insert(m_order.end(), &it->first);
    m_bytes += path.size();
}

void StatusCache::remove(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(path);
    if (it != m_entries.end())
        erase(it);
}

std::size_t StatusCache::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::size_t StatusCache::bytes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

} // namespace Sync
} // namespace Varmel

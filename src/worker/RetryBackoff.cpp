/*
 * Keeps one entry per failing key: failures in a row, the time of the next try and the state at
 * the last failure. failed() creates or extends the entry, due() reads it, and succeeded() erases
 * it, so that a later failure starts again from the first pause.
 */
#include "worker/RetryBackoff.h"

#include <algorithm>

namespace Varmel {
namespace Sync {

RetryBackoff::RetryBackoff(long long firstPauseSeconds, long long capSeconds)
{
    setPauses(firstPauseSeconds, capSeconds);
}

void RetryBackoff::setPauses(long long firstPauseSeconds, long long capSeconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first pause is settled before the cap, which is measured against it: 0 and 0 become 1
    // and 1. Times already on record stay as they are.
    m_first = std::max(1LL, firstPauseSeconds);
    m_cap = std::max(m_first, capSeconds);
}

long long RetryBackoff::pauseAfter(int failures) const
{
    long long pause = m_first;
    // With a first pause of 30 and a cap of 100, failures 1, 2 and 3 give 30, 60 and 120, the last
    // cut to 100.
    for (int i = 1; i < failures && pause < m_cap; ++i)
        pause *= 2;
    return std::min(pause, m_cap);
}

bool RetryBackoff::due(const std::string& key, const Poco::Timestamp& now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    return found == m_entries.end() || now >= found->second.nextTry;
}

bool RetryBackoff::due(const std::string& key, const Poco::Timestamp& now, const std::string& state) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    return found == m_entries.end() || now >= found->second.nextTry || state != found->second.state;
}

int RetryBackoff::failed(const std::string& key, const Poco::Timestamp& now, const std::string& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_entries[key];
    ++entry.failures;
    // The mutex is held here and is not recursive, so pauseAfter() must not lock it.
    entry.nextTry = now + pauseAfter(entry.failures) * Poco::Timestamp::resolution();
    entry.state = state;
    return entry.failures;
}

void RetryBackoff::succeeded(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(key);
}

int RetryBackoff::failures(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? 0 : found->second.failures;
}

Poco::Timestamp RetryBackoff::nextTry(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    return found == m_entries.end() ? Poco::Timestamp(0) : found->second.nextTry;
}

} // namespace Sync
} // namespace Varmel

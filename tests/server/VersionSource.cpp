/*
 * One mutex guards the clock and the last stamp, so threads asking at once get different stamps.
 * The clock is called with it held. A replacement clock must therefore not call the locking
 * methods here.
 */
#include "server/VersionSource.h"
#include <Poco/Timestamp.h>

namespace FerryTest {

VersionSource::VersionSource(const std::string& peer)
    : m_peer(peer), m_clock([] { return static_cast<long long>(Poco::Timestamp().epochMicroseconds()); })
{
}

void VersionSource::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

void VersionSource::setCounted(bool counted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counted = counted;
}

bool VersionSource::counted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counted;
}

long long VersionSource::next()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_counted && m_last > 0) return ++m_last;
    long long now = m_clock() * 10 + EPOCH_OFFSET;
    // If the last stamp is 500 and the clock gives 500 or less, the result is 501, so stamps rise
    // even when the clock stalls or is set back.
    m_last = now > m_last ? now : m_last + 1;
    return m_last;
}

void VersionSource::advancePast(long long version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (version > m_last) m_last = version;
}

long long VersionSource::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

long long VersionSource::nowSeconds() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clock() / 1000000;
}

} // namespace FerryTest

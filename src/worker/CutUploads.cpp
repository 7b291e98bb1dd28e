/*
 * Keeps one entry per file whose upload was cut, and works out from its cuts in a row how long the
 * next try waits. cut() sets the pause, waits() holds the file back until it is over, pausesOver()
 * reports it once, and ended() drops the entry, so that a later cut counts from one again. One
 * mutex guards the entries, the random source and the total.
 */
#include "worker/CutUploads.h"

#include <algorithm>

namespace Varmel {
namespace Sync {

CutUploads::CutUploads(Pauses pauses, std::function<double()> draw)
    : m_pauses(pauses), m_draw(std::move(draw)), m_random(std::random_device()())
{
    // At least one second, since a first pause of zero would stay zero however often it doubled;
    // the cap is then raised to the first pause if it lies below it.
    m_pauses.firstSeconds = std::max(1LL, m_pauses.firstSeconds);
    m_pauses.capSeconds = std::max(m_pauses.firstSeconds, m_pauses.capSeconds);
}

long long CutUploads::shortestPause(int inARow, long long sentForSeconds) const
{
    long long pause = m_pauses.firstSeconds;
    // With the default 15 and 1800, the third cut in a row gives 60 and the eighth 1920, which the
    // return cuts to 1800. Stopping at the cap also keeps a long run of cuts from overflowing.
    for (int i = 1; i < inARow && pause < m_pauses.capSeconds; ++i)
        pause *= 2;
    return std::min(std::max(pause, sentForSeconds), m_pauses.capSeconds);
}

CutUploads::Cut CutUploads::cut(const std::string& file, const Poco::Timestamp& now, long long sentForSeconds,
                                long long takenIn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_entries[file];
    ++entry.inARow;
    entry.takenIn = std::max(0LL, takenIn);
    ++m_cuts;
    const long long shortest = shortestPause(entry.inARow, sentForSeconds);
    double share = m_draw ? m_draw() : std::uniform_real_distribution<double>(0.0, 1.0)(m_random);
    share = std::min(std::max(share, 0.0), 1.0);
    // The cap bounds the shortest pause, not the drawn one: a shortest pause of 60 with a share of
    // 0.5 gives 90, and one of 1800 can come near 3600.
    const long long pause = shortest + static_cast<long long>(share * static_cast<double>(shortest));
    entry.nextTry = now + pause * Poco::Timestamp::resolution();
    // Each cut starts a new pause, so pausesOver() has to report the file again when this one
    // ends.
    entry.rescanAsked = false;
    const bool tell = entry.inARow >= TELL_AFTER && !entry.told;
    entry.told = entry.told || tell;
    return Cut{entry.inARow, pause, tell};
}

bool CutUploads::waits(const std::string& file, const Poco::Timestamp& now) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(file);
    return found != m_entries.end() && now < found->second.nextTry;
}

long long CutUploads::takenIn(const std::string& file) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(file);
    return found == m_entries.end() ? 0 : found->second.takenIn;
}

void CutUploads::ended(const std::string& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(file);
}

std::vector<std::string> CutUploads::pausesOver(const Poco::Timestamp& now)
{
    std::vector<std::string> over;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
        if (!entry.second.rescanAsked && now >= entry.second.nextTry)
        {
            // The entry stays after the report, because the next cut must still find its count and
            // takenIn() the bytes.
            entry.second.rescanAsked = true;
            over.push_back(entry.first);
        }
    return over;
}

long long CutUploads::cutsSoFar() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cuts;
}

} // namespace Sync
} // namespace Varmel

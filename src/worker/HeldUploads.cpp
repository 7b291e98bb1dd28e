/*
 * Keeps one hold per server path and moves it through its stages: kept makes or restarts it,
 * passEnded advances it, and sent or a newly arrived version removes it. The user is told only
 * from kept, so a path that is not held back again stays silent.
 */
#include "worker/HeldUploads.h"

namespace Varmel {
namespace Sync {

HeldUploads::Telling HeldUploads::kept(const std::string& serverPath, const Hold& hold)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_mutex);
    const auto found = m_holds.find(serverPath);
    // Held over another version, or another one described: it starts afresh.
    if (found == m_holds.end() || found->second.id != hold.id || found->second.baseKnown != hold.baseKnown ||
        found->second.baseSize != hold.baseSize || found->second.baseModified != hold.baseModified ||
        found->second.seen != hold.seen)
    {
        Hold& fresh = m_holds[serverPath];
        fresh = hold;
        fresh.rechecked = false;
        fresh.passesSinceRecheck = 0;
        fresh.told = false;
        return Telling::NotYet;
    }
    Hold& held = found->second;
    if (held.told)
        return Telling::Already;
    // With no change of version: kept gives NotYet, the first pass asks for the record, kept gives
    // NotYet, the second pass raises the count to 1, and the next kept gives Now.
    if (!held.rechecked || held.passesSinceRecheck < 1)
        return Telling::NotYet;
    held.told = true;
    return Telling::Now;
}

void HeldUploads::sent(const std::string& serverPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_mutex);
    m_holds.erase(serverPath);
}

bool HeldUploads::rechecked(const std::string& serverPath, Hold& held) const
{
    Poco::ScopedLock<Poco::Mutex> lock(m_mutex);
    const auto found = m_holds.find(serverPath);
    if (found == m_holds.end() || !found->second.rechecked)
        return false;
    held = found->second;
    return true;
}

std::vector<std::string> HeldUploads::passEnded(const std::function<bool(const Hold&)>& anotherVersion)
{
    std::vector<std::string> ask;
    Poco::ScopedLock<Poco::Mutex> lock(m_mutex);
    for (auto it = m_holds.begin(); it != m_holds.end();)
    {
        Hold& held = it->second;
        // Called with the mutex held, so the other methods wait for it on other threads.
        if (anotherVersion(held))
        {
            it = m_holds.erase(it);
            continue;
        }
        if (held.rechecked)
        {
            ++held.passesSinceRecheck;
        }
        else
        {
            // This pass is not counted: it ended before the record was asked for, so it could not
            // have brought it.
            held.rechecked = true;
            ask.push_back(it->first);
        }
        ++it;
    }
    return ask;
}

} // namespace Sync
} // namespace Varmel

/*
 * Keeps at most one lease per account in a map and judges it by the time the caller passes in;
 * nothing here reads a clock. Each public method asks current() for the live lease and then
 * decides by client name. A lapsed lease stays in the map, counting as absent, until a new take()
 * overwrites it.
 */
#include "server/SyncLocks.h"

namespace FerryTest {

// A lease ends at the very second it expires: one taken at 1000 runs to 1180, and at 1180 this
// returns null.
const SyncLocks::Lease* SyncLocks::current(const std::string& account, long long now) const
{
    auto it = m_leases.find(account);
    return it == m_leases.end() || it->second.expires <= now ? nullptr : &it->second;
}

bool SyncLocks::take(const std::string& account, const std::string& client, const std::string& friendly,
                     long long now, std::string& reason)
{
    const Lease* held = current(account, now);
    if (held && held->client != client)
    {
        reason = "Sync is locked by " + (held->friendly.empty() ? held->client : held->friendly);
        return false;
    }
    m_leases[account] = Lease{client, friendly, now + LEASE_SECONDS};
    return true;
}

bool SyncLocks::refresh(const std::string& account, const std::string& client, long long now, std::string& reason)
{
    const Lease* held = current(account, now);
    if (!held || held->client != client)
    {
        reason = held ? "Sync is locked by another client" : "No lock held";
        return false;
    }
    m_leases[account].expires = now + LEASE_SECONDS;
    return true;
}

bool SyncLocks::release(const std::string& account, const std::string& client, long long now)
{
    const Lease* held = current(account, now);
    if (!held || held->client != client) return false;
    // Frees the lease that held points to, so held must not be used afterwards.
    m_leases.erase(account);
    return true;
}

std::string SyncLocks::holder(const std::string& account, long long now) const
{
    const Lease* held = current(account, now);
    return held ? held->client : std::string();
}

} // namespace FerryTest

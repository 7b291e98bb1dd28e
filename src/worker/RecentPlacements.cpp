/*
 * Queues placements and reports those whose file was written over. placed() adds to m_order, notes
 * the path's newest time in m_last and settles the entries at the front that have aged out;
 * crossings found that way wait in m_crossed until sweep() hands them over and looks at the rest.
 * An entry whose time differs from m_last is dropped without a look.
 */
#include "worker/RecentPlacements.h"

#include "worker/CrossedPlacement.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

bool RecentPlacements::latest(const Placement& placement) const
{
    const auto found = m_last.find(placement.localPath);
    return found != m_last.end() && found->second == placement.placedAt;
}

bool RecentPlacements::lookedAt(const Placement& placement, Poco::Int64 nowNs, std::vector<Crossed>& crossed)
{
    if (!latest(placement))
        return true;
    const bool written = CrossedPlacement::crossed(placement.placedAt, placement.version,
                                                  LocalFileState::of(placement.localPath), false);
    if (written)
        crossed.push_back(Crossed{placement.fullPath, placement.placedAt});
    else if (nowNs - placement.placedAt <= CrossedPlacement::WINDOW_NS)
        return false;
    m_last.erase(placement.localPath);
    return true;
}

void RecentPlacements::placed(const std::string& fullPath, const std::string& localPath, Poco::Int64 placedAt,
                              Poco::Int64 version)
{
    m_last[localPath] = placedAt;
    m_order.push_back(Placement{fullPath, localPath, placedAt, version});
    while (!m_order.empty() && placedAt - m_order.front().placedAt > CrossedPlacement::WINDOW_NS)
    {
        // The result can be ignored: the loop condition has already found the window exceeded, so
        // false cannot come back.
        lookedAt(m_order.front(), placedAt, m_crossed);
        m_order.pop_front();
    }
}

std::vector<RecentPlacements::Crossed> RecentPlacements::sweep(Poco::Int64 nowNs)
{
    std::vector<Crossed> crossed;
    crossed.swap(m_crossed);
    std::deque<Placement> kept;
    for (Placement& placement : m_order)
        if (!lookedAt(placement, nowNs, crossed))
            kept.push_back(std::move(placement));
    m_order.swap(kept);
    return crossed;
}

} // namespace Sync
} // namespace Varmel

#include "worker/RecentPlacements.h"

#include "worker/CrossedPlacement.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

void RecentPlacements::placed(const std::string& serverPath, const std::string& localPath, Poco::Int64 placedAt)
{
    m_placements[localPath] = Placement{serverPath, placedAt};
}

std::vector<std::string> RecentPlacements::sweep(Poco::Int64 nowNs)
{
    std::vector<std::string> crossed;
    for (auto it = m_placements.begin(); it != m_placements.end();)
    {
        const Placement& placement = it->second;
        if (CrossedPlacement::crossed(placement.placedAt, LocalFileState::of(it->first), false))
            crossed.push_back(placement.serverPath);
        else if (nowNs - placement.placedAt <= CrossedPlacement::WINDOW_NS)
        {
            ++it;
            continue;
        }
        it = m_placements.erase(it);
    }
    return crossed;
}

} // namespace Sync
} // namespace Varmel

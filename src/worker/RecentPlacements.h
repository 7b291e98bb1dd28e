#pragma once
// The files the client placed in the last moments (see CrossedPlacement),
// looked at again until those moments are over, so that a write that
// crossed a placement is found even where the scan cannot see it: one of the
// placed version's size and exact time (a backup of one date restored over
// it) changes nothing the scan compares but the file's change time. A file
// placed again is looked at for its new placement only. A pass that places
// many files looks at the ones whose moments are over as it places more, so
// that only the files placed within those moments are held. Worker thread
// only.
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

class RecentPlacements
{
public:
    // The version of the record of fullPath, of the time version (a UTC
    // time value), was placed at localPath at placedAt (nanoseconds since
    // 1970), which is now.
    void placed(const std::string& fullPath, const std::string& localPath, Poco::Int64 placedAt,
                Poco::Int64 version);
    struct Crossed
    {
        std::string fullPath;
        Poco::Int64 placedAt;
    };
    // The files written over their placed version without it (by the
    // records' full paths, with the placement); those are forgotten, and so
    // are the others whose moments had passed by nowNs: this look was their
    // last. The caller tells whether the record still holds that placement:
    // a file the client itself removed or moved away since is no longer it.
    std::vector<Crossed> sweep(Poco::Int64 nowNs);
    bool empty() const { return m_order.empty() && m_crossed.empty(); }

private:
    struct Placement
    {
        std::string fullPath;
        std::string localPath;
        Poco::Int64 placedAt = 0;
        Poco::Int64 version = 0;
    };
    // Whether the placement is the latest of its file.
    bool latest(const Placement& placement) const;
    // Looks at the placement; true when it is done with (crossed, found
    // in crossed, or its moments over by nowNs).
    bool lookedAt(const Placement& placement, Poco::Int64 nowNs, std::vector<Crossed>& crossed);

    std::deque<Placement> m_order;                       // in the order placed
    std::unordered_map<std::string, Poco::Int64> m_last; // local path: its latest placement
    std::vector<Crossed> m_crossed;                      // found while placing
};

} // namespace Sync
} // namespace Varmel

#pragma once
// The files the client placed in the last moments (see CrossedPlacement),
// looked at again until those moments are over, so that a write that
// crossed a placement is found even where the scan cannot see it: one of the
// placed version's size and exact time (a backup of one date restored over
// it) changes nothing the scan compares but the file's change time. A file
// placed again is looked at for its new placement only. Worker thread only.
#include <map>
#include <string>
#include <vector>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

class RecentPlacements
{
public:
    // The version of the file at serverPath was placed at localPath; its
    // change time then, nanoseconds since 1970.
    void placed(const std::string& serverPath, const std::string& localPath, Poco::Int64 placedAt);
    // The server paths of the files written over their placed version
    // without it; those are forgotten, and so are the others whose moments
    // had passed by nowNs (nanoseconds since 1970): this look was their last.
    std::vector<std::string> sweep(Poco::Int64 nowNs);
    bool empty() const { return m_placements.empty(); }

private:
    struct Placement
    {
        std::string serverPath;
        Poco::Int64 placedAt = 0;
    };
    // By local path.
    std::map<std::string, Placement> m_placements;
};

} // namespace Sync
} // namespace Varmel

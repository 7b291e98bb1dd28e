#pragma once
// Tests of local paths against the sync root, shared by the handlers and the
// overlay computation.
#include <string>

namespace Varmel {
namespace Sync {

class SyncRootPath
{
public:
    SyncRootPath() = delete;

    // The root without trailing "/" (a lone "/" stays).
    static std::string trimmed(std::string root);
    // True when a "/"-separated component of the path is "..".
    static bool climbs(const std::string& path);
    // True when path lies strictly below root ("root/..." with something after
    // the separator) and never climbs; compared byte for byte.
    static bool isBelow(const std::string& root, const std::string& path);
};

} // namespace Sync
} // namespace Varmel

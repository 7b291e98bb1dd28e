#pragma once
#include <string>

namespace Varmel {
namespace Data {

// Replaces a file's content as a whole: the text goes into a temporary file in
// the same folder, which is synced and then renamed over the target. A crash or
// a full disk therefore leaves either the old file or the new one, never a
// truncated mix.
class AtomicFile
{
public:
    // True when the new content is in place. On false, why says what failed and
    // the temporary file is gone. The new file keeps the permissions of the one
    // it replaces, or gets `mode` when one is given (>= 0): a file that holds
    // secrets is then never readable by others, not even for a moment.
    static bool write(const std::string& path, const std::string& content, std::string& why, int mode = -1);
};

} // namespace Data
} // namespace Varmel

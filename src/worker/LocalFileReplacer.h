#pragma once
// Puts a downloaded file in place of a local one without ever leaving a
// half-written file behind: the content is copied into a temporary file in
// the target's folder, which takes the file's time and is then renamed over
// the target. Until the rename the old file stays whole; a failure removes the
// temporary file and leaves the target as it was. The copy also works when
// the cache and the sync folder lie on different file systems.
#include <string>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace Sync {

class LocalFileReplacer
{
public:
    LocalFileReplacer() = delete;

    // Copies source over target (created or replaced) with the given
    // modification time and the source's permissions. why says what failed.
    static bool replace(const std::string& source, const std::string& target, const Poco::Timestamp& modified,
                        std::string& why);

    // The temporary files start with this text; the scan passes over names
    // that start with a dot.
    static const char* const TEMP_PREFIX;
};

} // namespace Sync
} // namespace Varmel

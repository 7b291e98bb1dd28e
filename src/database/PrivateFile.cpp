/*
 * Lets one atomic open both test for the path and create it, so an existing file or link fails.
 */
#include "database/PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace Varmel {
namespace Misc {

bool createPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace Misc
} // namespace Varmel

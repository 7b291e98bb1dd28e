#include "scan/ScanFileSystem.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace Varmel {
namespace Sync {

ScanFileSystem::~ScanFileSystem() = default;

ScanFileSystem& ScanFileSystem::defaultFileSystem()
{
    static PosixScanFileSystem fileSystem;
    return fileSystem;
}

namespace {

std::string errorText(const std::string& what, const std::string& path, int err)
{
    return what + path + ": " + std::strerror(err);
}

} // namespace

bool PosixScanFileSystem::list(const std::string& folder, std::vector<std::string>& names, std::string& error)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
    {
        error = errno == ENOTDIR ? "Not a directory: " + folder : errorText("Cannot open ", folder, errno);
        return false;
    }
    bool ok = true;
    for (;;)
    {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry)
        {
            if (errno != 0)
            {
                error = errorText("Cannot read ", folder, errno);
                ok = false;
            }
            break;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.emplace_back(n);
    }
    closedir(dir);
    return ok;
}

namespace {

void fill(const struct stat& st, ScanFileInfo& info)
{
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<Poco::Int64>(st.st_size);
    info.modified = Poco::Timestamp(static_cast<Poco::Int64>(st.st_mtim.tv_sec) * 1000000 +
                                    st.st_mtim.tv_nsec / 1000);
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

} // namespace

bool PosixScanFileSystem::inspect(const std::string& path, ScanFileInfo& info, std::string& error)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
    {
        error = errorText("Cannot inspect ", path, errno);
        return false;
    }
    info.isLink = S_ISLNK(st.st_mode);
    if (info.isLink && stat(path.c_str(), &st) != 0)
    {
        error = errorText("Cannot follow link ", path, errno);
        return false;
    }
    fill(st, info);
    return true;
}

bool PosixScanFileSystem::exists(const std::string& path, bool& found, std::string& error)
{
    struct stat st;
    found = stat(path.c_str(), &st) == 0;
    if (found || errno == ENOENT || errno == ENOTDIR)
        return true;
    error = errorText("Cannot inspect ", path, errno);
    return false;
}

} // namespace Sync
} // namespace Varmel

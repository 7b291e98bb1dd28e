#include "scan/ScanFileSystem.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace Varmel {
namespace Sync {

ScanFolder::~ScanFolder() = default;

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

std::string openError(const std::string& folder, int err)
{
    return err == ENOTDIR ? "Not a directory: " + folder : errorText("Cannot open ", folder, err);
}

bool readNames(DIR* dir, const std::string& folder, std::vector<std::string>& names, std::string& error)
{
    for (;;)
    {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry)
        {
            if (errno == 0)
                return true;
            error = errorText("Cannot read ", folder, errno);
            return false;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.emplace_back(n);
    }
}

void fill(const struct stat& st, ScanFileInfo& info)
{
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<Poco::Int64>(st.st_size);
    info.modified = Poco::Timestamp(static_cast<Poco::Int64>(st.st_mtim.tv_sec) * 1000000 +
                                    st.st_mtim.tv_nsec / 1000);
    info.modifiedSubMicros = static_cast<unsigned>(st.st_mtim.tv_nsec % 1000);
    info.device = st.st_dev;
    info.inode = st.st_ino;
}

// The entry at path, relative to the open folder folderFd (AT_FDCWD: path is
// a full path); a failure names folder + "/" + path when folder is given.
bool inspectAt(int folderFd, const std::string& path, const std::string* folder, ScanFileInfo& info,
    std::string& error)
{
    auto shown = [&path, folder] { return folder ? *folder + "/" + path : path; };
    info.leadsNowhere = false;
    struct stat st;
    if (fstatat(folderFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        error = errorText("Cannot inspect ", shown(), errno);
        return false;
    }
    info.isLink = S_ISLNK(st.st_mode);
    if (info.isLink && fstatat(folderFd, path.c_str(), &st, 0) != 0)
    {
        const int followError = errno;
        info.leadsNowhere = followError == ENOENT || followError == ENOTDIR || followError == ELOOP;
        error = errorText("Cannot follow link ", shown(), followError);
        return false;
    }
    fill(st, info);
    return true;
}

// Any file system's folder, through its path-based calls.
class PathScanFolder : public ScanFolder
{
public:
    PathScanFolder(ScanFileSystem& fileSystem, const std::string& folder) : m_fileSystem(fileSystem), m_folder(folder)
    {
    }

    bool list(std::vector<std::string>& names, std::string& error) override
    {
        return m_fileSystem.list(m_folder, names, error);
    }

    bool inspect(const std::string& name, ScanFileInfo& info, std::string& error) override
    {
        m_path.assign(m_folder).append(1, '/').append(name);
        return m_fileSystem.inspect(m_path, info, error);
    }

private:
    ScanFileSystem& m_fileSystem;
    const std::string m_folder;
    std::string m_path;
};

class PosixScanFolder : public ScanFolder
{
public:
    explicit PosixScanFolder(const std::string& folder)
        : m_folder(folder), m_dir(opendir(folder.c_str())), m_openError(m_dir ? 0 : errno)
    {
    }
    ~PosixScanFolder() override
    {
        if (m_dir)
            closedir(m_dir);
    }
    PosixScanFolder(const PosixScanFolder&) = delete;
    PosixScanFolder& operator=(const PosixScanFolder&) = delete;

    bool list(std::vector<std::string>& names, std::string& error) override
    {
        if (!m_dir)
        {
            error = openError(m_folder, m_openError);
            return false;
        }
        rewinddir(m_dir);
        return readNames(m_dir, m_folder, names, error);
    }

    bool inspect(const std::string& name, ScanFileInfo& info, std::string& error) override
    {
        if (!m_dir)
            return inspectAt(AT_FDCWD, m_folder + "/" + name, nullptr, info, error);
        return inspectAt(dirfd(m_dir), name, &m_folder, info, error);
    }

private:
    const std::string m_folder;
    DIR* const m_dir;
    const int m_openError;
};

} // namespace

std::unique_ptr<ScanFolder> ScanFileSystem::openFolder(const std::string& folder)
{
    return std::unique_ptr<ScanFolder>(new PathScanFolder(*this, folder));
}

bool PosixScanFileSystem::list(const std::string& folder, std::vector<std::string>& names, std::string& error)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
    {
        error = openError(folder, errno);
        return false;
    }
    const bool ok = readNames(dir, folder, names, error);
    closedir(dir);
    return ok;
}

bool PosixScanFileSystem::inspect(const std::string& path, ScanFileInfo& info, std::string& error)
{
    return inspectAt(AT_FDCWD, path, nullptr, info, error);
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

std::unique_ptr<ScanFolder> PosixScanFileSystem::openFolder(const std::string& folder)
{
    return std::unique_ptr<ScanFolder>(new PosixScanFolder(folder));
}

} // namespace Sync
} // namespace Varmel

/*
 * Makes folders exist in two ways. setupSyncDir creates the whole path first and sets the
 * permissions of the last folder afterwards; createPrivateDirectories makes one level at a time,
 * each with its mode from the start.
 */
#include "app/SyncDirSetup.h"

#include <cerrno>
#include <sys/stat.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

bool setupSyncDir(const std::string& folder, const std::string&, bool)
{
    Poco::Logger& root = Poco::Logger::root();
    try
    {
        if (Poco::File(folder).exists())
            return true;
    }
    catch (...)
    {
        // A failed check is not final: creation is still tried and decides the result.
        root.information("Failed to check if syncdir exists: " + folder);
    }
    try
    {
        Poco::File dir(folder);
        dir.createDirectories();
        if (dir.exists())
        {
            setCustomPermissions(folder);
            return true;
        }
        root.information("Failed to create sync directory, exiting process " + folder);
        return false;
    }
    catch (...)
    {
        root.information("Caught Exception Setting Sync Folder at " + folder + " exiting process");
        return false;
    }
}

bool createPrivateDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    std::string::size_type at = 0;
    while (at != std::string::npos)
    {
        // Searching from at + 1 skips a leading "/": "/a/b" makes "/a" first, then "/a/b" when
        // find gives npos.
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes from a plain file, so the end of the path is checked to be a folder.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace Sync
} // namespace Varmel

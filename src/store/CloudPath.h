#pragma once
#include <string>

namespace Varmel {
namespace Sync {

// Maps server paths to paths below the local sync root and back. The server
// path's first component selects the area:
//   /<profile>            <-> "My Files"
//   /SHARED/<team account> <-> <team folder name>
//   /SHARED/<other owner>  <-> "Shared with Me"
//   /EXTERNAL              <-> <network folder name> (unless noExternal)
// An empty result means that the path has no counterpart.
class CloudPath
{
public:
    CloudPath() = delete;

    static std::string translateToLocalPath(const std::string& profile, const std::string& serverPath,
        const std::string& networkFolderName, const std::string& teamFolderName,
        const std::string& teamFolderAccount, bool noExternal);

    static std::string translateToRemotePath(const std::string& profile, const std::string& localPath,
        const std::string& networkFolderName, const std::string& teamFolderName,
        const std::string& teamFolderAccount, bool noExternal);

    static std::string convertToStdPath(const std::string& path);
    static std::string convertToNativePath(const std::string& path);

    // A server name that may become one local path component: not "." or "..",
    // no "/", backslash or NUL. The empty name passes (server roots have none).
    static bool isSafeServerName(const std::string& name);
    // Every non-empty component of the server path is a safe name.
    static bool isSafeServerPath(const std::string& serverPath);
};

} // namespace Sync
} // namespace Varmel

/*
 * Copies a single file, or a folder tree in which files keep their modification times. Both entry
 * points describe the starting folder as a FolderData and hand it to copyTree, which works through
 * a list of pending folders instead of recursing and passes links to copyLink. The first failure
 * ends the walk with false, and exceptions become false at the entry points, so a partial copy can
 * remain.
 */
#include "app/CopyWithTimeStamps.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <Poco/File.h>

#include "core/Util.h"
#include "scan/FolderData.h"

namespace Varmel {
namespace Sync {

namespace {

// "/a/b//" becomes "/a/b" and "/" becomes empty, so appending "/" and a name gives one separator
// in both cases.
std::string withoutTrailingSeparators(std::string path)
{
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

bool copyLink(const std::string& source, const std::string& target)
{
    std::vector<char> buffer(4096);
    const ssize_t size = ::readlink(source.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long link text without an error, so a completely filled buffer counts as a
    // failure.
    if (size < 0 || static_cast<std::size_t>(size) == buffer.size())
        return false;
    ::unlink(target.c_str());
    // symlink fails on an existing name, hence the unlink before it; readlink adds no terminator,
    // so size bounds the text.
    return ::symlink(std::string(buffer.data(), size).c_str(), target.c_str()) == 0;
}

// The walk of the folder copy. Each FolderData on the work list is one folder
// still to copy: name its own name, localFullPath the source folder and
// absolutePath the destination folder that receives a folder of that name
// (empty: the source's contents go straight into `root`).
bool copyTree(FolderData first, const std::string& root)
{
    std::vector<FolderData> work{first};
    while (!work.empty())
    {
        const FolderData folder = work.back();
        work.pop_back();
        const std::string target =
            folder.absolutePath.empty() ? root : withoutTrailingSeparators(folder.absolutePath) + "/" + folder.name;
        Poco::File targetFolder(target);
        // createDirectory makes one level only, which is enough for subfolders: they are queued
        // after their parent's target exists.
        if (!targetFolder.exists())
            targetFolder.createDirectory();
        if (!targetFolder.exists())
            return false;

        std::vector<std::string> names;
        Poco::File(folder.localFullPath).list(names);
        for (const std::string& name : names)
        {
            const std::string path = withoutTrailingSeparators(folder.localFullPath) + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                return false;
            if (S_ISLNK(st.st_mode))
            {
                if (!copyLink(path, target + "/" + name))
                    return false;
            }
            else if (S_ISDIR(st.st_mode))
            {
                FolderData child;
                child.name = name;
                child.localParent = path;
                child.localFullPath = path;
                child.absolutePath = target;
                work.push_back(child);
            }
            else if (S_ISREG(st.st_mode) && name != "desktop.ini" && name != "sync.ico")
            {
                Poco::File file(path);
                file.copyTo(target);
                // copyTo puts the file into the target folder under its own name with a new time,
                // so the source's time is set afterwards.
                Poco::File(target + "/" + name).setLastModified(file.getLastModified());
            }
        }
    }
    return true;
}

} // namespace

bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent)
{
    try
    {
        Poco::File file(source);
        if (!file.exists())
            return false;
        if (file.isFile())
        {
            file.copyTo(destinationParent);
            return true;
        }
        FolderData first;
        std::string parent;
        Util::splitFolder(withoutTrailingSeparators(source), first.name, parent);
        first.localParent = parent;
        first.localFullPath = source;
        first.absolutePath = destinationParent;
        return copyTree(first, std::string());
    }
    catch (...)
    {
        return false;
    }
}

bool copyFolderContents(const std::string& source, const std::string& destination)
{
    try
    {
        Poco::File file(source);
        if (!file.exists() || !file.isDirectory())
            return false;
        FolderData first;
        // absolutePath stays empty, so copyTree uses the destination itself for this folder;
        // subfolders get that destination as their absolutePath and land below it.
        first.localFullPath = source;
        return copyTree(first, withoutTrailingSeparators(destination));
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Sync
} // namespace Varmel

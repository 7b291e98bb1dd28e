/*
 * Recognizes conflict copies by file name: one check looks only at the given path, the other lists
 * the file's folder and compares its entries.
 */
#include "localweb/ConflictNames.h"
#include <vector>
#include <Poco/File.h>
#include <Poco/Path.h>
#include "core/Util.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string CONFLICT_MARK = "(Conflict_";

} // namespace

bool checkForConflictFast(const std::string& path)
{
    try
    {
        return Poco::Path(path, Poco::Path::PATH_NATIVE).getFileName().find(CONFLICT_MARK) != std::string::npos;
    }
    catch (...)
    {
        return false;
    }
}

bool checkForConflict(const std::string& path)
{
    try
    {
        const Poco::Path file(path, Poco::Path::PATH_NATIVE);
        // For "report.txt" the pattern is "report(Conflict_" and the extension "txt", so an entry
        // "report(Conflict_1).txt" matches, while "report.txt" itself does not.
        const std::string pattern = file.getBaseName() + CONFLICT_MARK;
        const std::string extension = file.getExtension();

        std::string name, folder;
        Util::splitFolder(path, name, folder);
        if (folder.empty())
            return false;
        std::vector<std::string> names;
        Poco::File(folder).list(names);
        for (const std::string& entry : names)
        {
            // Starts as the listed name, so that name is still compared if toNFC leaves its output
            // untouched.
            std::string normal = entry;
            toNFC(entry, normal);
            if (normal.find(pattern) != std::string::npos && Poco::Path(normal).getExtension() == extension)
                return true;
        }
        return false;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace Sync
} // namespace Varmel

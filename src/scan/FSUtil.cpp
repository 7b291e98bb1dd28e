/*
 * Answers questions about names, paths and entries on disk, and changes the disk in two places,
 * greedyRecursiveWipe() and setCustomPermissions(). Name comparison rests on toNFC(), which makes
 * composed and decomposed spellings of one text equal. caseSensitivePresence() uses it on a
 * listing of the parent folder and keeps a failed listing apart from an absent name. The splitting
 * and slash helpers work on the text alone and never look at the disk.
 */
#include "scan/FSUtil.h"

#include <cstdlib>
#include <sys/stat.h>
#include <utf8proc.h>
#include <Poco/Logger.h>
#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

bool isLinkFile(Poco::File& file)
{
    return file.isLink();
}

bool toNFC(const std::string& text, std::string& out)
{
    // Plain ASCII is already in NFC: spares the allocation for most names.
    bool ascii = true;
    for (unsigned char c : text)
    {
        if (c >= 0x80)
        {
            ascii = false;
            break;
        }
    }
    if (ascii)
    {
        out = text;
        return true;
    }
    // utf8proc allocates the result with malloc, hence the free below; on a negative length there
    // is nothing to free. Example: "e" followed by U+0301, bytes 65 CC 81, becomes the two bytes
    // C3 A9.
    utf8proc_uint8_t* mapped = nullptr;
    utf8proc_ssize_t len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &mapped,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (len < 0)
        return false;
    out.assign(reinterpret_cast<const char*>(mapped), static_cast<size_t>(len));
    std::free(mapped);
    return true;
}

std::string nfcForm(const std::string& text)
{
    std::string normal;
    return toNFC(text, normal) ? normal : text;
}

std::string settingText(const RecordList& settings, const std::string& key)
{
    // An empty list and a null first map are answered like a missing key.
    if (settings.empty() || !settings.front())
        return std::string();
    Record::const_iterator it = settings.front()->find(key);
    return it == settings.front()->end() ? std::string() : it->second;
}

namespace {

bool listNames(const std::string& folder, std::vector<std::string>& names)
{
    std::string error;
    return ScanFileSystem::defaultFileSystem().list(folder, names, error);
}

} // namespace
void splitPresencePath(const std::string& path, std::string& parent, std::string& name)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        name = path;
        parent = ".";
    }
    else
    {
        // "/a/b.txt" gives "b.txt" and "/a". "/a/" gives an empty name, which
        // caseSensitivePresence() answers with Absent.
        name = path.substr(slash + 1);
        parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

FilePresence caseSensitivePresence(const std::string& path, ScanFileSystem& fileSystem)
{
    std::string name;
    std::string parent;
    splitPresencePath(path, parent, name);
    if (name.empty())
        return FilePresence::Absent;
    std::string wanted;
    const bool wantedNormalised = toNFC(name, wanted);
    std::vector<std::string> names;
    std::string error;
    // The listing shows names as they are stored; asking for the path itself would also find
    // "A.txt" for "a.txt" on a case-insensitive volume.
    if (!fileSystem.list(parent, names, error))
        return FilePresence::Unknown;
    std::string normalised;
    for (const std::string& candidate : names)
    {
        // One sibling that is not UTF-8 must not hide the others.
        if (candidate == name || (wantedNormalised && toNFC(candidate, normalised) && normalised == wanted))
            return FilePresence::Present;
    }
    return FilePresence::Absent;
}

// False also covers a parent that could not be listed, so it does not prove that the item is gone.
bool caseSensitiveFileExists(const std::string& path)
{
    return caseSensitivePresence(path, ScanFileSystem::defaultFileSystem()) == FilePresence::Present;
}

bool isUNCPath(const std::string&)
{
    return false;
}

std::string getLongPrefix(const std::string& path)
{
    return path;
}

// Deletes nothing, whatever the arguments.
bool DeleteFileObjectWin32(const std::string&, bool)
{
    return false;
}

// "a/b/c" gives parent "a/b/" and name "c"; unlike splitPresencePath(), the parent keeps its
// slash. Since parent is appended to, the caller passes it in empty. An empty path leaves both
// untouched.
void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent)
{
    if (path.empty())
        return;
    std::string::size_type start = 0;
    for (;;)
    {
        std::string::size_type slash = path.find('/', start);
        if (slash == std::string::npos)
        {
            name = path.substr(start);
            return;
        }
        parent.append(path, start, slash - start);
        parent += '/';
        start = slash + 1;
    }
}

// Takes off one slash or backslash at most, so "a//" becomes "a/"; a single "/" stays as the root.
std::string FSUtilRemoveEndingSlash(const std::string& path)
{
    if (path.size() < 2)
        return path;
    char last = path[path.size() - 1];
    if (last == '/' || last == '\\')
        return path.substr(0, path.size() - 1);
    return path;
}

namespace {

// Halves runs of c in one pass: the second of a pair is skipped and not compared again, so four in
// a row come out as two.
std::string replacePairs(const std::string& text, char c)
{
    std::string out;
    out.reserve(text.size());
    for (std::string::size_type i = 0; i < text.size(); ++i)
    {
        out += text[i];
        if (text[i] == c && i + 1 < text.size() && text[i + 1] == c)
            ++i;
    }
    return out;
}

} // namespace

std::string FSUtilRemoveDoubleSlash(const std::string& path)
{
    if (path.size() <= 1)
        return path;
    // Exactly two leading backslashes mark a network share, whose prefix must survive; such a path
    // is returned whole, later doubles included.
    bool share = path.size() >= 2 && path[0] == '\\' && path[1] == '\\' && (path.size() == 2 || path[2] != '\\');
    if (share)
        return path;
    return replacePairs(replacePairs(path, '/'), '\\');
}

bool greedyRecursiveWipe(const std::string& path)
{
    Poco::Logger& log = Poco::Logger::root();
    log.debug("##### Begin Wipe: === " + path);
    try
    {
        Poco::File file(path);
        if (!file.exists() || file.isFile())
            return false;
        // Throws at an entry it cannot delete, so a false answer can leave the folder partly
        // emptied.
        file.remove(true);
        log.debug("######## End Wipe: === " + path);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

namespace {

void restrictTree(const std::string& path, const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
    {
        // Comes before the listing, because a folder its owner could not read or enter would hide
        // its contents from the walk.
        chmod(path.c_str(), S_IRWXU);
        std::vector<std::string> names;
        listNames(path, names);
        for (const std::string& name : names)
        {
            std::string child = path + "/" + name;
            struct stat cst;
            if (lstat(child.c_str(), &cst) == 0)
                restrictTree(child, cst);
        }
    }
    else if (S_ISREG(st.st_mode))
    {
        // 0755 becomes 0700, and 0444 becomes 0600.
        chmod(path.c_str(), (st.st_mode & S_IXUSR) | S_IRUSR | S_IWUSR);
    }
}

} // namespace

void setCustomPermissions(const std::string& path)
{
    Poco::Logger::root().trace("Running CHMOD: for PATH: " + path);
    struct stat st;
    // lstat describes a link itself, which is neither folder nor regular file to restrictTree(),
    // so a path that is a link changes nothing.
    if (lstat(path.c_str(), &st) == 0)
        restrictTree(path, st);
}

} // namespace Sync
} // namespace Varmel

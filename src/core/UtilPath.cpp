#include "core/Util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

std::string getPath(std::string path)
{
    std::string::size_type pos = path.rfind('/');
    if (pos != std::string::npos)
        path.erase(pos);
    return path;
}

bool hasEnding(const std::string& text, const std::string& ending)
{
    return ending.size() <= text.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string getCurrentExecutablePath()
{
    std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    char target[2048];
    ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (n < 0)
        return std::string();
    return getPath(std::string(target, static_cast<std::size_t>(n)));
}

void setWorkingDirectory(const std::string& dir)
{
    if (::chdir(dir.c_str()) != 0)
    {
        int err = errno;
        Poco::Logger::get("root").error(" Error changing directory to " + dir + " with errno " +
                                        std::to_string(err));
    }
}

namespace Varmel {
namespace Util {

void addEndingSeparator(const std::string& path, std::string& out)
{
    if (path.empty())
    {
        out.clear();
        return;
    }
    std::string::size_type last = path.find_last_not_of("/\\");
    out = (last == std::string::npos ? std::string() : path.substr(0, last + 1)) + "/";
}

void addSeparatorToURL(const std::string& url, std::string& out)
{
    out = url;
    if (!url.empty() && url.back() != '/')
        out += '/';
}

std::string addressWithoutUser(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    // The last "@" ends the user part: a password may hold "@" itself.
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < authority || at >= end)
        return url;
    return url.substr(0, authority) + url.substr(at + 1);
}

void removeEndingSeparator(std::string& path)
{
    try
    {
        if (!path.empty() && path.back() == '\\')
            path.pop_back();
    }
    catch (...)
    {
        Poco::Logger::get("root").error(
            "removeEndingSeparatorException in Util::removeEndingSeparator");
    }
}

void splitFolder(const std::string& path, std::string& name, std::string& parent)
{
    if (path.empty())
        return;
    std::string::size_type start = 0;
    for (std::string::size_type i = 0; i < path.size(); ++i)
    {
        if (isSeparator(path[i]))
        {
            parent.append(path, start, i - start);
            parent += '/';
            start = i + 1;
        }
    }
    name = path.substr(start);
}

std::string getExtension(const std::string& path)
{
    try
    {
        return Poco::Path(path).getExtension();
    }
    catch (const Poco::Exception& e)
    {
        Poco::Logger::get("root").trace("getExtensionException ignored " + e.displayText());
        return std::string();
    }
}

std::string convertPathToNative(const std::string& path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

std::string convertPathToNonNative(const std::string& path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string convertPathToWindows(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path)
    {
        if (isSeparator(c))
            out += "//";
        else
            out += c;
    }
    return out;
}

bool isAllowedFile(const std::string& name)
{
    static const char* const refused[] = {"ini.db", "profile.db", "profile.vr", ".varmeldb",
                                          "rootlist.xml"};
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* word : refused)
        if (lower.find(word) != std::string::npos)
            return false;
    return true;
}

std::string getUserHomePath()
{
    // An unset home gives an empty text rather than an index error.
    std::string home = Poco::Path::home();
    if (!home.empty() && home.back() == '/')
        home.pop_back();
    return home;
}

std::string getUserPath()
{
    std::string out;
    addEndingSeparator(Poco::Path::home(), out);
    return out;
}

std::string getDesktopPath()
{
    return getUserPath() + "Desktop";
}

std::string getDocumentsPath() { return std::string(); }
std::string getMoviesPath() { return std::string(); }
std::string getMusicPath() { return std::string(); }
std::string getPicturesPath() { return std::string(); }
std::string getDownloadsPath() { return std::string(); }
std::string getMacAppPluginsFolderPath() { return std::string(); }

std::string getCurrentExePath()
{
    std::string folder = getCurrentExecutablePath();
    try
    {
        return Poco::Path(folder).absolute().toString();
    }
    catch (...)
    {
        return folder;
    }
}

std::string setWorkingDirectoryToExePath()
{
    std::string folder = getCurrentExecutablePath();
    setWorkingDirectory(folder);
    return folder;
}

} // namespace Util
} // namespace Varmel

/*
 * Decides whether a local path may become an offline folder, may be wiped, or overlaps another
 * folder. The path decisions come down to atOrAbove, a plain string comparison, so paths first go
 * through lexical or one of the helpers that resolve links. The push and wipe checks look at the
 * path as written and again with its links resolved, and a refusal in either form is final. No
 * state is kept between calls, but results that resolve links depend on what is on disk at that
 * moment.
 */
#include "app/LocalPathChecks.h"

#include <climits>
#include <cstdlib>
#include <vector>
#include <Poco/Logger.h>
#include <sys/stat.h>

#include "core/Util.h"

namespace Varmel {
namespace Sync {

namespace {

// Repeated "/" folded into one, a trailing "/" dropped (the root keeps it).
std::string lexical(const std::string& path)
{
    std::string out;
    // A slash is skipped when the output already ends in one, so "//a///b/" becomes "/a/b/" here
    // and "/a/b" after the trim below.
    for (char c : path)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

std::string realPath(const std::string& path)
{
    // realpath may write up to PATH_MAX bytes into a buffer the caller supplies, so it must not be
    // smaller.
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The path with the links of its folders resolved; its last part is kept as
// it is unless followLast. Empty when the folders cannot be resolved.
std::string resolved(const std::string& path, bool followLast)
{
    const std::string plain = lexical(path);
    if (followLast || plain == "/")
        return realPath(plain);
    const std::string::size_type slash = plain.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    const std::string parent = realPath(slash == 0 ? "/" : plain.substr(0, slash));
    if (parent.empty())
        return std::string();
    // With the root as parent the joined text starts with "//", which lexical folds back into one
    // slash.
    return lexical(parent + "/" + plain.substr(slash + 1));
}

// True when a is b or a folder above b.
bool atOrAbove(const std::string& a, const std::string& b)
{
    // An empty string stands for a path that could not be resolved and matches nothing.
    if (a.empty() || b.empty())
        return false;
    if (a == "/" || a == b)
        return true;
    // The slash after the prefix keeps the match on whole folder names: "/home/a" is above
    // "/home/a/b" but not above "/home/ab".
    return b.size() > a.size() && b.compare(0, a.size(), a) == 0 && b[a.size()] == '/';
}

// The data folder is protected in both directions, while home and sync are protected only against
// removal of themselves or a folder above. A folder inside either of those two can therefore still
// be wiped.
bool unsafeTarget(const std::string& target, const std::string& sync, const std::string& data,
                  const std::string& home)
{
    // The data folder holds the databases and the log: nothing in it is synced.
    return target == "/" || atOrAbove(target, home) || atOrAbove(target, sync) || atOrAbove(target, data) ||
           atOrAbove(data, target);
}

// The path with the links of the part that exists resolved and the rest
// appended as written; empty when not even "/" resolves.
std::string resolvedAsFarAsItExists(const std::string& path)
{
    std::string existing = lexical(path);
    std::string rest;
    // Parts move from the end of existing to the front of rest until realPath succeeds. If
    // "/home/u" leads to "/disk/u" and "new" is missing, "/home/u/new/x" leaves "/new/x" in rest
    // and yields "/disk/u/new/x".
    while (!existing.empty())
    {
        const std::string real = realPath(existing);
        // rest already begins with a slash, so a real path of "/" is left out to avoid a leading
        // "//".
        if (!real.empty())
            return real == "/" ? (rest.empty() ? real : rest) : real + rest;
        const std::string::size_type slash = existing.rfind('/');
        if (slash == std::string::npos || existing == "/")
            break;
        rest = existing.substr(slash) + rest;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    return std::string();
}

bool pushableAs(const std::string& path, const std::string& home, const std::string& sync, const std::string& data,
                std::string& why)
{
    // atOrAbove also holds for equal paths, so home itself needs its own test.
    if (path == home || !atOrAbove(home, path))
    {
        why = "not a folder below the home folder";
        return false;
    }
    // Skips home and the slash after it: for home "/home/u" the cut is at 8, and "/home/u/a/.b"
    // leaves "a/.b". Hidden parts of the home path itself thus do not count.
    const std::string below = path.substr(home == "/" ? 1 : home.size() + 1);
    for (const std::string& part : Util::splitKeepingEmpty(below, '/'))
        if (!part.empty() && part[0] == '.')
        {
            why = "a hidden folder";
            return false;
        }
    if (atOrAbove(path, sync))
    {
        why = "the sync folder or a folder above it";
        return false;
    }
    if (atOrAbove(path, data))
    {
        why = "the data folder or a folder above it";
        return false;
    }
    return true;
}

} // namespace

bool isSingleFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

bool acceptedFolderName(const std::string& key, const std::string& name)
{
    if (isSingleFolderName(name))
        return true;
    Poco::Logger::root().error("Refusing the server's " + key + " \"" + name + "\": not a single folder name");
    return false;
}

bool isPlainAbsolutePath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    // Empty parts from a leading, doubled or trailing slash pass; only a part that is exactly "."
    // or ".." is refused.
    for (const std::string& part : Util::splitKeepingEmpty(path, '/'))
        if (part == "." || part == "..")
            return false;
    return true;
}

std::string normalisedPath(const std::string& path)
{
    return lexical(path);
}

bool isWipeableFolder(const std::string& path, const std::string& syncPath, const std::string& dataPath,
                      const std::string& homePath)
{
    if (!isPlainAbsolutePath(path))
        return false;
    // This comparison needs no file system, so it also covers paths whose folders cannot be
    // resolved.
    if (unsafeTarget(lexical(path), lexical(syncPath), lexical(dataPath), lexical(homePath)))
        return false;
    const std::string target = resolved(path, false);
    // Without a resolved form there is nothing further to compare, and the check on the written
    // path decides.
    if (target.empty())
        return true;
    // Every protected folder by its written and by its resolved path.
    for (bool follow : {false, true})
    {
        // A protected folder that does not resolve is empty in the second round and matches
        // nothing; the first round still compares its written form.
        const std::string sync = follow ? resolved(syncPath, true) : lexical(syncPath);
        const std::string data = follow ? resolved(dataPath, true) : lexical(dataPath);
        const std::string home = follow ? resolved(homePath, true) : lexical(homePath);
        if (unsafeTarget(target, sync, data, home))
            return false;
    }
    return true;
}

bool isPushableOfflineFolder(const std::string& path, const std::string& homePath, const std::string& syncPath,
                             const std::string& dataPath, std::string& why)
{
    if (!isPlainAbsolutePath(path))
    {
        why = "not an absolute path without \".\" or \"..\"";
        return false;
    }
    if (!pushableAs(lexical(path), lexical(homePath), lexical(syncPath), lexical(dataPath), why))
        return false;
    // A link on the way may lead somewhere else entirely.
    auto real = [](const std::string& p) {
        const std::string r = resolvedAsFarAsItExists(p);
        return r.empty() ? lexical(p) : r;
    };
    // Home, sync and data are resolved too, because a home that is itself a link would otherwise
    // never be above the resolved path.
    return pushableAs(real(path), real(homePath), real(syncPath), real(dataPath), why);
}

std::string reachedPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return std::string();
    std::string reached = "/";
    // Links are resolved before a following ".." is applied. If "/a" leads to "/x/y", "/a/../b"
    // reaches "/x/b", where folding the text alone would give "/b".
    for (const std::string& part : Util::splitKeepingEmpty(path, '/'))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            // What is reached so far is resolved, so its parent is the real one.
            const std::string::size_type slash = reached.rfind('/');
            // A ".." at the root stays at the root.
            reached = slash == 0 ? "/" : reached.substr(0, slash);
            continue;
        }
        const std::string next = reached == "/" ? "/" + part : reached + "/" + part;
        struct stat info;
        const std::string real = ::lstat(next.c_str(), &info) == 0 ? realPath(next) : std::string();
        // A part that is missing, or a link whose target is missing, keeps its written name and
        // the walk goes on below it.
        reached = real.empty() ? next : real;
    }
    return reached;
}

bool foldersNest(const std::string& a, const std::string& b)
{
    const std::string first = reachedPath(a);
    const std::string second = reachedPath(b);
    // Without two absolute paths separation cannot be shown, so the folders count as nested.
    if (first.empty() || second.empty())
        return true;
    return atOrAbove(first, second) || atOrAbove(second, first);
}

} // namespace Sync
} // namespace Varmel

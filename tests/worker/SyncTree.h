#pragma once
// A file tree as a sync test compares it: relative path to kind, size,
// content and modification time (whole seconds), read from a local folder or
// from an account's area on the test server. Two trees print their
// differences, so a failed comparison names the paths that differ.
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>
#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>
#include "server/TestServer.h"

namespace FerryTest {

struct SyncTreeEntry
{
    bool folder = false;
    long long size = 0;
    std::string content;
    long long modified = 0; // seconds since 1970; 0 for folders

    bool operator==(const SyncTreeEntry& other) const
    {
        return folder == other.folder && size == other.size && content == other.content &&
               modified == other.modified;
    }
    bool operator!=(const SyncTreeEntry& other) const { return !(*this == other); }
};

inline std::ostream& operator<<(std::ostream& out, const SyncTreeEntry& entry)
{
    if (entry.folder)
        return out << "<folder>";
    return out << entry.size << " bytes, t=" << entry.modified << ", \"" << entry.content << "\"";
}

class SyncTree
{
public:
    typedef std::map<std::string, SyncTreeEntry> Map;

    // Everything below the folder, links and all, by path relative to it.
    // Names that contain "(Conflict_" are left out unless asked for.
    // throughLinks: a link counts as what it leads to, as a user's tools
    // see it (the links must not lead back into the folder).
    static SyncTree local(const std::string& folder, bool withConflictCopies = false, bool throughLinks = false)
    {
        SyncTree tree;
        tree.m_throughLinks = throughLinks;
        tree.walk(folder, "", withConflictCopies);
        return tree;
    }

    // The live items below the server folder `area`, by path relative to it.
    static SyncTree server(TestServer& server, const std::string& account, const std::string& area)
    {
        SyncTree tree;
        const std::string prefix = area + "/";
        for (const TreeItem& item : server.records(account))
        {
            if (item.deleted || item.path.compare(0, prefix.size(), prefix) != 0)
                continue;
            SyncTreeEntry entry;
            entry.folder = item.folder;
            if (!item.folder)
            {
                entry.size = item.size;
                entry.modified = item.modified;
                server.readFile(account, item.path, entry.content);
            }
            tree.entries[item.path.substr(prefix.size())] = entry;
        }
        return tree;
    }

    bool operator==(const SyncTree& other) const { return entries == other.entries; }

    // One line per path that differs: what each side holds.
    std::string differences(const SyncTree& other) const
    {
        std::string out;
        auto describe = [](const Map& map, const std::string& path) {
            auto it = map.find(path);
            if (it == map.end())
                return std::string("(missing)");
            std::ostringstream text;
            text << it->second;
            return text.str();
        };
        std::map<std::string, bool> paths;
        for (const auto& e : entries) paths[e.first] = true;
        for (const auto& e : other.entries) paths[e.first] = true;
        for (const auto& p : paths)
        {
            const std::string mine = describe(entries, p.first);
            const std::string theirs = describe(other.entries, p.first);
            if (mine != theirs)
                out += p.first + ": " + mine + " | " + theirs + "\n";
        }
        return out;
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }

    Map entries;

private:
    void walk(const std::string& folder, const std::string& relative, bool withConflictCopies)
    {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            return;
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
        {
            const std::string path = folder + "/" + name;
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            struct stat status;
            if ((m_throughLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
                continue;
            // Conflict copies are files; a folder of such a name syncs.
            if (!withConflictCopies && !S_ISDIR(status.st_mode) && name.find("(Conflict_") != std::string::npos)
                continue;
            SyncTreeEntry entry;
            if (S_ISDIR(status.st_mode))
            {
                entry.folder = true;
                entries[rel] = entry;
                walk(path, rel, withConflictCopies);
                continue;
            }
            entry.size = static_cast<long long>(status.st_size);
            entry.modified = static_cast<long long>(status.st_mtim.tv_sec);
            if (S_ISREG(status.st_mode))
            {
                Poco::FileInputStream in(path, std::ios::binary);
                Poco::StreamCopier::copyToString(in, entry.content);
            }
            entries[rel] = entry;
        }
    }

    bool m_throughLinks = false;
};

} // namespace FerryTest

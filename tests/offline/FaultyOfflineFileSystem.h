#pragma once
// The real disk as an offline run sees it, with chosen files that another
// program holds open for writing, chosen entries whose status query fails
// (gone since the folder was listed), chosen folders that cannot be listed,
// chosen files that vanish just
// before the in-use test opens them, chosen files that the user puts at
// a name just before a download is moved onto it, and chosen entries whose
// kind cannot be told (no search permission on the way, say).
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <Poco/File.h>
#include "offline/OfflineFileSystem.h"

namespace FerryTest {

class FaultyOfflineFileSystem : public Varmel::Sync::OfflineFileSystem
{
public:
    bool inspect(const std::string& path, Varmel::Sync::ScanFileInfo& info, std::string& error) override
    {
        if (vanished.count(path))
        {
            error = "No such file or directory";
            return false;
        }
        return OfflineFileSystem::inspect(path, info, error);
    }

    bool list(const std::string& folder, std::vector<std::string>& names, std::string& error) override
    {
        if (unlistable.count(folder))
        {
            error = "Permission denied";
            return false;
        }
        return OfflineFileSystem::list(folder, names, error);
    }

    int probeWrite(const std::string& path) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_probed.push_back(path);
        }
        if (locked.count(path))
            return ETXTBSY;
        if (vanishBeforeProbe.count(path))
            Poco::File(path).remove();
        return OfflineFileSystem::probeWrite(path);
    }

    bool kindOf(const std::string& path, EntryKind& kind, int& error) override
    {
        if (uninspectable.count(path))
        {
            error = EACCES;
            return false;
        }
        return OfflineFileSystem::kindOf(path, kind, error);
    }

    bool renameNoReplace(const std::string& from, const std::string& to, int& error) override
    {
        auto appearing = appearBeforeMove.find(to);
        if (appearing != appearBeforeMove.end())
        {
            std::ofstream(to) << appearing->second;
            appearBeforeMove.erase(appearing);
        }
        return OfflineFileSystem::renameNoReplace(from, to, error);
    }

    std::vector<std::string> probed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probed;
    }

    std::set<std::string> locked;
    std::set<std::string> vanished;
    std::set<std::string> unlistable;
    std::set<std::string> vanishBeforeProbe;
    std::set<std::string> uninspectable;
    // Path and content of a file that appears just before a move onto it.
    std::map<std::string, std::string> appearBeforeMove;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_probed;
};

} // namespace FerryTest

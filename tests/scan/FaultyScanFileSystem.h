#pragma once
// The real file system with chosen folders that cannot be listed and chosen
// entries whose status query fails; listings can come in byte order or its
// reverse, so that a test decides which name a folder yields first.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include "scan/ScanFileSystem.h"

namespace FerryTest {

class FaultyScanFileSystem : public Varmel::Sync::ScanFileSystem
{
public:
    bool list(const std::string& folder, std::vector<std::string>& names, std::string& error) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_listings[folder];
        }
        if (unlistable.count(folder))
        {
            // A read that fails half-way: some names came, then the error.
            Varmel::Sync::ScanFileSystem::defaultFileSystem().list(folder, names, error);
            names.resize(names.size() / 2);
            error = "Input/output error";
            return false;
        }
        if (!Varmel::Sync::ScanFileSystem::defaultFileSystem().list(folder, names, error))
            return false;
        if (sortedListings)
            std::sort(names.begin(), names.end());
        if (reverseListings)
            std::reverse(names.begin(), names.end());
        return true;
    }

    bool inspect(const std::string& path, Varmel::Sync::ScanFileInfo& info, std::string& error) override
    {
        if (uninspectable.count(path))
        {
            error = "Permission denied";
            return false;
        }
        return Varmel::Sync::ScanFileSystem::defaultFileSystem().inspect(path, info, error);
    }

    bool exists(const std::string& path, bool& found, std::string& error) override
    {
        if (uninspectable.count(path))
        {
            error = "Permission denied";
            return false;
        }
        return Varmel::Sync::ScanFileSystem::defaultFileSystem().exists(path, found, error);
    }

    // How often each folder was listed.
    std::map<std::string, int> listings() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listings;
    }

    std::set<std::string> unlistable;
    std::set<std::string> uninspectable;
    bool sortedListings = false;
    // After the sort, if any: the last name first.
    bool reverseListings = false;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_listings;
};

} // namespace FerryTest

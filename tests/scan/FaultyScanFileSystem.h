#pragma once
// The real file system with chosen folders that cannot be listed, chosen
// entries whose status query fails and chosen entries a listing leaves out.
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
        for (auto it = names.begin(); it != names.end();)
            it = unseen.count(folder + "/" + *it) ? names.erase(it) : it + 1;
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

    std::set<std::string> unlistable;
    std::set<std::string> uninspectable;
    // Entries that a successful listing leaves out.
    std::set<std::string> unseen;
};

} // namespace FerryTest

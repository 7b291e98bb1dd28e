#pragma once
#include <map>
#include <string>
#include "scan/FSEntry.h"
#include "scan/FolderData.h"

namespace Varmel {
namespace Sync {

// One folder of the tree snapshot with its entries by NFC name.
struct FSChildren
{
    // The first entry of a name stays.
    void addChild(FSEntry& entry) { children.emplace(entry.name, entry); }

    std::map<std::string, FSEntry> children;
    FolderData folder;
    // The folder could not be listed: its entries are unknown, not absent.
    bool unreadable = false;
};

} // namespace Sync
} // namespace Varmel

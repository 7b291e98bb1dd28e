#pragma once
#include <string>
#include <utility>
#include <vector>
#include "scan/FSChildList.h"
#include "scan/FSEntry.h"
#include "scan/FolderData.h"

namespace Varmel {
namespace Sync {

// One folder of the tree snapshot with its entries by NFC name.
struct FSChildren
{
    explicit FSChildren(const FolderData& data = FolderData()) : children(data.localFullPath), folder(data) {}

    // While the walk fills the folder; the first entry of a name stays once
    // the walk finishes the list.
    void addChild(FSEntry& entry) { children.add(entry); }

    FSChildList children;
    FolderData folder;
    // The folder could not be listed: its entries are unknown, not absent.
    bool unreadable = false;
    // The names the walk left out, with the rule that left each out.
    std::vector<std::pair<std::string, std::string>> leftOut;
};

} // namespace Sync
} // namespace Varmel

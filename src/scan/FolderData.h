#pragma once
#include <string>

namespace Varmel {
namespace Sync {

// One folder of the local tree as the walk found it.
struct FolderData
{
    std::string name;          // NFC name; empty for the scan root
    std::string localParent;   // localFullPath of the parent
    std::string localFullPath; // below the scan root, no leading "/"
    std::string absolutePath;  // on disk
};

} // namespace Sync
} // namespace Varmel

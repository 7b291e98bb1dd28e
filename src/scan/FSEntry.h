#pragma once
#include <string>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

enum FSType
{
    FSTypeFolder = 0,
    FSTypeFile = 1
};

// One directory entry of the tree snapshot, as a value of its own; the
// snapshot itself keeps its entries in the compact form of FSChildList.
struct FSEntry
{
    FSEntry() = default;
    // An entry that could not be inspected: only its name and folder are known.
    FSEntry(const std::string& entryName, const std::string& folderPath, FSType entryType)
        : name(entryName), path(folderPath), type(entryType), error(true)
    {
    }

    std::string name;
    // The name as the file system spells it, when that is not its NFC form;
    // every disk access goes through it.
    std::string diskName;
    std::string path; // localFullPath of the folder holding the entry
    FSType type = FSTypeFile;
    Poco::Int64 size = 0;
    Poco::Timestamp modified;
    unsigned modifiedSubMicros = 0; // the nanoseconds of the time beyond modified's microseconds
    std::string extension; // after the last ".", ASCII letters lower-cased
    bool hidden = false;
    bool isLink = false;
    bool error = false;
};

} // namespace Sync
} // namespace Varmel

/*
 * Builds an item either blank or from nine values taken over as given, with no check of type or
 * path.
 */
#include "offline/FOOfflineEntry.h"

namespace Varmel {
namespace Sync {

// KindUnset is -1, so a blank entry is not mistaken for a folder, whose kind is 0; the strings
// start empty.
FOOfflineEntry::FOOfflineEntry() : type(KindUnset), size(0), modified(0)
{
}

FOOfflineEntry::FOOfflineEntry(const std::string& fullPath_, int type_, const std::string& name_,
                               const std::string& parent_, Poco::Int64 size_, Poco::Int64 modified_,
                               const std::string& localLinkPath_, const std::string& fileCRC_,
                               const std::string& fileMod_)
    : fullPath(fullPath_)
    , type(type_)
    , name(name_)
    , parent(parent_)
    , size(size_)
    , modified(modified_)
    , localLinkPath(localLinkPath_)
    , fileCRC(fileCRC_)
    , fileMod(fileMod_)
{
}

FOOfflineEntry::~FOOfflineEntry() = default;

} // namespace Sync
} // namespace Varmel

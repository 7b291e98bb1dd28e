/*
 * Compares change records by their local full paths, so that "docs" sorts ahead of "docs/a.txt".
 */
#include "scan/SortDirs.h"

#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

bool sortDirsByShallowFirst(const std::string& a, const std::string& b)
{
    return a < b;
}

bool sortDirsShallowFirst(const boost::shared_ptr<DataSync::DataSyncRecord>& a,
    const boost::shared_ptr<DataSync::DataSyncRecord>& b)
{
    FSSyncRecord* left = dynamic_cast<FSSyncRecord*>(a.get());
    FSSyncRecord* right = dynamic_cast<FSSyncRecord*>(b.get());
    // A null record or one of another type sorts ahead of the rest; two such records tie, keeping
    // the order strict.
    if (!left || !right)
        return left == nullptr && right != nullptr;
    return sortDirsByShallowFirst(left->getLocalFullPath(), right->getLocalFullPath());
}

} // namespace Sync
} // namespace Varmel

#include "worker/RecordOrder.h"

#include "scan/SortDirs.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

FSSyncRecord* asFS(const DataSyncRecordPtr& record)
{
    return dynamic_cast<FSSyncRecord*>(record.get());
}

// By value: a record may derive its local full path rather than hold it.
std::string localPathOf(const DataSyncRecordPtr& record)
{
    FSSyncRecord* fs = asFS(record);
    return fs ? fs->getLocalFullPath() : std::string();
}

} // namespace

bool sortDirsByDeepestFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    return localPathOf(a) > localPathOf(b);
}

bool sortDirsByShallowFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    return sortDirsShallowFirst(a, b);
}

bool sortByFilesFirstDirLater(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    FSSyncRecord* left = asFS(a);
    FSSyncRecord* right = asFS(b);
    return (left ? left->getType() : -1) > (right ? right->getType() : -1);
}

sortDirsByDeepestFirstAndHandleSkip::sortDirsByDeepestFirstAndHandleSkip(const boost::shared_ptr<FSSyncDB>& db)
    : m_db(db), m_storedPaths(std::make_shared<std::map<Poco::UUID, std::string>>())
{
}

std::string sortDirsByDeepestFirstAndHandleSkip::keyOf(const DataSyncRecordPtr& record)
{
    std::string own = localPathOf(record);
    if ((!own.empty() && own != "SKIP") || !record || !m_db)
        return own;
    auto known = m_storedPaths->find(record->id);
    if (known == m_storedPaths->end())
    {
        Poco::UUID id = record->id;
        known = m_storedPaths->emplace(id, m_db->getLocalFullPathFromUUID(id)).first;
    }
    return known->second;
}

bool sortDirsByDeepestFirstAndHandleSkip::operator()(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b)
{
    const std::string left = keyOf(a);
    return left > keyOf(b);
}

} // namespace Sync
} // namespace Varmel

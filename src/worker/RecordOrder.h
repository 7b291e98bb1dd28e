#pragma once
// Orders of the records of a server delta or a local change list. All of them
// are strict orders for an unstable sort: equal keys keep no particular order.
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;

typedef boost::shared_ptr<DataSync::DataSyncRecord> DataSyncRecordPtr;
typedef std::vector<DataSyncRecordPtr> DataSyncRecordVector;

// Greater local full path first: within one branch, children before their folder.
bool sortDirsByDeepestFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b);
// Smaller local full path first: a folder before what lies in it.
bool sortDirsByShallowFirst(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b);
// Files (type 1) before folders (type 0).
bool sortByFilesFirstDirLater(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b);

// Deepest first, where a record without a local path of its own (empty, or
// "SKIP" for an item the server excludes) is placed by the local path stored
// for its UUID. Each record's stored path is read once and remembered, so the
// sort asks the database at most once per record.
class sortDirsByDeepestFirstAndHandleSkip
{
public:
    explicit sortDirsByDeepestFirstAndHandleSkip(const boost::shared_ptr<FSSyncDB>& db);
    bool operator()(const DataSyncRecordPtr& a, const DataSyncRecordPtr& b);
    // The path a record is placed by.
    std::string keyOf(const DataSyncRecordPtr& record);

private:

    boost::shared_ptr<FSSyncDB> m_db;
    // Shared by the copies that a sort makes of the comparator.
    std::shared_ptr<std::map<Poco::UUID, std::string>> m_storedPaths;
};

// The orders above for a whole list, each record's key built once instead of
// at every comparison (a list of many thousand records would build its paths
// some million times). Same orders as the comparators; a key that cannot be
// read leaves the list as it was.
void sortDeepestFirst(DataSyncRecordVector& records);
void sortShallowFirst(DataSyncRecordVector& records);
void sortDeepestFirst(DataSyncRecordVector& records, const boost::shared_ptr<FSSyncDB>& db);

} // namespace Sync
} // namespace Varmel

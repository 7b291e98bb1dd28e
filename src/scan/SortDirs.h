#pragma once
// Orders paths so that a folder comes before everything below it.
#include <string>
#include <boost/shared_ptr.hpp>
#include "core/DataSyncRecord.h"

namespace Varmel {
namespace Sync {

// Byte order, unsigned, a prefix before the longer text.
bool sortDirsByShallowFirst(const std::string& a, const std::string& b);
// The same on the local full paths of two change records.
bool sortDirsShallowFirst(const boost::shared_ptr<DataSync::DataSyncRecord>& a,
    const boost::shared_ptr<DataSync::DataSyncRecord>& b);

} // namespace Sync
} // namespace Varmel

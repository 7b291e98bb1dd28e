/*
 * Holds the state that replicated records share and moves it to and from a database row. The
 * virtual methods here are neutral defaults: no strategy of its own, no reaction to a conflict, no
 * raw data; a derived class overrides those it needs. saveBase and loadBase are a pair tied
 * together by their column names, and both work on the base fields alone.
 */
#include "core/DataSyncRecord.h"

#include <Poco/Logger.h>
#include "core/Exception.h"
#include "core/VariantRow.h"

namespace Varmel {
namespace DataSync {

DataSyncRecord::DataSyncRecord(const Poco::UUID& uuid)
    : id(uuid)
{
}

// The update stamp comes before the creation stamp. Both are a number and a peer name, so swapped
// arguments still compile.
DataSyncRecord::DataSyncRecord(const Poco::UUID& uuid, Poco::Int64 updVersion, const std::string& updPeer,
    Poco::Int64 crtVersion, const std::string& crtPeer, int isDeleted, int renameMarker,
    const std::string& previousName)
    : id(uuid)
    , updateVersion(updVersion)
    , updatePeer(updPeer)
    , createVersion(crtVersion)
    , createPeer(crtPeer)
    , deleted(isDeleted)
    , renamed(renameMarker)
    , renamedFrom(previousName)
{
}

DataSyncRecord::~DataSyncRecord() = default;

boost::shared_ptr<DataSyncStrategy> DataSyncRecord::getConflictResolutionStrategy()
{
    return boost::shared_ptr<DataSyncStrategy>();
}

void DataSyncRecord::isConflict(bool)
{
}

boost::shared_ptr<Data::RawData> DataSyncRecord::toRawData()
{
    return boost::shared_ptr<Data::RawData>();
}

void DataSyncRecord::fromRawData(boost::shared_ptr<Data::RawData>&)
{
}

// Compares stamps as well as the identifier, so two copies of an item with different histories are
// unequal. Fields of a derived class play no part, also when DataSyncStore compares two stores
// through this operator.
bool DataSyncRecord::operator==(const DataSyncRecord& other) const
{
    return id == other.id && updateVersion == other.updateVersion && updatePeer == other.updatePeer
        && createVersion == other.createVersion && createPeer == other.createPeer
        && deleted == other.deleted && renamed == other.renamed && renamedFrom == other.renamedFrom;
}

void DataSyncRecord::copy(const DataSyncRecord& other)
{
    DataSyncRecord::operator=(other);
}

Data::VariantField& DataSyncRecord::rowField(Data::VariantRow& row, const std::string& name)
{
    Data::VariantField* field = row.find(name);
    if (!field)
        throw Data::BadVariantRequest();
    return *field;
}

void DataSyncRecord::saveBase(Data::VariantRow& row)
{
    // These names must stay the same as those in loadBase, which looks the fields up by the same
    // text.
    row["BDR_ID"] = Data::VariantField(id.toString());
    row["BDR_UTS"] = Data::VariantField(static_cast<long>(updateVersion));
    row["BDR_UPEER"] = Data::VariantField(updatePeer);
    row["BDR_CTS"] = Data::VariantField(static_cast<long>(createVersion));
    row["BDR_CPEER"] = Data::VariantField(createPeer);
    row["BDR_DELETED"] = Data::VariantField(deleted);
    row["BDR_RENAMED"] = Data::VariantField(renamed);
    row["BDR_RENAMEDSTR"] = Data::VariantField(renamedFrom);
}

void DataSyncRecord::loadBase(Data::VariantRow& row)
{
    // The order of the reads decides what a partial load leaves behind: if "BDR_CTS" is missing,
    // the identifier and the update stamp are already new, while the creation stamp and everything
    // after it keep their former values.
    try
    {
        id = Poco::UUID(rowField(row, "BDR_ID").getString());
        updateVersion = rowField(row, "BDR_UTS").getInt64();
        updatePeer = rowField(row, "BDR_UPEER").getString();
        createVersion = rowField(row, "BDR_CTS").getInt64();
        createPeer = rowField(row, "BDR_CPEER").getString();
        deleted = rowField(row, "BDR_DELETED").getInt();
        renamed = rowField(row, "BDR_RENAMED").getInt();
        renamedFrom = rowField(row, "BDR_RENAMEDSTR").getString();
    }
    catch (const Data::BadVariantRequest&)
    {
        // The exception ends here and the method returns nothing, so this log line is the only
        // sign of an incomplete load.
        Poco::Logger::get("DataSyncRecord").error("Caught BadVariantRequest Exception in loadBase");
    }
}

} // namespace DataSync
} // namespace Varmel

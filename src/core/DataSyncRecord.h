#pragma once
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>
#include <Poco/UUID.h>

namespace Varmel {
namespace Data {
class RawData;
class VariantField;
class VariantRow;
}

namespace DataSync {

class DataSyncStrategy;

// Base of every replicated record: a stable identifier and the stamps of its
// creation and of its last change. Always held by boost::shared_ptr so that the
// store, the merge and the callers see one object.
class DataSyncRecord
{
public:
    DataSyncRecord() = default;
    explicit DataSyncRecord(const Poco::UUID& id);
    DataSyncRecord(const Poco::UUID& id, Poco::Int64 updateVersion, const std::string& updatePeer,
        Poco::Int64 createVersion, const std::string& createPeer, int deleted, int renamed,
        const std::string& renamedFrom);
    DataSyncRecord(const DataSyncRecord&) = default;
    DataSyncRecord& operator=(const DataSyncRecord&) = default;
    virtual ~DataSyncRecord();

    // A strategy that settles conflicts of this record in place of the group's;
    // empty when the group strategy applies.
    virtual boost::shared_ptr<DataSyncStrategy> getConflictResolutionStrategy();
    // Told by the merge whether it left the record in an unresolved conflict.
    virtual void isConflict(bool conflict);
    virtual boost::shared_ptr<Data::RawData> toRawData();
    virtual void fromRawData(boost::shared_ptr<Data::RawData>& data);

    bool operator==(const DataSyncRecord& other) const;
    bool operator!=(const DataSyncRecord& other) const { return !(*this == other); }

    // Assigns the eight base fields only.
    void copy(const DataSyncRecord& other);

    // Row form: "BDR_ID", "BDR_UTS", "BDR_UPEER", "BDR_CTS", "BDR_CPEER",
    // "BDR_DELETED", "BDR_RENAMED", "BDR_RENAMEDSTR".
    void saveBase(Data::VariantRow& row);
    // A missing field or one of another kind is logged and ends the read; the
    // fields read before it stay set. A bad UUID text throws.
    void loadBase(Data::VariantRow& row);

    Poco::UUID id;
    Poco::Int64 updateVersion = 0;
    std::string updatePeer;
    Poco::Int64 createVersion = 0;
    std::string createPeer;
    int deleted = 0; // 1 = tombstone
    int renamed = 0;
    std::string renamedFrom;

protected:
    // The named field of a row for a typed read; throws BadVariantRequest when
    // absent instead of inserting an empty field into the caller's row.
    static Data::VariantField& rowField(Data::VariantRow& row, const std::string& name);
};

typedef boost::shared_ptr<DataSyncRecord> DataSyncRecordPtr;

} // namespace DataSync
} // namespace Varmel

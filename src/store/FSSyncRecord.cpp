#include "store/FSSyncRecord.h"

#include "core/Exception.h"
#include "core/RawData.h"

namespace Varmel {
namespace Sync {

FSSyncRecord::FSSyncRecord(const Poco::UUID& uuid, int type, const std::string& name, const std::string& parent,
    const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified, const std::string& attribs,
    const std::string& flags, const std::string& friendlyName, const std::string& syncFolderPath,
    const std::string& localParent, const std::string& localFullPath)
    : FSSyncRecord(DataSync::DataSyncRecord(uuid), type, name, parent, fullPath, size, modified, attribs, flags,
          friendlyName, syncFolderPath, localParent, localFullPath, std::string(), std::string(), std::string())
{
}

FSSyncRecord::FSSyncRecord(const DataSync::DataSyncRecord& base, int type, const std::string& name,
    const std::string& parent, const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
    const std::string& attribs, const std::string& flags, const std::string& friendlyName,
    const std::string& syncFolderPath, const std::string& localParent, const std::string& localFullPath,
    const std::string& fileCRC, const std::string& fileModTime, const std::string& fileID)
    : DataSync::DataSyncRecord(base)
    , m_type(type)
    , m_name(name)
    , m_parent(parent)
    , m_fullPath(fullPath)
    , m_size(size)
    , m_modified(modified)
    , m_attribs(attribs)
    , m_flags(flags)
    , m_friendlyName(friendlyName)
    , m_syncFolderPath(syncFolderPath)
    , m_localFullPath(localFullPath)
    , m_localParent(localParent)
    , m_fileCRC(fileCRC)
    , m_fileModTime(fileModTime)
    , m_fileID(fileID)
{
}

FSSyncRecord::~FSSyncRecord() = default;

Data::VariantRow FSSyncRecord::saveFSRecord()
{
    Data::VariantRow row;
    row["FSTYPE"] = Data::VariantField(m_type);
    row["FSNAME"] = Data::VariantField(m_name);
    row["FSPARENT"] = Data::VariantField(m_parent);
    row["FSFULLPATH"] = Data::VariantField(m_fullPath);
    row["FSSIZE"] = Data::VariantField(static_cast<long>(m_size));
    row["FSMODIFIED"] = Data::VariantField(static_cast<long>(m_modified));
    row["FSATTRIBS"] = Data::VariantField(m_attribs);
    row["FSFLAGS"] = Data::VariantField(m_flags);
    row["FSFRIENDLY"] = Data::VariantField(m_friendlyName);
    saveBase(row);
    return row;
}

void FSSyncRecord::loadFSRecord(Data::VariantRow& row)
{
    loadBase(row);
    m_type = rowField(row, "FSTYPE").getInt();
    m_name = rowField(row, "FSNAME").getString();
    m_parent = rowField(row, "FSPARENT").getString();
    m_fullPath = rowField(row, "FSFULLPATH").getString();
    m_size = rowField(row, "FSSIZE").getInt64();
    m_modified = rowField(row, "FSMODIFIED").getInt64();
    m_attribs = rowField(row, "FSATTRIBS").getString();
    m_flags = rowField(row, "FSFLAGS").getString();
    m_friendlyName = rowField(row, "FSFRIENDLY").getString();
}

boost::shared_ptr<Data::RawData> FSSyncRecord::toRawData()
{
    Data::VariantRow row = saveFSRecord();
    boost::shared_ptr<Data::RawData> data(new Data::RawData(static_cast<unsigned long>(row.getSize())));
    row.write(data);
    return data;
}

void FSSyncRecord::fromRawData(boost::shared_ptr<Data::RawData>& data)
{
    Data::VariantRow row;
    if (!data || !row.read(data))
        throw Data::BadVariantRequest("not a record's byte form");
    // Load into a copy first so that a row missing a field leaves this record unchanged.
    FSSyncRecord loaded(*this);
    loaded.loadFSRecord(row);
    *this = loaded;
}

} // namespace Sync
} // namespace Varmel

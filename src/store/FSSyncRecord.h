#pragma once
#include <string>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/DataSyncRecord.h"
#include "core/RecordList.h"
#include "core/VariantRow.h"

class TiXmlElement;

namespace Varmel {
namespace Sync {

// One synced file or folder: its server side (as the server names and dates
// it), its local side below the sync root, and the content checks by which the
// scan recognises an unchanged local file. Flags "SKIP" exclude it from sync.
class FSSyncRecord : public DataSync::DataSyncRecord
{
public:
    FSSyncRecord() = default;
    // A new local item; the store stamps its versions when it is added.
    FSSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
        const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified, const std::string& attribs,
        const std::string& flags, const std::string& friendlyName, const std::string& syncFolderPath,
        const std::string& localParent, const std::string& localFullPath);
    // A record read back from the database.
    FSSyncRecord(const DataSync::DataSyncRecord& base, int type, const std::string& name,
        const std::string& parent, const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
        const std::string& attribs, const std::string& flags, const std::string& friendlyName,
        const std::string& syncFolderPath, const std::string& localParent, const std::string& localFullPath,
        const std::string& fileCRC, const std::string& fileModTime, const std::string& fileID);
    FSSyncRecord(const FSSyncRecord&) = default;
    FSSyncRecord& operator=(const FSSyncRecord&) = default;
    ~FSSyncRecord() override;

    boost::shared_ptr<Data::RawData> toRawData() override;
    // A buffer that does not hold a row leaves the record unchanged and throws.
    void fromRawData(boost::shared_ptr<Data::RawData>& data) override;

    virtual int getType() { return m_type; }
    virtual void setType(int type) { m_type = type; }
    virtual std::string& getName() { return m_name; }
    virtual void setName(const std::string& name) { m_name = name; }
    virtual std::string& getParent() { return m_parent; }
    virtual void setParent(const std::string& parent) { m_parent = parent; }
    virtual std::string& getLocalParent() { return m_localParent; }
    virtual void setLocalParent(const std::string& localParent) { m_localParent = localParent; }
    virtual std::string& getFullPath() { return m_fullPath; }
    virtual void setFullPath(const std::string& fullPath) { m_fullPath = fullPath; }
    virtual std::string& getLocalFullPath() { return m_localFullPath; }
    virtual void setLocalFullPath(const std::string& localFullPath) { m_localFullPath = localFullPath; }
    virtual Poco::Int64 getSize() { return m_size; }
    virtual void setSize(Poco::Int64 size) { m_size = size; }
    virtual Poco::Int64 getModified() { return m_modified; }
    virtual void setModified(Poco::Int64 modified) { m_modified = modified; }
    virtual std::string& getAttribs() { return m_attribs; }
    virtual void setAttribs(const std::string& attribs) { m_attribs = attribs; }
    virtual std::string& getFlags() { return m_flags; }
    virtual void setFlags(const std::string& flags) { m_flags = flags; }
    virtual std::string& getFriendlyName() { return m_friendlyName; }
    virtual void setFriendlyName(const std::string& friendlyName) { m_friendlyName = friendlyName; }
    virtual std::string& getSyncFolderPath() { return m_syncFolderPath; }
    virtual void setSyncFolderPath(const std::string& path) { m_syncFolderPath = path; }
    virtual std::string& getFileCRC() { return m_fileCRC; }
    virtual void setFileCRC(const std::string& crc) { m_fileCRC = crc; }
    virtual std::string& getFileModTime() { return m_fileModTime; }
    virtual void setFileModTime(const std::string& modTime) { m_fileModTime = modTime; }
    virtual std::string& getFileID() { return m_fileID; }
    virtual void setFileID(const std::string& fileID) { m_fileID = fileID; }

    // Row form: the server-side fields ("FSTYPE" ... "FSFRIENDLY") and the base
    // record's "BDR_" fields; the local side and the content checks are not in it.
    Data::VariantRow saveFSRecord();
    // A missing or mistyped server-side field throws BadVariantRequest.
    void loadFSRecord(Data::VariantRow& row);

    void setIsDeleted(bool isDeleted) { deleted = isDeleted ? 1 : 0; }

    // Fill a newly constructed record from one record of a server delta answer;
    // false (logged on "Sync") when a field does not convert or the server's
    // path or name has no safe local counterpart. Never throws.
    bool fromSAXRecord(const std::string& profile, const std::string& syncFolderPath, const RecordPtr& record,
        const std::string& networkFolderName, const std::string& teamFolderName,
        const std::string& teamFolderAccount);
    bool fromXMLRecord(const std::string& profile, const std::string& syncFolderPath, TiXmlElement* record,
        const std::string& networkFolderName, const std::string& teamFolderName,
        const std::string& teamFolderAccount);

private:
    int m_type = -1; // 1 file, 0 folder, -1 unset
    std::string m_name;
    std::string m_parent;
    std::string m_fullPath;
    Poco::Int64 m_size = 0;
    Poco::Int64 m_modified = 0; // 100-ns ticks since 1582-10-15 UTC
    std::string m_attribs;
    std::string m_flags;
    std::string m_friendlyName;
    std::string m_syncFolderPath;
    std::string m_localFullPath;
    std::string m_localParent;
    std::string m_fileCRC;
    std::string m_fileModTime;
    std::string m_fileID;
};

typedef boost::shared_ptr<FSSyncRecord> FSSyncRecordPtr;

} // namespace Sync
} // namespace Varmel

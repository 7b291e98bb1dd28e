#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <boost/shared_ptr.hpp>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/CompactText.h"
#include "core/DataSyncRecord.h"
#include "core/RecordList.h"
#include "core/SharedText.h"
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

    // The texts come back by reference where the record holds them as they
    // are, and by value where it derives them or keeps them in a compact form
    // (the full paths, the content checks and the file id).
    virtual int getType() { return m_type; }
    virtual void setType(int type) { m_type = type; }
    virtual const std::string& getName() { return m_name; }
    virtual void setName(const std::string& name);
    virtual const std::string& getParent() { return texts().parent.str(); }
    virtual void setParent(const std::string& parent);
    virtual const std::string& getLocalParent() { return texts().localParent.str(); }
    virtual void setLocalParent(const std::string& localParent);
    virtual std::string getFullPath();
    virtual void setFullPath(const std::string& fullPath) { storeFullPath(fullPath); }
    virtual std::string getLocalFullPath();
    virtual void setLocalFullPath(const std::string& localFullPath) { storeLocalFullPath(localFullPath); }
    virtual Poco::Int64 getSize() { return m_size; }
    virtual void setSize(Poco::Int64 size) { m_size = size; }
    virtual Poco::Int64 getModified() { return m_modified; }
    virtual void setModified(Poco::Int64 modified) { m_modified = modified; }
    virtual const std::string& getAttribs() { return texts().attribs.str(); }
    virtual void setAttribs(const std::string& attribs) { ownTexts().attribs = Data::SharedText(attribs); }
    virtual const std::string& getFlags() { return texts().flags.str(); }
    virtual void setFlags(const std::string& flags) { ownTexts().flags = Data::SharedText(flags); }
    virtual const std::string& getFriendlyName() { return texts().friendlyName.str(); }
    virtual void setFriendlyName(const std::string& friendlyName)
    {
        ownTexts().friendlyName = Data::SharedText(friendlyName);
    }
    virtual const std::string& getSyncFolderPath() { return texts().syncFolderPath.str(); }
    virtual void setSyncFolderPath(const std::string& path) { ownTexts().syncFolderPath = Data::SharedText(path); }
    virtual std::string getFileCRC() { return m_fileCRC.str(); }
    virtual void setFileCRC(const std::string& crc) { m_fileCRC = Data::CompactText(crc); }
    virtual std::string getFileModTime() { return m_fileModTime.str(); }
    virtual void setFileModTime(const std::string& modTime) { m_fileModTime = Data::CompactText(modTime); }
    // The local file's modification time, in nanoseconds since 1970-01-01
    // UTC, when the client last placed, sent or found in step this file's
    // version: a file whose time differs from it at full precision has been
    // written since. NO_LOCAL_TIME when not known (rows written before it was
    // kept, or by a program that does not keep it).
    Poco::Int64 getLocalModNs() const { return m_localModNs; }
    void setLocalModNs(Poco::Int64 nanoseconds) { m_localModNs = nanoseconds; }
    static constexpr Poco::Int64 NO_LOCAL_TIME = std::numeric_limits<Poco::Int64>::min();
    // Whether this version is the text this client holds as its own: the
    // version its upload became, or one whose content its changed local file
    // turned out to be; sentAt is when the client learned that (its upload
    // was confirmed), a UTC time value, and 0 for a version that is not its
    // own. A later server version that cannot be told to be newer than it
    // does not replace the local file (see the sync worker). Saved with the
    // version stamp it was set for: a row that another version replaced no
    // longer claims it.
    bool sentHere() const { return m_sentAt != 0; }
    Poco::Int64 sentAt() const { return m_sentAt; }
    void setSentAt(Poco::Int64 confirmed) { m_sentAt = confirmed; }
    // When the client placed this version, downloaded, in the local file, by
    // its clock of file times, in nanoseconds since 1970-01-01 UTC. A later
    // write tells by its change time (which no program can set) how long
    // after the placement it landed, and by its date whether it was dated
    // before it. NO_LOCAL_TIME when the client did not place the version (it
    // sent it, found it in place, or the row is older than this).
    Poco::Int64 placedAt() const { return m_placedAt; }
    void setPlacedAt(Poco::Int64 placedNs) { m_placedAt = placedNs; }
    virtual std::string getFileID() { return rare().fileID.str(); }
    virtual void setFileID(const std::string& fileID) { setRare(&RareTexts::fileID, fileID); }

    // Row form: the server-side fields ("FSTYPE" ... "FSFRIENDLY") and the base
    // record's "BDR_" fields; the local side and the content checks are not in it.
    Data::VariantRow saveFSRecord();
    // A missing or mistyped server-side field throws BadVariantRequest.
    void loadFSRecord(Data::VariantRow& row);

    void setIsDeleted(bool isDeleted) { deleted = isDeleted ? 1 : 0; }

    // Set by the scan when a local item took the place of a synced item of
    // the other kind (a folder where a file was, or a file where a folder
    // was): the server's item goes before this one is sent. Not saved.
    bool replacesOtherKind() const { return m_replacesOtherKind; }
    void setReplacesOtherKind(bool replaces) { m_replacesOtherKind = replaces; }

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
    friend class ObjectRowReader;

    // A million loaded records must fit in a few hundred megabytes: the folder
    // part of the paths and the texts that many records repeat are shared
    // (Data::SharedText), and the records of a folder loaded together share
    // one set of them; a full path that is its parent, "/" and the name is not
    // kept but derived; the content checks are kept as numbers where they are
    // numbers (Data::CompactText); the texts that most records leave empty or
    // derive take room only in the records that have them. Both sets are
    // shared by a record's copies until one of them changes its own.
    struct SharedTexts : boost::intrusive_ref_counter<SharedTexts, boost::thread_safe_counter>
    {
        Data::SharedText parent;
        Data::SharedText localParent;
        Data::SharedText attribs;
        Data::SharedText flags;
        Data::SharedText friendlyName;
        Data::SharedText syncFolderPath;
    };
    struct RareTexts : boost::intrusive_ref_counter<RareTexts, boost::thread_safe_counter>
    {
        Data::CompactText fullPath;      // when not derived
        Data::CompactText localFullPath; // when not derived
        Data::CompactText fileID;        // a folder's inode under the new rename logic
    };

    enum Derived : std::uint8_t
    {
        DERIVED_FULL_PATH = 1,       // getFullPath() is getParent() + "/" + getName()
        DERIVED_LOCAL_FULL_PATH = 2, // getLocalFullPath() is getLocalParent() + "/" + getName()
    };

    const SharedTexts& texts() const { return m_texts ? *m_texts : noTexts(); }
    static const SharedTexts& noTexts();
    // The record's own set, copied first when other records share it.
    SharedTexts& ownTexts();
    const RareTexts& rare() const { return m_rare ? *m_rare : noRare(); }
    static const RareTexts& noRare();
    void setRare(Data::CompactText RareTexts::*field, std::string_view text);
    // Store a full path: derived when it is the joined one, else as given.
    void storeFullPath(std::string_view fullPath);
    void storeLocalFullPath(std::string_view localFullPath);
    void storePath(std::string_view path, const Data::SharedText& parent, std::uint8_t derived,
        Data::CompactText RareTexts::*field);

    int m_type = -1; // 1 file, 0 folder, -1 unset
    std::uint8_t m_derived = 0;
    bool m_replacesOtherKind = false;
    std::string m_name;
    boost::intrusive_ptr<SharedTexts> m_texts; // empty: every text empty
    boost::intrusive_ptr<RareTexts> m_rare;    // empty: every text empty
    Poco::Int64 m_size = 0;
    Poco::Int64 m_modified = 0; // 100-ns ticks since 1582-10-15 UTC
    Poco::Int64 m_localModNs = NO_LOCAL_TIME;
    Poco::Int64 m_sentAt = 0;
    Poco::Int64 m_placedAt = NO_LOCAL_TIME;
    Data::CompactText m_fileCRC;
    Data::CompactText m_fileModTime;
};

typedef boost::shared_ptr<FSSyncRecord> FSSyncRecordPtr;

} // namespace Sync
} // namespace Varmel

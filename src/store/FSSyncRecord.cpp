/*
 * Stores the texts of a synced item in little memory and converts its server side to and from a
 * byte row. Setters place texts in one of two reference-counted sets, which copies of a record
 * share until one of them writes. A full path equal to parent, "/" and name is reduced to a bit in
 * m_derived, and the getters join it again. That comparison uses the current name and parent, so
 * these must be in place before a path is stored, and the path must be read before they change.
 * Loading from bytes works on a copy that replaces the record only when complete.
 */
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
    , m_size(size)
    , m_modified(modified)
    , m_fileCRC(fileCRC)
    , m_fileModTime(fileModTime)
{
    // This makes the record's set on first use. The reference stays valid through the constructor
    // because no other record shares the set yet, so nothing below replaces it.
    SharedTexts& shared = ownTexts();
    shared.parent = Data::SharedText(parent);
    shared.localParent = Data::SharedText(localParent);
    shared.attribs = Data::SharedText(attribs);
    shared.flags = Data::SharedText(flags);
    shared.friendlyName = Data::SharedText(friendlyName);
    shared.syncFolderPath = Data::SharedText(syncFolderPath);
    // Must follow the assignments of both parents. With parent "docs" and name "a.txt", the path
    // "docs/a.txt" needs only a bit; were the parent still empty, the comparison would be with
    // "/a.txt" and the whole text would be kept.
    storeFullPath(fullPath);
    storeLocalFullPath(localFullPath);
    setFileID(fileID);
}

FSSyncRecord::~FSSyncRecord() = default;

namespace {

// The object behind holder as holder's own: made when there is none, copied
// when others share it.
template <typename Texts>
Texts& own(boost::intrusive_ptr<Texts>& holder)
{
    // A count above 1 means that a copy of the record uses the same object, and writing to it
    // would change that record as well. The new object starts with its own count, and reset()
    // gives up this record's share of the old one.
    if (!holder)
        holder.reset(new Texts);
    else if (holder->use_count() > 1)
        holder.reset(new Texts(*holder));
    return *holder;
}

// Never destroyed: records held by static objects may be read after main.
template <typename Texts>
const Texts& none()
{
    static const Texts* const empty = new Texts;
    return *empty;
}

bool isJoined(std::string_view path, const std::string& parent, const std::string& name)
{
    // The length test comes first because it keeps the index and the offset after it within path.
    // For parent "a/b" and name "c" only a text of length 5 can match. Comparing piece by piece
    // avoids building the joined string.
    return path.size() == parent.size() + 1 + name.size() && path.compare(0, parent.size(), parent) == 0 &&
           path[parent.size()] == '/' && path.compare(parent.size() + 1, name.size(), name) == 0;
}

std::string joined(const std::string& parent, const std::string& name)
{
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path.append(parent).append(1, '/').append(name);
    return path;
}

} // namespace

const FSSyncRecord::SharedTexts& FSSyncRecord::noTexts()
{
    return none<SharedTexts>();
}

const FSSyncRecord::RareTexts& FSSyncRecord::noRare()
{
    return none<RareTexts>();
}

FSSyncRecord::SharedTexts& FSSyncRecord::ownTexts()
{
    return own(m_texts);
}

void FSSyncRecord::setRare(Data::CompactText RareTexts::*field, std::string_view text)
{
    // Clearing a field that is already empty must not create a set or split a shared one. Each
    // derived path passes through here with an empty text, so without this test nearly every
    // record would own a set.
    if (text.empty() && (rare().*field).empty())
        return;
    own(m_rare).*field = Data::CompactText(text);
}

void FSSyncRecord::storePath(std::string_view path, const Data::SharedText& parent, std::uint8_t derived,
    Data::CompactText RareTexts::*field)
{
    if (isJoined(path, parent.str(), m_name))
    {
        // From here on the getter ignores the stored text, so the old one can be dropped.
        m_derived |= derived;
        setRare(field, std::string_view());
    }
    else
    {
        // The text is stored before the bit is cleared. If the allocation throws, a path that was
        // derived is still derived, where the other order would leave the getter with an empty
        // text.
        setRare(field, path);
        m_derived &= static_cast<std::uint8_t>(~derived);
    }
}

void FSSyncRecord::storeFullPath(std::string_view fullPath)
{
    storePath(fullPath, texts().parent, DERIVED_FULL_PATH, &RareTexts::fullPath);
}

void FSSyncRecord::storeLocalFullPath(std::string_view localFullPath)
{
    storePath(localFullPath, texts().localParent, DERIVED_LOCAL_FULL_PATH, &RareTexts::localFullPath);
}

std::string FSSyncRecord::getFullPath()
{
    return m_derived & DERIVED_FULL_PATH ? joined(texts().parent.str(), m_name) : rare().fullPath.str();
}

std::string FSSyncRecord::getLocalFullPath()
{
    return m_derived & DERIVED_LOCAL_FULL_PATH ? joined(texts().localParent.str(), m_name) : rare().localFullPath.str();
}

// A change of the name or of a parent leaves the full paths as they were: a
// derived one is stored again against the new parts.
void FSSyncRecord::setName(const std::string& name)
{
    // Both paths are read while m_name is still the old name. With parent "docs", renaming "a" to
    // "b" keeps "docs/a", now as stored text because it no longer matches "docs/b". A caller that
    // means to move the item has to set the paths as well.
    const std::string fullPath = getFullPath();
    const std::string localFullPath = getLocalFullPath();
    m_name = name;
    storeFullPath(fullPath);
    storeLocalFullPath(localFullPath);
}

void FSSyncRecord::setParent(const std::string& parent)
{
    // Only the server path is built from this parent, so the local path needs no rescue here.
    const std::string fullPath = getFullPath();
    ownTexts().parent = Data::SharedText(parent);
    storeFullPath(fullPath);
}

void FSSyncRecord::setLocalParent(const std::string& localParent)
{
    const std::string localFullPath = getLocalFullPath();
    ownTexts().localParent = Data::SharedText(localParent);
    storeLocalFullPath(localFullPath);
}

Data::VariantRow FSSyncRecord::saveFSRecord()
{
    Data::VariantRow row;
    row["FSTYPE"] = Data::VariantField(m_type);
    row["FSNAME"] = Data::VariantField(m_name);
    row["FSPARENT"] = Data::VariantField(getParent());
    // Written out in full even when the record only derives it, so a reader of the row does not
    // depend on m_derived.
    row["FSFULLPATH"] = Data::VariantField(getFullPath());
    row["FSSIZE"] = Data::VariantField(static_cast<long>(m_size));
    row["FSMODIFIED"] = Data::VariantField(static_cast<long>(m_modified));
    row["FSATTRIBS"] = Data::VariantField(getAttribs());
    row["FSFLAGS"] = Data::VariantField(getFlags());
    row["FSFRIENDLY"] = Data::VariantField(getFriendlyName());
    saveBase(row);
    return row;
}

void FSSyncRecord::loadFSRecord(Data::VariantRow& row)
{
    loadBase(row);
    m_type = rowField(row, "FSTYPE").getInt();
    setName(rowField(row, "FSNAME").getString());
    setParent(rowField(row, "FSPARENT").getString());
    // Comes after the name and the parent, whose setters keep the old path alive; this call then
    // replaces it and compares it with the new parts. A throw at any field leaves the earlier ones
    // already changed, which is why fromRawData does not call this on the record itself.
    setFullPath(rowField(row, "FSFULLPATH").getString());
    m_size = rowField(row, "FSSIZE").getInt64();
    m_modified = rowField(row, "FSMODIFIED").getInt64();
    setAttribs(rowField(row, "FSATTRIBS").getString());
    setFlags(rowField(row, "FSFLAGS").getString());
    setFriendlyName(rowField(row, "FSFRIENDLY").getString());
}

boost::shared_ptr<Data::RawData> FSSyncRecord::toRawData()
{
    Data::VariantRow row = saveFSRecord();
    // The buffer is sized from the same row that is then written into it, so the row must not
    // change between the two steps.
    boost::shared_ptr<Data::RawData> data(new Data::RawData(static_cast<unsigned long>(row.getSize())));
    row.write(data);
    return data;
}

void FSSyncRecord::fromRawData(boost::shared_ptr<Data::RawData>& data)
{
    Data::VariantRow row;
    // A null buffer and bytes that do not parse as a row end in the same exception, before any
    // field is touched.
    if (!data || !row.read(data))
        throw Data::BadVariantRequest("not a record's byte form");
    // Load into a copy first so that a row missing a field leaves this record unchanged.
    FSSyncRecord loaded(*this);
    // The copy shares its text sets with this record until a setter writes, and own() then splits
    // them, so a load that fails halfway cannot reach this record's texts. The local paths and
    // content checks, which the row lacks, carry over through the copy.
    loaded.loadFSRecord(row);
    *this = loaded;
}

} // namespace Sync
} // namespace Varmel

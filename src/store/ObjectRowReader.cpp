#include "store/ObjectRowReader.h"

#include <boost/make_shared.hpp>
#include <Poco/UUID.h>

#include "database/wxSQLite3ResultSet.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const kColumnNames[] = {
    "OBJID", "TYPE", "NAME", "PARENT", "FULLPATH", "SIZE", "MODIFIED", "ATTRIBS", "FLAGS", "FRIENDLY",
    "UPDATEDVERSION", "UPDATEDPEER", "CREATEDVERSION", "CREATEDPEER", "ISDELETED", "SYNCFOLDER", "LOCALPARENT",
    "LOCALFULLPATH", "FILECRC", "FILEMOD", "FILEID"};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The identifier of a row. A load of a large folder parses one per row, so
// the canonical 36-character form is decoded here directly; anything else
// goes to Poco's parser, which refuses a text that is no UUID.
Poco::UUID uuidOf(const char* text, std::size_t size)
{
    if (size == 36)
    {
        char bytes[16];
        int n = 0;
        std::size_t i = 0;
        while (i < 36)
        {
            if (i == 8 || i == 13 || i == 18 || i == 23)
            {
                if (text[i] != '-')
                    break;
                ++i;
                continue;
            }
            const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
            if (high < 0 || low < 0)
                break;
            bytes[n++] = static_cast<char>(high << 4 | low);
            i += 2;
        }
        if (i == 36)
        {
            Poco::UUID id;
            id.copyFrom(bytes);
            return id;
        }
    }
    return Poco::UUID(size > 0 ? std::string(text, size) : std::string());
}

} // namespace

ObjectRowReader::ObjectRowReader(wxSQLite3ResultSet& rs) : m_rs(rs)
{
    static_assert(sizeof(kColumnNames) / sizeof(kColumnNames[0]) == COLUMN_COUNT, "one name per column");
    for (int i = 0; i < COLUMN_COUNT; ++i)
        m_index[i] = m_rs.FindColumnIndex(kColumnNames[i]);
}

std::string ObjectRowReader::text(Column column) const
{
    // A copy costs less than the result set's view of the bytes, which asks
    // the engine one more time (under its lock) whether the value is NULL.
    return m_rs.GetStdString(m_index[column]);
}

const Data::SharedText& ObjectRowReader::shared(Column column) const
{
    // The rows of one folder often follow each other: the column's last text
    // is tried first, then the texts this reader has met, then the pool.
    const std::string value = text(column);
    Data::SharedText& last = m_last[column];
    if (last.str() == value)
        return last;
    auto seen = m_seen.find(std::string_view(value));
    if (seen == m_seen.end())
    {
        Data::SharedText pooled(value);
        const std::string_view key(pooled.str());
        seen = m_seen.emplace(key, std::move(pooled)).first;
    }
    last = seen->second;
    return last;
}

boost::shared_ptr<FSSyncRecord> ObjectRowReader::read() const
{
    boost::shared_ptr<FSSyncRecord> r = boost::make_shared<FSSyncRecord>();
    // The identifier is parsed in place, without a string of its own.
    int idSize = 0;
    const unsigned char* idText = m_rs.GetBlob(m_index[OBJID], idSize);
    r->id = uuidOf(reinterpret_cast<const char*>(idText), static_cast<std::size_t>(idSize));
    r->updateVersion = m_rs.GetInt64(m_index[UPDATEDVERSION], 0);
    r->updatePeer = text(UPDATEDPEER);
    r->createVersion = m_rs.GetInt64(m_index[CREATEDVERSION], 0);
    r->createPeer = text(CREATEDPEER);
    r->deleted = m_rs.GetInt(m_index[ISDELETED], 0) != 0 ? 1 : 0;
    r->m_type = m_rs.GetInt(m_index[TYPE], 0);
    r->m_name = text(NAME);
    r->m_parent = shared(PARENT);
    r->m_localParent = shared(LOCALPARENT);
    r->storeFullPath(text(FULLPATH));
    r->storeLocalFullPath(text(LOCALFULLPATH));
    r->m_size = m_rs.GetInt64(m_index[SIZE], 0);
    r->m_modified = m_rs.GetInt64(m_index[MODIFIED], 0);
    r->m_attribs = shared(ATTRIBS);
    r->m_flags = shared(FLAGS);
    r->m_friendlyName = shared(FRIENDLY);
    r->m_syncFolderPath = shared(SYNCFOLDER);
    r->m_fileCRC = Data::CompactText(text(FILECRC));
    r->m_fileModTime = Data::CompactText(text(FILEMOD));
    r->m_fileID = Data::CompactText(text(FILEID));
    return r;
}

} // namespace Sync
} // namespace Varmel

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

boost::shared_ptr<FSSyncRecord> ObjectRowReader::read() const
{
    // Each text moves from the result set into the record: a load of a large
    // folder copies every value once, not twice.
    boost::shared_ptr<FSSyncRecord> r = boost::make_shared<FSSyncRecord>();
    // The identifier is parsed in place, without a string of its own.
    int idSize = 0;
    const unsigned char* idText = m_rs.GetBlob(m_index[OBJID], idSize);
    r->id = uuidOf(reinterpret_cast<const char*>(idText), static_cast<std::size_t>(idSize));
    r->updateVersion = m_rs.GetInt64(m_index[UPDATEDVERSION], 0);
    r->updatePeer = m_rs.GetStdString(m_index[UPDATEDPEER]);
    r->createVersion = m_rs.GetInt64(m_index[CREATEDVERSION], 0);
    r->createPeer = m_rs.GetStdString(m_index[CREATEDPEER]);
    r->deleted = m_rs.GetInt(m_index[ISDELETED], 0) != 0 ? 1 : 0;
    r->setType(m_rs.GetInt(m_index[TYPE], 0));
    r->getName() = m_rs.GetStdString(m_index[NAME]);
    r->getParent() = m_rs.GetStdString(m_index[PARENT]);
    r->getFullPath() = m_rs.GetStdString(m_index[FULLPATH]);
    r->setSize(m_rs.GetInt64(m_index[SIZE], 0));
    r->setModified(m_rs.GetInt64(m_index[MODIFIED], 0));
    r->getAttribs() = m_rs.GetStdString(m_index[ATTRIBS]);
    r->getFlags() = m_rs.GetStdString(m_index[FLAGS]);
    r->getFriendlyName() = m_rs.GetStdString(m_index[FRIENDLY]);
    r->getSyncFolderPath() = m_rs.GetStdString(m_index[SYNCFOLDER]);
    r->getLocalParent() = m_rs.GetStdString(m_index[LOCALPARENT]);
    r->getLocalFullPath() = m_rs.GetStdString(m_index[LOCALFULLPATH]);
    r->getFileCRC() = m_rs.GetStdString(m_index[FILECRC]);
    r->getFileModTime() = m_rs.GetStdString(m_index[FILEMOD]);
    r->getFileID() = m_rs.GetStdString(m_index[FILEID]);
    return r;
}

} // namespace Sync
} // namespace Varmel

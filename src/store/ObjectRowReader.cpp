#include "store/ObjectRowReader.h"

#include <Poco/UUID.h>

#include "core/DataSyncRecord.h"
#include "database/wxSQLite3ResultSet.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const kColumnNames[] = {
    "OBJID", "TYPE", "NAME", "PARENT", "FULLPATH", "SIZE", "MODIFIED", "ATTRIBS", "FLAGS", "FRIENDLY",
    "UPDATEDVERSION", "UPDATEDPEER", "CREATEDVERSION", "CREATEDPEER", "ISDELETED", "SYNCFOLDER", "LOCALPARENT",
    "LOCALFULLPATH", "FILECRC", "FILEMOD", "FILEID"};

} // namespace

ObjectRowReader::ObjectRowReader(wxSQLite3ResultSet& rs) : m_rs(rs)
{
    static_assert(sizeof(kColumnNames) / sizeof(kColumnNames[0]) == COLUMN_COUNT, "one name per column");
    for (int i = 0; i < COLUMN_COUNT; ++i)
        m_index[i] = m_rs.FindColumnIndex(kColumnNames[i]);
}

boost::shared_ptr<FSSyncRecord> ObjectRowReader::read() const
{
    const DataSync::DataSyncRecord base(
        Poco::UUID(m_rs.GetStdString(m_index[OBJID])), m_rs.GetInt64(m_index[UPDATEDVERSION], 0),
        m_rs.GetStdString(m_index[UPDATEDPEER]), m_rs.GetInt64(m_index[CREATEDVERSION], 0),
        m_rs.GetStdString(m_index[CREATEDPEER]), m_rs.GetInt(m_index[ISDELETED], 0) != 0 ? 1 : 0, 0, std::string());
    return boost::shared_ptr<FSSyncRecord>(new FSSyncRecord(
        base, m_rs.GetInt(m_index[TYPE], 0), m_rs.GetStdString(m_index[NAME]), m_rs.GetStdString(m_index[PARENT]),
        m_rs.GetStdString(m_index[FULLPATH]), m_rs.GetInt64(m_index[SIZE], 0), m_rs.GetInt64(m_index[MODIFIED], 0),
        m_rs.GetStdString(m_index[ATTRIBS]), m_rs.GetStdString(m_index[FLAGS]), m_rs.GetStdString(m_index[FRIENDLY]),
        m_rs.GetStdString(m_index[SYNCFOLDER]), m_rs.GetStdString(m_index[LOCALPARENT]),
        m_rs.GetStdString(m_index[LOCALFULLPATH]), m_rs.GetStdString(m_index[FILECRC]),
        m_rs.GetStdString(m_index[FILEMOD]), m_rs.GetStdString(m_index[FILEID])));
}

} // namespace Sync
} // namespace Varmel

#include "store/ObjectRowWriter.h"

#include <Poco/UUID.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

ObjectRowWriter::ObjectRowWriter(wxSQLite3Database& db) : m_db(db)
{
}

ObjectRowWriter::~ObjectRowWriter() = default;

bool ObjectRowWriter::exists(const Poco::UUID& id)
{
    wxSQLite3StatementBuffer sql;
    wxSQLite3ResultSet rs = m_db.ExecuteQuery(sql.Format("select * FROM OBJECT where OBJID = '%q'", id.toString().c_str()));
    const bool found = rs.NextRow();
    rs.Finalize();
    return found;
}

int ObjectRowWriter::insert(FSSyncRecord& r, const std::string& fileId)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("insert into OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "
               "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, "
               "LOCALFULLPATH, FILECRC, FILEMOD, FILEID) values ('%q', '%d', '%q', '%q', '%q', '%lld', '%lld', "
               "'%q', '%q', '%q', '%lld', '%q', '%lld', '%q', '%d', '%q', '%q', '%q', '%q', '%q', '%q');",
               r.id.toString().c_str(), r.getType(), r.getName().c_str(), r.getParent().c_str(),
               r.getFullPath().c_str(), static_cast<long long>(r.getSize()), static_cast<long long>(r.getModified()),
               r.getAttribs().c_str(), r.getFlags().c_str(), r.getFriendlyName().c_str(),
               static_cast<long long>(r.updateVersion), r.updatePeer.c_str(), static_cast<long long>(r.createVersion),
               r.createPeer.c_str(), r.deleted == 1 ? 1 : 0, r.getSyncFolderPath().c_str(),
               r.getLocalParent().c_str(), r.getLocalFullPath().c_str(), r.getFileCRC().c_str(),
               r.getFileModTime().c_str(), fileId.c_str());
    return m_db.ExecuteUpdate(sql);
}

int ObjectRowWriter::update(FSSyncRecord& r, const std::string& fileId)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("update OBJECT set TYPE='%d', NAME='%q', PARENT='%q', FULLPATH='%q', SIZE='%lld', MODIFIED='%lld', "
               "ATTRIBS='%q', FLAGS='%q', FRIENDLY='%q', UPDATEDVERSION='%lld', UPDATEDPEER='%q', "
               "CREATEDVERSION='%lld', CREATEDPEER='%q', ISDELETED='%d', SYNCFOLDER='%q', LOCALPARENT='%q', "
               "LOCALFULLPATH='%q', FILECRC='%q', FILEMOD='%q', FILEID='%q' WHERE OBJID = '%q';",
               r.getType(), r.getName().c_str(), r.getParent().c_str(), r.getFullPath().c_str(),
               static_cast<long long>(r.getSize()), static_cast<long long>(r.getModified()), r.getAttribs().c_str(),
               r.getFlags().c_str(), r.getFriendlyName().c_str(), static_cast<long long>(r.updateVersion),
               r.updatePeer.c_str(), static_cast<long long>(r.createVersion), r.createPeer.c_str(),
               r.deleted == 1 ? 1 : 0, r.getSyncFolderPath().c_str(), r.getLocalParent().c_str(),
               r.getLocalFullPath().c_str(), r.getFileCRC().c_str(), r.getFileModTime().c_str(), fileId.c_str(),
               r.id.toString().c_str());
    return m_db.ExecuteUpdate(sql);
}

int ObjectRowWriter::tombstone(FSSyncRecord& r)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("update OBJECT set TYPE='%d', NAME='%q', PARENT='%q', FULLPATH='%q', SIZE='%lld', MODIFIED='%lld', "
               "ATTRIBS='%q', FLAGS='%q', FRIENDLY='%q', UPDATEDVERSION='%lld', UPDATEDPEER='%q', "
               "CREATEDVERSION='%lld', CREATEDPEER='%q', ISDELETED='%d', SYNCFOLDER='%q', LOCALPARENT='%q', "
               "LOCALFULLPATH='%q', FILECRC='%q', FILEMOD='%q' WHERE OBJID = '%q';",
               r.getType(), r.getName().c_str(), r.getParent().c_str(), r.getFullPath().c_str(),
               static_cast<long long>(r.getSize()), static_cast<long long>(r.getModified()), r.getAttribs().c_str(),
               r.getFlags().c_str(), r.getFriendlyName().c_str(), static_cast<long long>(r.updateVersion),
               r.updatePeer.c_str(), static_cast<long long>(r.createVersion), r.createPeer.c_str(),
               r.deleted == 1 ? 1 : 0, r.getSyncFolderPath().c_str(), r.getLocalParent().c_str(),
               r.getLocalFullPath().c_str(), r.getFileCRC().c_str(), r.getFileModTime().c_str(),
               r.id.toString().c_str());
    return m_db.ExecuteUpdate(sql);
}

} // namespace Sync
} // namespace Varmel

/*
 * Writes sync records to the OBJECT table and tells whether an identifier already has a row. Each
 * statement is prepared at its first use and kept for later calls. Writing binds the record's
 * values to the numbered parameters and returns the count of changed rows. Because bindings
 * outlast an execution, every parameter a statement uses must be bound again for each record, even
 * when its value is NULL. The statements are shared state, so one writer must not serve two
 * threads at once.
 */
#include "store/ObjectRowWriter.h"

#include <Poco/UUID.h>

#include "database/wxSQLite3Database.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

// Parameter 1 is OBJID; 2 to 25 are the other columns in table order, so the
// three writing statements share one binding. A tombstone keeps its file id
// and the local file's exact time (its new version stamp no longer matches
// the version kept in SENTVERSION).
const char* const kInsert =
    "insert into OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "
    "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, LOCALFULLPATH, "
    "FILECRC, FILEMOD, FILEID, FILEMODNS, SENTVERSION, SENTAT, PLACEDAT) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25);";
const char* const kUpdate =
    "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, FLAGS=?9, "
    "FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, CREATEDPEER=?14, ISDELETED=?15, "
    "SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, FILECRC=?19, FILEMOD=?20, FILEID=?21, FILEMODNS=?22, "
    "SENTVERSION=?23, SENTAT=?24, PLACEDAT=?25 WHERE OBJID = ?1;";
// Stops at ?20, so bindRow alone fills it. The columns missing from the list, FILEID to PLACEDAT,
// keep what the row already holds.
const char* const kTombstone =
    "update OBJECT set TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, FLAGS=?9, "
    "FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, CREATEDPEER=?14, ISDELETED=?15, "
    "SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, FILECRC=?19, FILEMOD=?20 WHERE OBJID = ?1;";
const char* const kExists = "select OBJID FROM OBJECT where OBJID = ?1;";

// Binds 1 to 20, the parameters that all three writing statements have. A number above 20 does not
// belong here, because the tombstone statement has no such parameter and binding it would fail.
void bindRow(wxSQLite3Statement& s, FSSyncRecord& r)
{
    s.Bind(1, r.id.toString());
    s.Bind(2, r.getType());
    s.Bind(3, r.getName());
    s.Bind(4, r.getParent());
    s.Bind(5, r.getFullPath());
    s.Bind(6, static_cast<long long>(r.getSize()));
    s.Bind(7, static_cast<long long>(r.getModified()));
    s.Bind(8, r.getAttribs());
    s.Bind(9, r.getFlags());
    s.Bind(10, r.getFriendlyName());
    s.Bind(11, static_cast<long long>(r.updateVersion));
    s.Bind(12, r.updatePeer);
    s.Bind(13, static_cast<long long>(r.createVersion));
    s.Bind(14, r.createPeer);
    // Only 1 marks a tombstone; any other value is stored live.
    s.Bind(15, r.deleted == 1 ? 1 : 0);
    s.Bind(16, r.getSyncFolderPath());
    s.Bind(17, r.getLocalParent());
    s.Bind(18, r.getLocalFullPath());
    s.Bind(19, r.getFileCRC());
    s.Bind(20, r.getFileModTime());
}

// Unknown is stored as NULL; so is a version that is not the client's own.
void bindLocalModNs(wxSQLite3Statement& s, FSSyncRecord& r)
{
    // NULL is bound explicitly: a skipped parameter would still carry the value of the record
    // written before.
    if (r.getLocalModNs() == FSSyncRecord::NO_LOCAL_TIME)
        s.BindNull(22);
    else
        s.Bind(22, static_cast<long long>(r.getLocalModNs()));
    // Version and time are stored as a pair or not at all. The version equals UPDATEDVERSION in
    // the same row, which is what ObjectRowReader::read checks before it takes the time.
    if (r.sentHere())
    {
        s.Bind(23, static_cast<long long>(r.updateVersion));
        s.Bind(24, static_cast<long long>(r.sentAt()));
    }
    else
    {
        s.BindNull(23);
        s.BindNull(24);
    }
    if (r.placedAt() == FSSyncRecord::NO_LOCAL_TIME)
        s.BindNull(25);
    else
        s.Bind(25, static_cast<long long>(r.placedAt()));
}

} // namespace

ObjectRowWriter::ObjectRowWriter(wxSQLite3Database& db) : m_db(db)
{
}

ObjectRowWriter::~ObjectRowWriter() = default;

// The SQL text matters only in the first call for a given Prepared; later calls return the kept
// statement whatever text they pass. If preparing throws, ready stays false and the next call
// tries again.
wxSQLite3Statement& ObjectRowWriter::prepare(Prepared& prepared, const char* sql)
{
    if (!prepared.ready)
    {
        prepared.statement = m_db.PrepareStatement(sql);
        prepared.ready = true;
    }
    return prepared.statement;
}

bool ObjectRowWriter::exists(const Poco::UUID& id)
{
    wxSQLite3Statement& s = prepare(m_exists, kExists);
    // SQLite refuses to bind to a statement that is still being stepped, as it could be if an
    // earlier call ended by an exception.
    s.Reset();
    s.Bind(1, id.toString());
    wxSQLite3ResultSet rs = s.ExecuteQuery();
    const bool found = rs.NextRow();
    // Ends the read, so that the kept statement does not hold the table's read lock between calls.
    // The answer has to be taken from the result set before this.
    s.Reset();
    return found;
}

int ObjectRowWriter::insert(FSSyncRecord& record, const std::string& fileId)
{
    wxSQLite3Statement& s = prepare(m_insert, kInsert);
    bindRow(s, record);
    s.Bind(21, fileId);
    bindLocalModNs(s, record);
    // ExecuteUpdate resets the statement itself, so the next call can bind without a Reset.
    return s.ExecuteUpdate();
}

// Returns 0 when no row has the record's identifier; it does not insert one.
int ObjectRowWriter::update(FSSyncRecord& record, const std::string& fileId)
{
    wxSQLite3Statement& s = prepare(m_update, kUpdate);
    bindRow(s, record);
    s.Bind(21, fileId);
    bindLocalModNs(s, record);
    return s.ExecuteUpdate();
}

// Does not mark the record as deleted: ISDELETED comes from the record like the other columns, so
// the caller must have set deleted to 1 before.
int ObjectRowWriter::tombstone(FSSyncRecord& record)
{
    wxSQLite3Statement& s = prepare(m_tombstone, kTombstone);
    bindRow(s, record);
    return s.ExecuteUpdate();
}

} // namespace Sync
} // namespace Varmel

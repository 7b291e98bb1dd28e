// OBJECT rows of the sync database: single-row writes and the lookups.
#include "store/FSSyncDB.h"

#include <Poco/Bugcheck.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSSyncDBLog.h"
#include "store/FSSyncRecord.h"
#include "store/ObjectRowReader.h"
#include "store/ObjectRowWriter.h"

namespace Varmel {
namespace Sync {

// Runs the insert and turns a wxSQLite3Exception into a logged false, so that writeDirtyRecords
// can stop and let its caller roll back. It takes no lock itself: FSSyncRecordAdd and
// saveDataStore hold the mutex before the writer is used.
bool FSSyncDB::addRow(ObjectRowWriter& writer, FSSyncRecord& record, const std::string& fileId)
{
    try
    {
        const int num = writer.insert(record, fileId);
        // An insert that ran without an exception but reports no row is not returned as false.
        // poco_assert throws an assertion exception instead, which the catch below does not take.
        poco_assert(num > 0);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in FSSyncRecordAdd " + e.GetMessage());
        return false;
    }
}

bool FSSyncDB::updateRow(ObjectRowWriter& writer, FSSyncRecord& record, const std::string& fileId)
{
    try
    {
        const int num = writer.update(record, fileId);
        poco_assert(num > 0);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in WS::WSObjectUpdate " + e.GetMessage());
        return false;
    }
}

// Unlike addRow and updateRow, this checks no row count: when the writer returns without throwing,
// the tombstone counts as written.
bool FSSyncDB::tombstoneRow(ObjectRowWriter& writer, FSSyncRecord& record)
{
    try
    {
        writer.tombstone(record);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error("Exception in WS::WSObjectDelete " + e.GetMessage());
        return false;
    }
}

// The row gets the file id passed here; the record's own getFileID() is not consulted. A null
// record or a closed connection returns false before anything is written.
bool FSSyncDB::FSSyncRecordAdd(FSSyncRecord* record, std::string fileId)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection() || !record)
        return false;
    ObjectRowWriter writer(*connection());
    return addRow(writer, *record, fileId);
}

bool FSSyncDB::FSSyncRecordUpdate(FSSyncRecord* record, std::string fileId)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection() || !record)
        return false;
    ObjectRowWriter writer(*connection());
    return updateRow(writer, *record, fileId);
}

// With flag set, the call reports success at once: no lock is taken, no row is changed, and even a
// null record or a closed connection gives true.
bool FSSyncDB::FSSyncRecordDelete(FSSyncRecord* record, bool flag)
{
    if (flag)
        return true;
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection() || !record)
        return false;
    ObjectRowWriter writer(*connection());
    return tombstoneRow(writer, *record);
}

// Removes the row itself, where FSSyncRecordDelete goes through the writer's tombstone. OBJID is
// compared with the text that Poco::UUID::toString() gives.
bool FSSyncDB::FSSyncRecordFullDelete(Poco::UUID& id)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    wxSQLite3StatementBuffer sql;
    return execLogged(sql.Format("delete from OBJECT WHERE OBJID = '%q';", id.toString().c_str()),
                      "Exception in WS::WSObjectDelete ");
}

// False has three causes that the caller cannot tell apart: no such row, no connection, or a
// failed query, of which only the last is logged.
bool FSSyncDB::doesObjectExist(const Poco::UUID& id)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    try
    {
        ObjectRowWriter writer(*connection());
        return writer.exists(id);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// The caller must hold the mutex and have checked connection(), which is used here without a test.
// An empty result can mean no row, an empty column or a logged failure. As value lives outside the
// try block, a text already read is still returned when Finalize() throws.
std::string FSSyncDB::firstText(const char* sql, const char* column, const char* prefix)
{
    std::string value;
    try
    {
        wxSQLite3ResultSet rs = connection()->ExecuteQuery(sql);
        if (rs.NextRow())
            value = rs.GetStdString(column);
        rs.Finalize();
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(prefix + e.GetMessage());
    }
    return value;
}

std::string FSSyncDB::getLocalFullPathFromUUID(Poco::UUID& id)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return std::string();
    wxSQLite3StatementBuffer sql;
    return firstText(sql.Format("select LOCALFULLPATH from OBJECT WHERE OBJID = '%q';", id.toString().c_str()),
                     "LOCALFULLPATH", "Exception in WS::WSObjectDelete ");
}

std::string FSSyncDB::getFileIDFromDB(const std::string& localFullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return std::string();
    wxSQLite3StatementBuffer sql;
    // %q doubles each single quote, so the path "Bob's/a" becomes 'Bob''s/a' and stays one SQL
    // literal. There is no ISDELETED condition, so the row of a deleted item can answer too.
    return firstText(sql.Format("select FILEID FROM OBJECT where LOCALFULLPATH = '%q'", localFullPath.c_str()),
                     "FILEID", "");
}

// Needs the mutex held and an open connection, as firstText does. A null pointer stands for no
// match as well as for a logged failure. Without an ORDER BY, SQLite does not promise which of
// several matching rows comes first.
FSSyncRecordPtr FSSyncDB::firstRecord(const char* sql)
{
    try
    {
        wxSQLite3ResultSet rs = connection()->ExecuteQuery(sql);
        FSSyncRecordPtr record;
        if (rs.NextRow())
            record = ObjectRowReader(rs).read();
        rs.Finalize();
        return record;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return FSSyncRecordPtr();
    }
}

// Adds to out without clearing it, which lets getFSAllChildren collect two queries in one list.
// Rows appended before a failure stay there when false is returned.
bool FSSyncDB::appendRecords(const char* sql, std::vector<FSSyncRecordPtr>& out)
{
    try
    {
        wxSQLite3ResultSet rs = connection()->ExecuteQuery(sql);
        ObjectRowReader reader(rs);
        while (rs.NextRow())
            out.push_back(reader.read());
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

// Rows marked ISDELETED match here and in the next two lookups, so a caller that wants live items
// has to look at the record's deleted field.
FSSyncRecordPtr FSSyncDB::getFSSyncRecord(const std::string& fullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return FSSyncRecordPtr();
    wxSQLite3StatementBuffer sql;
    return firstRecord(sql.Format("select * FROM OBJECT WHERE FULLPATH='%q';", fullPath.c_str()));
}

FSSyncRecordPtr FSSyncDB::getFSSyncRecordFromLocalFullPath(const std::string& localFullPath)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return FSSyncRecordPtr();
    wxSQLite3StatementBuffer sql;
    return firstRecord(sql.Format("select * FROM OBJECT WHERE LOCALFULLPATH='%q';", localFullPath.c_str()));
}

FSSyncRecordPtr FSSyncDB::getFSSyncRecordByID(const Poco::UUID& id)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return FSSyncRecordPtr();
    wxSQLite3StatementBuffer sql;
    return firstRecord(sql.Format("select * FROM OBJECT WHERE OBJID='%q';", id.toString().c_str()));
}

// Finds direct children only, by equality on LOCALPARENT: for "a" it finds "a/b" but not "a/b/c",
// whose parent is "a/b". Nothing is added when there is no connection.
void FSSyncDB::getFSChildren(const std::string& localParent, std::vector<FSSyncRecordPtr>& out)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return;
    wxSQLite3StatementBuffer sql;
    appendRecords(sql.Format("select * FROM OBJECT WHERE ISDELETED='0' AND LOCALPARENT='%q';", localParent.c_str()),
                  out);
}

// Appends the item itself first and then everything below it. The item needs its own query because
// "a" sorts before "a/" and so lies outside the range of the second one.
void FSSyncDB::getFSAllChildren(const std::string& localPath, std::vector<FSSyncRecordPtr>& out)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return;
    wxSQLite3StatementBuffer sql;
    appendRecords(sql.Format("select * FROM OBJECT WHERE ISDELETED ='0' AND LOCALFULLPATH = '%q';", localPath.c_str()),
                  out);
    // Every text that begins with "<path>/" sorts, byte for byte, at or after
    // that prefix and before "<path>0" ('0' follows '/'), so the range is the
    // prefix match without any character acting as a wildcard.
    const std::string low = localPath + "/";
    const std::string high = localPath + "0";
    // For "a" the range runs from "a/" up to but not including "a0": "a/b" and "a/b/c" are inside,
    // while "a.txt" sorts before it and "ab" after it. The statement buffer can be formatted again
    // because the first query has finished with its text.
    appendRecords(sql.Format("select * FROM OBJECT WHERE ISDELETED ='0' AND LOCALFULLPATH >= '%q' AND "
                             "LOCALFULLPATH < '%q';",
                             low.c_str(), high.c_str()),
                  out);
}

} // namespace Sync
} // namespace Varmel

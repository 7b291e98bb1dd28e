// The activity log of the sync database: entries are added and trimmed,
// listed, counted and deleted.
#include "store/FSSyncDB.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>
#include <tinyxml.h>

#include "core/Util.h"
#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3Statement.h"
#include "database/wxSQLite3StatementBuffer.h"
#include "store/FSActivity.h"
#include "store/FSSyncDBLog.h"
#include "store/ScopedTransaction.h"

namespace Varmel {
namespace Sync {

namespace {

// Entries above this many of the trimmed kinds are trimmed by kTrimBatch.
const int kTrimLimit = 2000;

// Conflicts, failures and ignored local items stay until their condition is
// over; only the other kinds are bounded.
const char* const kCountBounded =
    "select COUNT(*) FROM ACTIVITY WHERE (TYPE != '3' AND TYPE != '5' AND TYPE != '6' AND TYPE != '7');";

// True also when the question itself fails.
bool tableExists(wxSQLite3Database& db, const char* table)
{
    // Without a catch here, an exception would leave activityFailed, which itself runs inside a
    // catch block of the add methods. Answering true makes it log the first error instead of
    // dropping it.
    try
    {
        return db.TableExists(table, "");
    }
    catch (const wxSQLite3Exception&)
    {
        return true;
    }
}

// Must name the same kinds as kCountBounded and the two statements in trimActivities. The cached
// count grows by this test, so a difference would make it drift away from what the table holds.
bool isBounded(int type)
{
    return type != 3 && type != 5 && type != 6 && type != 7;
}

// Answer for no connection or a failed statement. It has no meta element, while an empty log
// answers with a total of 0, so a reader can tell the two apart.
const char* const kEmptyActivities = "<activities></activities>";

// Year first and fixed width, so comparing two of these strings as text also orders them by time.
// The ORDER BY, BETWEEN and trim comparisons on DATE depend on that. The format stops at whole
// seconds, so entries added within one second get equal dates.
std::string sortableUTC(const Poco::DateTime& when)
{
    return Poco::DateTimeFormatter::format(when, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// Reads the columns by name, so the query must select all seven of them; the callers use "select
// *". The second argument of GetInt makes a NULL number read as 0.
FSActivityPtr entryFromRow(wxSQLite3ResultSet& rs)
{
    return FSActivityPtr(new FSActivity(rs.GetInt("ITEMID", 0), static_cast<FSActivity::Level>(rs.GetInt("LEVEL", 0)),
                                        static_cast<FSActivity::Type>(rs.GetInt("TYPE", 0)),
                                        rs.GetStdString("MESSAGE"), rs.GetStdString("FULLPATH"),
                                        rs.GetStdString("DATE"), rs.GetStdString("FRIENDLY")));
}

// Messages, paths and names can hold characters such as & or <, which would break the XML that
// activityXML builds by joining strings.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    TiXmlBase::EncodeString(text, &out);
    return out;
}

// Both error kinds share one word, and a type without a case of its own, even an unknown number,
// is shown as "Download".
const char* typeText(int type)
{
    switch (type)
    {
    case FSActivity::TypeUpload: return "Upload";
    case FSActivity::TypeConflict: return "Conflict";
    case FSActivity::TypeLocalDelete: return "Delete";
    case FSActivity::TypeSyncError:
    case FSActivity::TypeUploadError: return "Error";
    default: return "Download";
    }
}

// Maps the negative codes to fixed groups of types: -2 takes 3, 5 and 6, -4 takes 7 to 10, -3
// takes everything but 7 to 10, and -1 is -3 without the types of -2. Any other code gives
// nullptr, which tells activityCollectionGet to treat it as a single type.
const char* selectionQuery(int code)
{
    switch (code)
    {
    case -1:
        return "select * from ACTIVITY WHERE (TYPE != '3' AND TYPE != '5' AND TYPE != '6' AND TYPE != '7'AND "
               "TYPE != '8'AND TYPE != '9'AND TYPE != '10') ORDER BY DATE DESC LIMIT 0,2000;";
    case -2:
        return "select * from ACTIVITY WHERE (TYPE = '3' OR TYPE = '5' OR TYPE = '6') ORDER BY DATE DESC LIMIT "
               "0,2000;";
    case -3:
        return "select * from ACTIVITY WHERE (TYPE != '7' AND TYPE != '8'AND TYPE != '9'AND TYPE != '10') ORDER "
               "BY DATE DESC LIMIT 0,2000;";
    case -4:
        return "select * from ACTIVITY WHERE (TYPE = '7' OR TYPE = '8'OR TYPE = '9'OR TYPE = '10') ORDER BY DATE "
               "DESC LIMIT 0,2000;";
    default: return nullptr;
    }
}

} // namespace

// The order of the columns here fixes the parameter numbers 1 to 6 that insertActivity binds.
wxSQLite3Statement FSSyncDB::prepareActivityInsert(wxSQLite3Database& db)
{
    return db.PrepareStatement(
        "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) values (?, ?, ?, ?, ?, ?);");
}

// Writes one entry through a statement the caller prepared, then lets trimActivities adjust the
// tally and perhaps delete old rows. The caller holds the lock and handles the exceptions; one
// thrown by the trim comes after the row was already inserted.
bool FSSyncDB::insertActivity(wxSQLite3Database& db, wxSQLite3Statement& insert, FSActivity& entry)
{
    const std::string date = sortableUTC(entry.when);
    // All six parameters are bound on each call, so nothing of the previous entry carries over
    // when activityAddAll reuses the statement.
    insert.Bind(1, date);
    insert.Bind(2, static_cast<int>(entry.level));
    insert.Bind(3, static_cast<int>(entry.type));
    insert.Bind(4, entry.message);
    insert.Bind(5, entry.fullPath);
    insert.Bind(6, entry.friendly);
    const int changed = insert.ExecuteUpdate();
    // Read straight after the insert, before another insert on this connection can replace the
    // value.
    entry.itemId = static_cast<int>(db.GetLastRowId());
    trimActivities(db, date, changed == 1 && isBounded(entry.type));
    return changed == 1;
}

// Shared end of both add methods. The tally is dropped because it may no longer match the table:
// the failure can come before or after the row went in, and in activityAddAll entries already
// counted may not have been committed.
bool FSSyncDB::activityFailed(wxSQLite3Database& db, const wxSQLite3Exception& e)
{
    m_activityTally = ActivityTally();
    // A file without the table (an old or damaged one) takes no entries,
    // and says nothing about it: asked only after a failure, since the
    // question costs as much as the entry itself.
    if (tableExists(db, "ACTIVITY"))
        syncLog().error(e.GetMessage());
    return false;
}

bool FSSyncDB::activityAdd(FSActivityPtr& entry)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db || !entry)
        return false;
    try
    {
        wxSQLite3Statement insert = prepareActivityInsert(*db);
        return insertActivity(*db, insert, *entry);
    }
    catch (const wxSQLite3Exception& e)
    {
        return activityFailed(*db, e);
    }
}

// Returns true only if every entry was stored. False has two meanings: after a null entry or one
// that changed no row, the others are still committed; after an exception, commit is not reached.
// An empty list commits nothing and returns true.
bool FSSyncDB::activityAddAll(const std::vector<FSActivityPtr>& entries)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        // One transaction, so the file is synced once for the lot instead
        // of once per entry.
        ScopedTransaction transaction(*db);
        // Parsed once for the lot.
        wxSQLite3Statement insert = prepareActivityInsert(*db);
        bool all = true;
        // The old value of all stands last on purpose: placed first, it would short-circuit and
        // skip every entry after the first failure. With a valid, a null and a valid entry, two
        // rows are written and the result is false.
        for (const FSActivityPtr& entry : entries)
            all = entry && insertActivity(*db, insert, *entry) && all;
        transaction.commit();
        return all;
    }
    catch (const wxSQLite3Exception& e)
    {
        return activityFailed(*db, e);
    }
}

// Keeps the number of bounded entries near kTrimLimit without counting the table on each insert.
// Called after the insert, under the caller's lock. The count is cached in m_activityTally, so
// code that deletes from ACTIVITY has to reset or adjust that tally.
void FSSyncDB::trimActivities(wxSQLite3Database& db, const std::string& addedDate, bool addedBounded)
{
    ActivityTally& tally = m_activityTally;
    // A negative count means the table has to be counted. The new row is already in it, so this
    // branch does not add one for it.
    if (tally.bounded < 0)
    {
        tally = ActivityTally();
        tally.bounded = db.ExecuteScalar(kCountBounded);
    }
    else if (addedBounded)
    {
        ++tally.bounded;
        // An entry older than the boundary moves it.
        if (tally.idle && addedDate < tally.idleBoundary)
            tally.idle = false;
    }
    if (tally.bounded <= kTrimLimit || tally.idle)
        return;

    // Entries of the boundary's second all stay, so a trim can remove nothing
    // while many entries share one second; it stays so until an older entry
    // comes or the log loses entries.
    std::string boundary;
    // Skips the 200 oldest bounded entries and takes the date of the next one as the boundary.
    // With 2001 entries of different dates, the 200 before it are deleted and 1801 remain, so the
    // next trim comes only after 200 more.
    wxSQLite3ResultSet rs = db.ExecuteQuery("select * from ACTIVITY WHERE (TYPE != '3' AND TYPE != '5' AND TYPE != "
                                            "'6' AND TYPE != '7') ORDER BY DATE ASC LIMIT 200,1;");
    if (rs.NextRow())
        boundary = rs.GetStdString("DATE");
    // Ends the select before the delete changes the same table.
    rs.Finalize();
    wxSQLite3StatementBuffer sql;
    sql.Format("delete from ACTIVITY WHERE (TYPE != '3' AND TYPE != '5' AND TYPE != '6' AND TYPE != '7' "
               "AND DATE < '%q')",
               boundary.c_str());
    const int removed = db.ExecuteUpdate(sql);
    tally.bounded -= removed;
    // Remembers a trim that removed nothing, so that later inserts skip the select and the delete,
    // which would again find nothing older than the boundary.
    tally.idle = removed == 0;
    tally.idleBoundary = boundary;
}

// Appends up to 2000 entries, newest first, without clearing the list. If reading fails halfway,
// the result is false but the entries read so far stay in the list.
bool FSSyncDB::activityCollectionGet(std::vector<FSActivityPtr>& list, int code)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        // Declared outside the if because query may point into this buffer, which must live until
        // the statement has run.
        wxSQLite3StatementBuffer sql;
        const char* query = selectionQuery(code);
        if (!query)
            query = sql.Format("select * from ACTIVITY WHERE TYPE = '%d' ORDER BY DATE DESC LIMIT 0,2000;", code);
        wxSQLite3ResultSet rs = db->ExecuteQuery(query);
        while (rs.NextRow())
            list.push_back(entryFromRow(rs));
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

bool FSSyncDB::activityCollectionForMiniDashboard(std::vector<std::string>& list)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        // Each of the newest 500 entries becomes one line of date, path and type number, with " ;
        // " between them, for example a line ending in " ; /docs/a.txt ; 3".
        wxSQLite3ResultSet rs = db->ExecuteQuery("select * from ACTIVITY ORDER BY DATE DESC LIMIT 0,500;");
        while (rs.NextRow())
            list.push_back(rs.GetStdString("DATE") + " ; " + rs.GetStdString("FULLPATH") + " ; " +
                           std::to_string(rs.GetInt("TYPE", 0)));
        rs.Finalize();
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

std::string FSSyncDB::activityCollectionGetXML(int source, int offset, int count)
{
    // The table has no SOURCE column: any source but -1 selects nothing and
    // is answered like a failed statement.
    const std::string filter = source == -1 ? std::string() : " WHERE SOURCE=" + std::to_string(source);
    return activityXML(filter.c_str(), offset, count, false);
}

// Level -1 means no filter. Unlike the listing by source, this one shows ages instead of times,
// leaves out path and name, and stops at old entries.
std::string FSSyncDB::activityCollectionGetXMLByLevel(int level, int offset, int count)
{
    const std::string filter = level == -1 ? std::string() : " WHERE LEVEL=" + std::to_string(level);
    return activityXML(filter.c_str(), offset, count, true);
}

// Builds the XML for both listings. The filter is empty or a WHERE clause made by the two callers
// from a number, so it holds no quotes for %q to double.
std::string FSSyncDB::activityXML(const char* filter, int offset, int count, bool byLevel)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return kEmptyActivities;
    try
    {
        wxSQLite3StatementBuffer sql;
        // Counts all rows that match the filter, whatever the offset, the count or the age limit,
        // so the total can exceed the number of activity elements that follow.
        const int total = db->ExecuteScalar(sql.Format("select COUNT(*) FROM ACTIVITY %q;", filter));
        // A count of 0 or less becomes -1, which SQLite takes as no limit. Offset 20 with count 10
        // gives rows 21 to 30; with count 0 it gives everything from row 21 on.
        const std::string limit =
            "LIMIT " + std::to_string(offset) + ", " + std::to_string(count <= 0 ? -1 : count);
        wxSQLite3ResultSet rs =
            db->ExecuteQuery(sql.Format("select * FROM ACTIVITY %q ORDER BY DATE DESC %q;", filter, limit.c_str()));

        std::string xml = "<activities><meta> <total>" + std::to_string(total) + "</total></meta>";
        const Poco::DateTime now;
        while (rs.NextRow())
        {
            FSActivityPtr entry = entryFromRow(rs);
            // days() drops the part of a day, so at 7 days and 23 hours an entry is still listed;
            // the list by level ends at the first one that is 8 full days old.
            Poco::Timespan age = now - entry->when;
            // Rows come newest first: the first one older than a week ends the list.
            if (byLevel && age.days() > 7)
                break;
            xml += "<activity>";
            if (byLevel)
            {
                xml += "<elapsed>" + Varmel::Util::readableTimeSpan(age) + "</elapsed>";
                xml += "<type>" + std::to_string(static_cast<int>(entry->type)) + "</type>";
            }
            else
            {
                xml += "<when>" + Varmel::Util::localTimeStrFromUTCTime(entry->when) + "</when>";
                xml += std::string("<type>") + typeText(entry->type) + "</type>";
            }
            xml += "<level>" + std::to_string(static_cast<int>(entry->level)) + "</level>";
            xml += "<id>" + std::to_string(entry->itemId) + "</id>";
            xml += "<message>" + xmlEscaped(entry->message) + "</message>";
            if (!byLevel)
            {
                xml += "<path>" + xmlEscaped(entry->fullPath) + "</path>";
                xml += "<who>" + xmlEscaped(entry->friendly) + "</who>";
            }
            xml += "</activity>";
        }
        rs.Finalize();
        return xml + "</activities>";
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return kEmptyActivities;
    }
}

// Counts entries of one type dated within the last 24 hours, both ends included. A result of 0 can
// also mean no connection or a failed query.
long FSSyncDB::activityCollectionCountLastOneDay(int type)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return 0;
    try
    {
        const Poco::DateTime upper;
        const Poco::DateTime lower = upper - Poco::Timespan(1, 0, 0, 0, 0);
        const std::string from = sortableUTC(lower), to = sortableUTC(upper);
        wxSQLite3StatementBuffer sql;
        sql.Format("select COUNT(*) from ACTIVITY WHERE TYPE = %d AND DATE BETWEEN '%q' AND '%q';", type,
                   from.c_str(), to.c_str());
        return db->ExecuteScalar(sql);
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return 0;
    }
}

bool FSSyncDB::skippedFileCountForPath(const std::string& path, int type, int& count)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    count = 0;
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        wxSQLite3StatementBuffer sql;
        // The doubled %% leaves a single % after formatting, so the pattern matches any stored
        // path that begins with the given text.
        sql.Format("select COUNT(*) from ACTIVITY WHERE TYPE = %d AND FULLPATH LIKE '%q%%';", type, path.c_str());
        count = db->ExecuteScalar(sql);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        count = 0;
        return false;
    }
}

// The result says whether there was a connection; a statement that fails is logged by execLogged.
// The same holds for the three delete methods after this one.
bool FSSyncDB::activityDelete(int id)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    // The deleted row may be a bounded one, so the cached count and the idle mark are dropped and
    // the next insert counts afresh.
    m_activityTally = ActivityTally();
    wxSQLite3StatementBuffer sql;
    execLogged(sql.Format("delete from ACTIVITY where ITEMID=%d;", id));
    return true;
}

bool FSSyncDB::activityDeleteAll()
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    m_activityTally = ActivityTally();
    execLogged("delete from ACTIVITY;");
    return true;
}

bool FSSyncDB::activityDeleteAllErrors(int type)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    m_activityTally = ActivityTally();
    wxSQLite3StatementBuffer sql;
    execLogged(sql.Format("delete from ACTIVITY where TYPE = '%d';", type));
    return true;
}

bool FSSyncDB::activityDeleteForPaths(const std::string& path, int type)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    if (!connection())
        return false;
    m_activityTally = ActivityTally();
    wxSQLite3StatementBuffer sql;
    execLogged(sql.Format("delete from ACTIVITY where (TYPE=%d AND FULLPATH='%q');", type, path.c_str()));
    return true;
}

bool FSSyncDB::deleteConflictEntryForPath(std::string path)
{
    Poco::ScopedLock<Poco::Mutex> lock(mutex());
    wxSQLite3Database* db = connection();
    if (!db)
        return false;
    try
    {
        // Without the table there is no conflict entry left to remove, which counts as success and
        // logs nothing.
        if (!db->TableExists("ACTIVITY", ""))
            return true;
        m_activityTally = ActivityTally();
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from ACTIVITY where FULLPATH='%q' and TYPE=%d;", path.c_str(),
                   static_cast<int>(FSActivity::TypeConflict));
        db->ExecuteUpdate(sql);
        return true;
    }
    catch (const wxSQLite3Exception& e)
    {
        syncLog().error(e.GetMessage());
        return false;
    }
}

} // namespace Sync
} // namespace Varmel

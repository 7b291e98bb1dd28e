#include "store/SchemaColumns.h"

#include <Poco/Logger.h>
#include <Poco/String.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"
#include "database/wxSQLite3ResultSet.h"
#include "database/wxSQLite3StatementBuffer.h"

namespace Varmel {
namespace Sync {

namespace {

// Adds one column and fills the rows already present as one change, also
// inside a transaction of the caller's: a fill that fails takes its column
// back with it, so that the next attempt adds and fills it again instead of
// finding it in place with its rows unfilled.
void addColumn(wxSQLite3Database& db, const SchemaColumns::Step& step)
{
    db.ExecuteUpdate("SAVEPOINT add_column;");
    try
    {
        db.ExecuteUpdate(step.alter);
        if (step.fill)
            db.ExecuteUpdate(step.fill);
        db.ExecuteUpdate("RELEASE add_column;");
    }
    catch (...)
    {
        try
        {
            db.ExecuteUpdate("ROLLBACK TO add_column; RELEASE add_column;");
        }
        catch (const wxSQLite3Exception&)
        {
            // The first failure is the one to report.
        }
        throw;
    }
}

} // namespace

std::set<std::string> SchemaColumns::of(wxSQLite3Database& db, const std::string& table)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("PRAGMA table_info('%q');", table.c_str());
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    std::set<std::string> columns;
    while (rs.NextRow())
        columns.insert(Poco::toUpper(rs.GetStdString("name")));
    rs.Finalize();
    return columns;
}

bool SchemaColumns::addMissing(wxSQLite3Database& db, const Step* steps, std::size_t count, Poco::Logger& log)
{
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Step& step = steps[i];
        try
        {
            if (of(db, step.table).count(step.column))
                continue;
            addColumn(db, step);
        }
        catch (const wxSQLite3Exception& e)
        {
            log.error(std::string(step.failure) + e.GetMessage());
            ok = false;
        }
        catch (const std::exception&)
        {
            log.error(step.failure);
            ok = false;
        }
    }
    return ok;
}

} // namespace Sync
} // namespace Varmel

#pragma once
#include <cstddef>
#include <set>
#include <string>

class wxSQLite3Database;
namespace Poco { class Logger; }

namespace Varmel {
namespace Sync {

// The columns that schema upgrades add to the tables of an existing file.
class SchemaColumns
{
public:
    // One column a schema step adds, with the statements that add it and fill
    // the rows already present (none: the rows keep the column's default),
    // and the text logged when that fails.
    struct Step
    {
        const char* table;
        const char* column;
        const char* alter;
        const char* fill;
        const char* failure;
    };

    SchemaColumns() = delete;

    // Upper-case names of the table's columns; throws wxSQLite3Exception.
    static std::set<std::string> of(wxSQLite3Database& db, const std::string& table);

    // Adds each column that its table lacks, and fills it, as one change. A
    // column that is already there (a table created new) is left alone, so a
    // step never fails on its own earlier work. False when any column could
    // not be added; each failure is logged as the step's text followed by the
    // database's message.
    static bool addMissing(wxSQLite3Database& db, const Step* steps, std::size_t count, Poco::Logger& log);

    template <std::size_t N>
    static bool addMissing(wxSQLite3Database& db, const Step (&steps)[N], Poco::Logger& log)
    {
        return addMissing(db, steps, N, log);
    }
};

} // namespace Sync
} // namespace Varmel

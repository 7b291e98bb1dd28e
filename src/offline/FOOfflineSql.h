#pragma once
// Statements of the offline database with every value bound as a parameter,
// so that no stored name or path can change what a statement does, and texts
// keep every byte (quotes, "%", "_", NUL).
#include <cstdint>
#include <string>

#include "database/wxSQLite3Database.h"

namespace Varmel {
namespace Sync {
namespace OfflineSql {

inline void bindValue(wxSQLite3Statement& stmt, int index, const std::string& value)
{
    stmt.Bind(index, value);
}

inline void bindValue(wxSQLite3Statement& stmt, int index, const char* value)
{
    stmt.Bind(index, std::string(value));
}

inline void bindValue(wxSQLite3Statement& stmt, int index, int value)
{
    stmt.Bind(index, value);
}

inline void bindValue(wxSQLite3Statement& stmt, int index, std::int64_t value)
{
    stmt.Bind(index, static_cast<long long>(value));
}

// Flags are stored as 0 and 1 (as text "0" and "1" in the TEXT flag columns).
inline void bindValue(wxSQLite3Statement& stmt, int index, bool value)
{
    stmt.Bind(index, value ? 1 : 0);
}

// Prepares the first statement of sql and binds the values to ?1, ?2, ... in order.
template <typename... Values>
wxSQLite3Statement prepare(wxSQLite3Database& db, const char* sql, const Values&... values)
{
    wxSQLite3Statement stmt = db.PrepareStatement(sql);
    int index = 0;
    (bindValue(stmt, ++index, values), ...);
    (void)index;
    return stmt;
}

// The integer in the first column of the statement's first row; 0 without a row.
inline int firstInt(wxSQLite3Statement& stmt)
{
    wxSQLite3ResultSet rs = stmt.ExecuteQuery();
    return rs.NextRow() ? rs.GetInt(0, 0) : 0;
}

} // namespace OfflineSql
} // namespace Sync
} // namespace Varmel

#pragma once
#include <string>

// A text order for SQL, once registered with wxSQLite3Database::SetCollation.
class wxSQLite3Collation
{
public:
    virtual ~wxSQLite3Collation() = default;
    // Negative, 0 or positive as text1 sorts before, with or after text2; the
    // default is SQLite's BINARY order.
    virtual int Compare(const std::string& text1, const std::string& text2);
};

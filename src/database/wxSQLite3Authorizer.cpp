/*
 * Turns an SQLite action code into the name of its constant, with the code as the index into a
 * table and a range check before the read.
 */
#include "database/wxSQLite3Authorizer.h"

#include <iterator>

namespace {

// A name's position is its code: SQLITE_COPY stands at 0 and SQLITE_FUNCTION at 31. A name out of
// place would shift all that follow it.
const char* const kCodeNames[] = {
    "SQLITE_COPY",
    "SQLITE_CREATE_INDEX",
    "SQLITE_CREATE_TABLE",
    "SQLITE_CREATE_TEMP_INDEX",
    "SQLITE_CREATE_TEMP_TABLE",
    "SQLITE_CREATE_TEMP_TRIGGER",
    "SQLITE_CREATE_TEMP_VIEW",
    "SQLITE_CREATE_TRIGGER",
    "SQLITE_CREATE_VIEW",
    "SQLITE_DELETE",
    "SQLITE_DROP_INDEX",
    "SQLITE_DROP_TABLE",
    "SQLITE_DROP_TEMP_INDEX",
    "SQLITE_DROP_TEMP_TABLE",
    "SQLITE_DROP_TEMP_TRIGGER",
    "SQLITE_DROP_TEMP_VIEW",
    "SQLITE_DROP_TRIGGER",
    "SQLITE_DROP_VIEW",
    "SQLITE_INSERT",
    "SQLITE_PRAGMA",
    "SQLITE_READ",
    "SQLITE_SELECT",
    "SQLITE_TRANSACTION",
    "SQLITE_UPDATE",
    "SQLITE_ATTACH",
    "SQLITE_DETACH",
    "SQLITE_ALTER_TABLE",
    "SQLITE_REINDEX",
    "SQLITE_ANALYZE",
    "SQLITE_CREATE_VTABLE",
    "SQLITE_DROP_VTABLE",
    "SQLITE_FUNCTION",
};

} // namespace

std::string wxSQLite3Authorizer::AuthorizationCodeToString(wxAuthorizationCode type)
{
    const int code = type;
    // A cast can put any int into the enum; -1 and 32 both end here.
    if (code < 0 || code >= static_cast<int>(std::size(kCodeNames)))
        return "Unknown";
    return kCodeNames[code];
}

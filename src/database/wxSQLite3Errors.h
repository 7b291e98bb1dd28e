#pragma once
#include <sqlite3.h>

// Texts of the wrapper's own errors; each goes with the code WXSQLITE_ERROR.
extern const char* const wxERRMSG_NODB;
extern const char* const wxERRMSG_NOSTMT;
extern const char* const wxERRMSG_NOMEM;
extern const char* const wxERRMSG_DECODE;
extern const char* const wxERRMSG_INVALID_INDEX;
extern const char* const wxERRMSG_INVALID_NAME;
extern const char* const wxERRMSG_INVALID_ROW;
extern const char* const wxERRMSG_INVALID_QUERY;
extern const char* const wxERRMSG_INVALID_BLOB;
extern const char* const wxERRMSG_NORESULT;
extern const char* const wxERRMSG_BIND_STR;
extern const char* const wxERRMSG_BIND_INT;
extern const char* const wxERRMSG_BIND_INT64;
extern const char* const wxERRMSG_BIND_DBL;
extern const char* const wxERRMSG_BIND_BLOB;
extern const char* const wxERRMSG_BIND_DATETIME;
extern const char* const wxERRMSG_BIND_NULL;
extern const char* const wxERRMSG_BIND_ZEROBLOB;
extern const char* const wxERRMSG_BIND_CLEAR;
extern const char* const wxERRMSG_NOMETADATA;
extern const char* const wxERRMSG_NOCODEC;
extern const char* const wxERRMSG_NOLOADEXT;
extern const char* const wxERRMSG_NOINCBLOB;
extern const char* const wxERRMSG_SHARED_CACHE;
extern const char* const wxERRMSG_INITIALIZE;
extern const char* const wxERRMSG_SHUTDOWN;

namespace wxSQLite3Detail {

// Throws WXSQLITE_ERROR with one of the texts above.
[[noreturn]] void ThrowWrapperError(const char* text);

// Throws `code` with the connection's current message (SQLite's text for the
// code when there is no connection). A code of 0 would read as success, so
// `fallback` stands in for it, with SQLite's text for the fallback.
[[noreturn]] void ThrowSqliteError(int code, sqlite3* db, int fallback = SQLITE_ERROR);

} // namespace wxSQLite3Detail

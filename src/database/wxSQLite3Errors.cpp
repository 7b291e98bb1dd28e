/*
 * Turns failures into wxSQLite3Exception by two routes: a fixed text under WXSQLITE_ERROR for
 * errors the wrapper finds itself, and a result code with its message for errors reported by
 * SQLite. Both functions end in a throw, so callers need no return after them.
 */
#include "database/wxSQLite3Errors.h"

#include "database/wxSQLite3Exception.h"

// A const at namespace scope has internal linkage unless an earlier declaration says extern, so
// these definitions need the header above in order to link from other files.
const char* const wxERRMSG_NODB = "No Database opened";
const char* const wxERRMSG_NOSTMT = "Statement not accessible";
const char* const wxERRMSG_NOMEM = "Out of memory";
const char* const wxERRMSG_DECODE = "Cannot decode binary";
const char* const wxERRMSG_INVALID_INDEX = "Invalid field index";
const char* const wxERRMSG_INVALID_NAME = "Invalid field name";
const char* const wxERRMSG_INVALID_ROW = "Invalid row index";
const char* const wxERRMSG_INVALID_QUERY = "Invalid scalar query";
const char* const wxERRMSG_INVALID_BLOB = "Invalid BLOB handle";
const char* const wxERRMSG_NORESULT = "Null Results pointer";
const char* const wxERRMSG_BIND_STR = "Error binding string param";
const char* const wxERRMSG_BIND_INT = "Error binding int param";
const char* const wxERRMSG_BIND_INT64 = "Error binding int64 param";
const char* const wxERRMSG_BIND_DBL = "Error binding double param";
const char* const wxERRMSG_BIND_BLOB = "Error binding blob param";
const char* const wxERRMSG_BIND_DATETIME = "Error binding date/time param";
const char* const wxERRMSG_BIND_NULL = "Error binding NULL param";
const char* const wxERRMSG_BIND_ZEROBLOB = "Error binding zero blob param";
const char* const wxERRMSG_BIND_CLEAR = "Error clearing bindings";
const char* const wxERRMSG_NOMETADATA = "Meta data support not available";
const char* const wxERRMSG_NOCODEC = "Encryption support not available";
const char* const wxERRMSG_NOLOADEXT = "Loadable extension support not available";
const char* const wxERRMSG_NOINCBLOB = "Incremental BLOB support not available";
const char* const wxERRMSG_SHARED_CACHE = "Setting SQLite shared cache mode failed";
const char* const wxERRMSG_INITIALIZE = "Initialization of SQLite failed";
const char* const wxERRMSG_SHUTDOWN = "Shutdown of SQLite failed";

namespace wxSQLite3Detail {

void ThrowWrapperError(const char* text)
{
    throw wxSQLite3Exception(WXSQLITE_ERROR, text);
}

void ThrowSqliteError(int code, sqlite3* db, int fallback)
{
    const char* text = nullptr;
    if (code == SQLITE_OK)
    {
        // With a code of 0 the connection's message may not describe the failure, so the text is
        // looked up from the fallback: code 0 with fallback 5 throws SQLITE_BUSY[5].
        code = fallback;
        text = sqlite3_errstr(code);
    }
    else
    {
        text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    }
    // The text may lie in a buffer SQLite reuses; the exception copies it into its own string.
    throw wxSQLite3Exception(code, text != nullptr ? text : "");
}

} // namespace wxSQLite3Detail

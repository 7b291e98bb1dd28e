/*
 * Builds the exception's text from a result code and a message, and maps codes to their symbolic
 * names. ErrorCodeAsString tries exact primary and special codes first, then searches the extended
 * table, and last falls back to the primary code in the low byte. The constructor runs this lookup
 * once and stores the finished text, so reading the message later costs nothing.
 */
#include "database/wxSQLite3Exception.h"

#include <algorithm>
#include <iterator>

namespace {

// The position is the code, from 0 to 28, so an entry may not be left out or moved:
// SQLITE_CONSTRAINT stands at index 19 because its value is 19.
const char* const kPrimaryNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL",  "SQLITE_PERM",      "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",     "SQLITE_READONLY",  "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND",  "SQLITE_FULL",      "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",    "SQLITE_TOOBIG",    "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",     "SQLITE_AUTH",      "SQLITE_FORMAT",
    "SQLITE_RANGE",    "SQLITE_NOTADB",   "SQLITE_NOTICE",    "SQLITE_WARNING",
};

// An extended code is its primary code plus a multiple of 256: 2067 is 8 * 256 + 19, a kind of
// SQLITE_CONSTRAINT.
struct ExtendedName
{
    int code;
    const char* name;
};

// Sorted by code for the binary search below.
const ExtendedName kExtendedNames[] = {
    {256, "SQLITE_OK_LOAD_PERMANENTLY"},
    {257, "SQLITE_ERROR_MISSING_COLLSEQ"},
    {261, "SQLITE_BUSY_RECOVERY"},
    {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"},
    {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},
    {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {275, "SQLITE_CONSTRAINT_CHECK"},
    {279, "SQLITE_AUTH_USER"},
    {283, "SQLITE_NOTICE_RECOVER_WAL"},
    {284, "SQLITE_WARNING_AUTOINDEX"},
    {513, "SQLITE_ERROR_RETRY"},
    {516, "SQLITE_ABORT_ROLLBACK"},
    {517, "SQLITE_BUSY_SNAPSHOT"},
    {518, "SQLITE_LOCKED_VTAB"},
    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},
    {523, "SQLITE_CORRUPT_SEQUENCE"},
    {526, "SQLITE_CANTOPEN_ISDIR"},
    {531, "SQLITE_CONSTRAINT_COMMITHOOK"},
    {539, "SQLITE_NOTICE_RECOVER_ROLLBACK"},
    {769, "SQLITE_ERROR_SNAPSHOT"},
    {773, "SQLITE_BUSY_TIMEOUT"},
    {776, "SQLITE_READONLY_ROLLBACK"},
    {778, "SQLITE_IOERR_WRITE"},
    {779, "SQLITE_CORRUPT_INDEX"},
    {782, "SQLITE_CANTOPEN_FULLPATH"},
    {787, "SQLITE_CONSTRAINT_FOREIGNKEY"},
    {1032, "SQLITE_READONLY_DBMOVED"},
    {1034, "SQLITE_IOERR_FSYNC"},
    {1038, "SQLITE_CANTOPEN_CONVPATH"},
    {1043, "SQLITE_CONSTRAINT_FUNCTION"},
    {1288, "SQLITE_READONLY_CANTINIT"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},
    {1294, "SQLITE_CANTOPEN_DIRTYWAL"},
    {1299, "SQLITE_CONSTRAINT_NOTNULL"},
    {1544, "SQLITE_READONLY_DIRECTORY"},
    {1546, "SQLITE_IOERR_TRUNCATE"},
    {1550, "SQLITE_CANTOPEN_SYMLINK"},
    {1555, "SQLITE_CONSTRAINT_PRIMARYKEY"},
    {1802, "SQLITE_IOERR_FSTAT"},
    {1811, "SQLITE_CONSTRAINT_TRIGGER"},
    {2058, "SQLITE_IOERR_UNLOCK"},
    {2067, "SQLITE_CONSTRAINT_UNIQUE"},
    {2314, "SQLITE_IOERR_RDLOCK"},
    {2323, "SQLITE_CONSTRAINT_VTAB"},
    {2570, "SQLITE_IOERR_DELETE"},
    {2579, "SQLITE_CONSTRAINT_ROWID"},
    {2826, "SQLITE_IOERR_BLOCKED"},
    {2835, "SQLITE_CONSTRAINT_PINNED"},
    {3082, "SQLITE_IOERR_NOMEM"},
    {3091, "SQLITE_CONSTRAINT_DATATYPE"},
    {3338, "SQLITE_IOERR_ACCESS"},
    {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},
    {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},
    {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},
    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},
    {5642, "SQLITE_IOERR_SEEK"},
    {5898, "SQLITE_IOERR_DELETE_NOENT"},
    {6154, "SQLITE_IOERR_MMAP"},
    {6410, "SQLITE_IOERR_GETTEMPPATH"},
    {6666, "SQLITE_IOERR_CONVPATH"},
    {6922, "SQLITE_IOERR_VNODE"},
    {7178, "SQLITE_IOERR_AUTH"},
    {7434, "SQLITE_IOERR_BEGIN_ATOMIC"},
    {7690, "SQLITE_IOERR_COMMIT_ATOMIC"},
    {7946, "SQLITE_IOERR_ROLLBACK_ATOMIC"},
    {8202, "SQLITE_IOERR_DATA"},
    {8458, "SQLITE_IOERR_CORRUPTFS"},
};

// Gives null for a code it has no exact name for, which sends ErrorCodeAsString on to the extended
// table.
const char* PrimaryName(int code)
{
    // The lower bound matters too, as a negative code would index in front of the array.
    if (code >= 0 && code < static_cast<int>(std::size(kPrimaryNames)))
        return kPrimaryNames[code];
    if (code == 100)
        return "SQLITE_ROW";
    if (code == 101)
        return "SQLITE_DONE";
    // WXSQLITE_ERROR has to be matched here: 1000 is above 0xff, is not in the extended table and
    // has the low byte 232, so it would end as UNKNOWN_ERROR.
    if (code == WXSQLITE_ERROR)
        return "WXSQLITE_ERROR";
    return nullptr;
}

} // namespace

// Code 2067 with the message "x" gives "SQLITE_CONSTRAINT_UNIQUE[2067]: x". The number stays in
// the text, so a code without a name can still be identified.
wxSQLite3Exception::wxSQLite3Exception(int errorCode, const std::string& errorMsg)
    : m_errorCode(errorCode)
    , m_errorMessage(ErrorCodeAsString(errorCode) + "[" + std::to_string(errorCode) + "]: " + errorMsg)
{
}

wxSQLite3Exception::~wxSQLite3Exception() = default;

std::string wxSQLite3Exception::ErrorCodeAsString(int errorCode)
{
    if (const char* name = PrimaryName(errorCode))
        return name;
    // Negative codes and unnamed ones up to 255 skip this block and come out as UNKNOWN_ERROR.
    if (errorCode > 0xff)
    {
        const ExtendedName* end = std::end(kExtendedNames);
        // lower_bound gives the first entry whose code is not less than the one sought, which need
        // not be a match: 300 lands on 513. Hence the test for equality below, after the test for
        // the end, which must not be dereferenced.
        const ExtendedName* it = std::lower_bound(std::begin(kExtendedNames), end, errorCode,
            [](const ExtendedName& entry, int code) { return entry.code < code; });
        if (it != end && it->code == errorCode)
            return it->name;
        // Extended codes of later SQLite versions keep their primary code in the low byte.
        const int primary = errorCode & 0xff;
        // The low byte cannot be negative, so one bound is enough. 8714 is 34 * 256 + 10 and lies
        // past the last entry, so it is named SQLITE_IOERR; 300 has the low byte 44 and stays
        // unknown.
        if (primary < static_cast<int>(std::size(kPrimaryNames)))
            return kPrimaryNames[primary];
    }
    return "UNKNOWN_ERROR";
}

#pragma once
#include <string>

// Vets every action of a statement while SQLite prepares it, once registered
// with wxSQLite3Database::SetAuthorizer.
class wxSQLite3Authorizer
{
public:
    // SQLite's action codes.
    enum wxAuthorizationCode : int
    {
        wxAUTH_COPY = 0,
        wxAUTH_CREATE_INDEX = 1,
        wxAUTH_CREATE_TABLE = 2,
        wxAUTH_CREATE_TEMP_INDEX = 3,
        wxAUTH_CREATE_TEMP_TABLE = 4,
        wxAUTH_CREATE_TEMP_TRIGGER = 5,
        wxAUTH_CREATE_TEMP_VIEW = 6,
        wxAUTH_CREATE_TRIGGER = 7,
        wxAUTH_CREATE_VIEW = 8,
        wxAUTH_DELETE = 9,
        wxAUTH_DROP_INDEX = 10,
        wxAUTH_DROP_TABLE = 11,
        wxAUTH_DROP_TEMP_INDEX = 12,
        wxAUTH_DROP_TEMP_TABLE = 13,
        wxAUTH_DROP_TEMP_TRIGGER = 14,
        wxAUTH_DROP_TEMP_VIEW = 15,
        wxAUTH_DROP_TRIGGER = 16,
        wxAUTH_DROP_VIEW = 17,
        wxAUTH_INSERT = 18,
        wxAUTH_PRAGMA = 19,
        wxAUTH_READ = 20,
        wxAUTH_SELECT = 21,
        wxAUTH_TRANSACTION = 22,
        wxAUTH_UPDATE = 23,
        wxAUTH_ATTACH = 24,
        wxAUTH_DETACH = 25,
        wxAUTH_ALTER_TABLE = 26,
        wxAUTH_REINDEX = 27,
        wxAUTH_ANALYZE = 28,
        wxAUTH_CREATE_VTABLE = 29,
        wxAUTH_DROP_VTABLE = 30,
        wxAUTH_FUNCTION = 31,
    };

    // SQLite's answers.
    enum wxAuthorizationResult : int
    {
        wxAUTH_OK = 0,
        // The statement fails with an authorization error.
        wxAUTH_DENY = 1,
        // The column reads as NULL or the action is skipped.
        wxAUTH_IGNORE = 2
    };

    virtual ~wxSQLite3Authorizer() = default;

    // The texts in SQLite's order: the action's two details, the database and
    // the innermost trigger or view; a detail the action lacks is "".
    virtual wxAuthorizationResult CheckAction(wxAuthorizationCode type, const std::string& arg1,
        const std::string& arg2, const std::string& arg3, const std::string& arg4) = 0;

    static std::string AuthorizationCodeToString(wxAuthorizationCode type);
};

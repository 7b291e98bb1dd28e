#pragma once
#include <string>

// Receives a connection's commit, rollback and update notifications once
// registered with wxSQLite3Database::SetCommitHook and friends.
class wxSQLite3Hook
{
public:
    // SQLite's action codes of a row change.
    enum wxUpdateType : int
    {
        SQLITE_DELETE_ROW = 9,
        SQLITE_INSERT_ROW = 18,
        SQLITE_UPDATE_ROW = 23
    };

    virtual ~wxSQLite3Hook() = default;

    // True turns the commit into a rollback.
    virtual bool CommitCallback() { return false; }
    virtual void RollbackCallback() {}
    virtual void UpdateCallback(wxUpdateType /*type*/, const std::string& /*database*/,
        const std::string& /*table*/, long long /*rowid*/)
    {
    }
};

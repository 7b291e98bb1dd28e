#pragma once
#include "database/wxSQLite3Database.h"

// A transaction that rolls back unless it is committed. A failed Begin is not
// reported: the object then holds no transaction and Commit, Rollback and the
// destructor do nothing (IsActive tells).
class wxSQLite3Transaction
{
public:
    explicit wxSQLite3Transaction(wxSQLite3Database* database,
        wxSQLite3TransactionType transactionType = WXSQLITE_TRANSACTION_DEFAULT);
    ~wxSQLite3Transaction();
    wxSQLite3Transaction(const wxSQLite3Transaction&) = delete;
    wxSQLite3Transaction& operator=(const wxSQLite3Transaction&) = delete;

    // A commit that fails is rolled back and its error rethrown, so the caller
    // always learns that the changes are gone.
    void Commit();
    // Tries the rollback twice; the second failure is thrown.
    void Rollback();

    bool IsActive() const { return m_database != nullptr; }

private:
    // True (and the connection let go) when the rollback succeeded.
    bool TryRollback();
    // Lets go of the connection unless a transaction is still open on it.
    void ReleaseUnlessPending();

    wxSQLite3Database* m_database;
};

/*
 * Guards a database transaction for the lifetime of an object. A non-null m_database means that a
 * transaction begun here may still be open; each successful commit or rollback clears it, which
 * turns later calls and the destructor into no-ops.
 */
#include "database/wxSQLite3Transaction.h"

wxSQLite3Transaction::wxSQLite3Transaction(wxSQLite3Database* database, wxSQLite3TransactionType transactionType)
    : m_database(nullptr)
{
    if (database == nullptr)
        return;
    try
    {
        database->Begin(transactionType);
        // Set only after Begin succeeded, so a failed Begin never leads to a rollback of a
        // transaction opened elsewhere.
        m_database = database;
    }
    catch (const wxSQLite3Exception&)
    {
    }
}

wxSQLite3Transaction::~wxSQLite3Transaction()
{
    if (m_database == nullptr)
        return;
    try
    {
        // An exception leaving a destructor would end the program, so a failure here is swallowed.
        m_database->Rollback();
    }
    catch (...)
    {
    }
}

void wxSQLite3Transaction::ReleaseUnlessPending()
{
    try
    {
        // Autocommit is on exactly when no transaction is open.
        if (m_database->GetAutoCommit())
            m_database = nullptr;
    }
    catch (const wxSQLite3Exception&)
    {
        // The connection is closed: nothing is pending on it any more.
        m_database = nullptr;
    }
}

bool wxSQLite3Transaction::TryRollback()
{
    try
    {
        m_database->Rollback();
        m_database = nullptr;
        return true;
    }
    catch (const wxSQLite3Exception&)
    {
        return false;
    }
}

void wxSQLite3Transaction::Commit()
{
    if (m_database == nullptr)
        return;
    try
    {
        m_database->Commit();
        m_database = nullptr;
    }
    catch (const wxSQLite3Exception&)
    {
        // SQLite may have rolled back on its own already; if not, the
        // destructor tries again.
        if (!TryRollback())
            ReleaseUnlessPending();
        // Rethrows the commit's own error; the helpers above have already handled theirs.
        throw;
    }
}

void wxSQLite3Transaction::Rollback()
{
    if (m_database == nullptr || TryRollback())
        return;
    try
    {
        m_database->Rollback();
        m_database = nullptr;
    }
    catch (const wxSQLite3Exception&)
    {
        ReleaseUnlessPending();
        throw;
    }
}

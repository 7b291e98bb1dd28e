#pragma once
#include <string>

class wxSQLite3Database;

namespace Varmel {
namespace Sync {

// A transaction that rolls back unless commit() succeeded, so that no error
// path (a database error or any other exception) can leave the shared
// connection inside an open transaction.
class ScopedTransaction
{
public:
    // Begins the transaction; a failure throws wxSQLite3Exception.
    explicit ScopedTransaction(wxSQLite3Database& db);
    ~ScopedTransaction();
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Commits; a failure throws wxSQLite3Exception and the destructor still
    // rolls back whatever the engine left open.
    void commit();

private:
    wxSQLite3Database& m_db;
    bool m_pending;
};

} // namespace Sync
} // namespace Varmel

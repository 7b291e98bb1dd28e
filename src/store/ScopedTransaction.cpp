#include "store/ScopedTransaction.h"

#include <Poco/Logger.h>

#include "database/wxSQLite3Database.h"
#include "database/wxSQLite3Exception.h"

namespace Varmel {
namespace Sync {

ScopedTransaction::ScopedTransaction(wxSQLite3Database& db) : m_db(db), m_pending(false)
{
    m_db.Begin();
    m_pending = true;
}

ScopedTransaction::~ScopedTransaction()
{
    if (!m_pending)
        return;
    try
    {
        m_db.Rollback();
    }
    catch (const wxSQLite3Exception& e)
    {
        // A commit that the engine refused (a commit hook, for one) has
        // already been rolled back, and the rollback finds no transaction.
        if (e.GetMessage().find("no transaction is active") == std::string::npos)
            Poco::Logger::get("Sync").error("Rollback failed: " + e.GetMessage());
    }
    catch (...)
    {
        Poco::Logger::get("Sync").error("Rollback failed");
    }
}

void ScopedTransaction::commit()
{
    m_db.Commit();
    m_pending = false;
}

} // namespace Sync
} // namespace Varmel

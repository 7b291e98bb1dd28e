#include "store/ScopedTransaction.h"

#include <Poco/Logger.h>

#include "core/Quietly.h"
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
        // A commit that the engine refused (a commit hook, for one) has
        // already been rolled back; rolling back again would only fail.
        if (!m_db.GetAutoCommit())
            m_db.Rollback();
    }
    catch (const wxSQLite3Exception& e)
    {
        Util::quietly([&e] { Poco::Logger::get("Sync").error("Rollback failed: " + e.GetMessage()); });
    }
    catch (...)
    {
        Util::quietly([] { Poco::Logger::get("Sync").error("Rollback failed"); });
    }
}

void ScopedTransaction::commit()
{
    m_db.Commit();
    m_pending = false;
}

} // namespace Sync
} // namespace Varmel

/*
 * Keeps the backup forms that clients post, per account and in memory, for tests to read back.
 */
#include "server/BackupEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"

namespace FerryTest {

void BackupEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/app/backup/addbackuprecord", [this](Exchange& ex) { addRecord(ex); });
}

// Returns a copy, which stays valid after the lock is gone; an unknown account gives an empty
// list.
std::vector<BackupEndpoints::Form> BackupEndpoints::records(const std::string& account) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(account);
    return it == m_records.end() ? std::vector<Form>() : it->second;
}

void BackupEndpoints::addRecord(Exchange& ex)
{
    Form form;
    // insert keeps the first value of a repeated field.
    for (const auto& pair : ex.form().pairs()) form.insert(pair);
    if (form["remote_client_id"].empty() || form["backup_set_name"].empty())
    {
        ex.sendCommand("0", "Missing backup set");
        return;
    }
    {
        // Locked for the append only, not while answering.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_records[ex.accountName()].push_back(form);
    }
    ex.sendCommand("1", "Backup record added");
}

} // namespace FerryTest

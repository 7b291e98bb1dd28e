// Files the server cannot serve cost only themselves: a failed download, or
// one that waits for its next try, is held out of the folder's step while the
// rest of the delta is applied. The server is asked to send the held file's
// record again; when it could not be asked, the folder's status set stays
// where it was, so the next delta brings the file (and what follows) again.
// A held file is never applied, so it is neither taken for synced nor for
// deleted.
#include "worker/FSWorker.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

void FSWorker::holdDownload(const std::string& serverPath, bool rechecked)
{
    Poco::ScopedLock<Poco::Mutex> lock(m_heldDownloadsMutex);
    auto found = m_heldDownloads.find(serverPath);
    if (found == m_heldDownloads.end())
        m_heldDownloads.emplace(serverPath, rechecked);
    else
        found->second = found->second && rechecked;
}

bool FSWorker::downloadWaits(const std::string& serverPath, const std::string& localFullPath)
{
    if (m_retries.due(serverPath, m_services.clock->now()))
        return false;
    // Once per sweep the server is asked to send the record again, so that
    // the folder's status set may move past it; a later round of the same
    // sweep that meets it again keeps the status set instead.
    bool rechecked = false;
    if (m_heldThisSweep.count(serverPath) == 0)
        doRecheckRecord(serverPath, &rechecked);
    syncLog().debug("Download waits for its next try at " +
                    Poco::DateTimeFormatter::format(m_retries.nextTry(serverPath),
                                                    Poco::DateTimeFormat::SORTABLE_FORMAT) +
                    " UTC: " + localFullPath);
    holdDownload(serverPath, rechecked);
    return true;
}

void FSWorker::takeHeldDownloads()
{
    std::map<std::string, bool> held;
    {
        Poco::ScopedLock<Poco::Mutex> lock(m_heldDownloadsMutex);
        held.swap(m_heldDownloads);
    }
    m_heldInStep = held.size();
    if (held.empty())
        return;
    for (auto it = m_deltaList.begin(); it != m_deltaList.end();)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        if (record && record->deleted != 1 && record->getType() != 0 &&
            held.count(FSSyncDB::convertToLinuxPath(record->getFullPath())))
            it = m_deltaList.erase(it);
        else
            ++it;
    }
    for (const auto& entry : held)
    {
        m_heldThisSweep.insert(entry.first);
        if (!entry.second)
            m_keepStatusSet = true;
    }
    syncLog().debug("doDownloadFiles " + std::to_string(held.size()) +
                    " file(s) held for a later pass" + (m_keepStatusSet ? "; the status set stays" : ""));
}

} // namespace Sync
} // namespace Varmel

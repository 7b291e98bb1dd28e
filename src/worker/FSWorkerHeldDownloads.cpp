// Server changes that wait cost only themselves: a failed download, or one
// that waits for its next try, is held out of the folder's step while the
// rest of the delta is applied, as is an item the apply step cannot place
// and one that a link keeps from its place. The server is asked to send a
// held item's record again; when it could not be asked, the folder's status
// set stays where it was, so the next delta brings the item (and what
// follows) again. A held item is never applied, so it is neither taken for
// synced nor for deleted; and the upload pass keeps back, by the one rule of
// WaitingChanges, whatever local change would be sent over it while it waits.
#include "worker/FSWorker.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

namespace {

// Whether the change removes its item on the server: a deletion, or an item
// of the other kind put in its place.
bool removesOnServer(FSSyncRecord& record)
{
    return record.deleted == 1 || record.replacesOtherKind();
}

const std::string WAITING_ITEMS_RETRY = "removals above waiting items";

// Server times carry whole seconds of 100-ns ticks.
const Poco::Int64 TICKS_PER_SECOND = 10000000;

} // namespace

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
    if (m_retries.due(serverPath, m_services.clock->now()) || removedHereOrAbove(serverPath))
        return false;
    // Once per sweep the server is asked to send the record again, so that
    // the folder's status set may move past it; a later round of the same
    // sweep that meets it again keeps the status set instead.
    bool rechecked = false;
    if (m_waiting.wait(serverPath))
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
        {
            noteHeldArrival(*record);
            it = m_deltaList.erase(it);
        }
        else
            ++it;
    }
    for (const auto& entry : held)
    {
        m_waiting.wait(entry.first);
        if (!entry.second)
            m_keepStatusSet = true;
    }
    syncLog().debug("doDownloadFiles " + std::to_string(held.size()) +
                    " file(s) held for a later pass" + (m_keepStatusSet ? "; the status set stays" : ""));
}

void FSWorker::noteHeldArrival(FSSyncRecord& record)
{
    if (record.deleted != 1 && record.getType() == 1)
        m_heldArrivals.emplace(record.getSize(), record.getModified() / TICKS_PER_SECOND);
}

bool FSWorker::heldArrivalLike(FSSyncRecord& removed) const
{
    return m_heldArrivals.count(std::make_pair(removed.getSize(),
                                               removed.getModified() / TICKS_PER_SECOND)) != 0;
}

bool FSWorker::placementWaits(const std::string& serverPath)
{
    return !m_retries.due(placeRetryKey(serverPath), m_services.clock->now()) && !removedHereOrAbove(serverPath);
}

bool FSWorker::removedHereOrAbove(const std::string& serverPath)
{
    const std::string item = WaitingChanges::comparable(serverPath);
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (record && removesOnServer(*record) &&
            WaitingChanges::hereOrAbove(WaitingChanges::comparable(record->getFullPath()), item))
        {
            syncLog().debug("Tried before its pause is over, it or a folder above it was removed here: " +
                            serverPath);
            return true;
        }
    }
    return false;
}

bool FSWorker::renamedHereOrAbove(const std::string& serverPath)
{
    const std::string item = WaitingChanges::comparable(serverPath);
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (record && record->renamed == 1 && record->deleted != 1 &&
            WaitingChanges::hereOrAbove(WaitingChanges::comparable(record->getFullPath()), item))
            return true;
    }
    return false;
}

void FSWorker::keepWaiting(const std::string& serverPath)
{
    bool rechecked = false;
    if (m_waiting.wait(serverPath))
        doRecheckRecord(serverPath, &rechecked);
    if (!rechecked)
        m_keepStatusSet = true;
}

void FSWorker::keepChangesOfWaitingItems()
{
    std::vector<std::string> linked;
    m_syncDB->getLinkedFolders(linked);
    m_waiting.setLinkedFolders(linked);
    std::size_t kept = 0;
    std::vector<std::string> replacing;
    std::vector<std::string> askAgain;
    dropForgottenChanges();
    for (auto it = m_sendList.begin(); it != m_sendList.end();)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        const WaitingChanges::Verdict verdict = record ? m_waiting.judge(*record) : WaitingChanges::Verdict();
        if (verdict.kind == WaitingChanges::Verdict::Send)
        {
            ++it;
            continue;
        }
        const std::string& local = record->getLocalFullPath();
        if (verdict.kind == WaitingChanges::Verdict::OverWaitingItem)
            syncLog().information("FS Removal kept from the server, the server's newer version of " +
                                  verdict.because + " waits to come here: " + local);
        else if (verdict.kind == WaitingChanges::Verdict::AtWaitingItem)
            syncLog().information("FS Change kept from the server, the server's newer version of it waits to "
                                  "come here: " + local);
        else
        {
            // What the records name may never have been in the folder that
            // took the link's place: the server's copy comes back instead.
            syncLog().information("FS Removal kept from the server, " + verdict.because +
                                  " was a link since its last sync: the server's copy is asked for again: " + local);
            askAgain.push_back(FSSyncDB::convertToLinuxPath(record->getFullPath()));
        }
        if (record->replacesOtherKind())
            replacing.push_back(local);
        it = m_sendList.erase(it);
        ++kept;
    }
    if (kept == 0)
    {
        m_retries.succeeded(WAITING_ITEMS_RETRY);
        m_rescansWaiting.erase(WAITING_ITEMS_RETRY);
        return;
    }
    // Below an item of the other kind that waits, the server still has the
    // old kind: what lies there waits with it. The removals of what this
    // client did hold below a removed folder still go.
    for (const std::string& path : replacing)
        dropChangesAt(path);
    for (const std::string& path : askAgain)
        doRecheckRecord(path);
    requestRescanLater(WAITING_ITEMS_RETRY);
}

} // namespace Sync
} // namespace Varmel

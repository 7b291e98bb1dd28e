// Files the server cannot serve cost only themselves: a failed download, or
// one that waits for its next try, is held out of the folder's step while the
// rest of the delta is applied. The server is asked to send the held file's
// record again; when it could not be asked, the folder's status set stays
// where it was, so the next delta brings the file (and what follows) again.
// A held file is never applied, so it is neither taken for synced nor for
// deleted; nor does a local removal of it, or of a folder above it, take the
// server's newer version away while it waits.
#include "worker/FSWorker.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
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

// A server path as the paths of both sides are compared: "/" between the
// names, each in NFC form.
std::string comparable(const std::string& fullPath)
{
    return nfcForm(FSSyncDB::convertToLinuxPath(fullPath));
}

// Whether folder is path or lies above it.
bool hereOrAbove(const std::string& folder, const std::string& path)
{
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The first of the paths that lies at or below the folder; empty when none does.
std::string firstAtOrBelow(const std::set<std::string>& paths, const std::string& folder)
{
    auto found = paths.find(folder);
    if (found != paths.end())
        return *found;
    found = paths.lower_bound(folder + "/");
    return found != paths.end() && hereOrAbove(folder, *found) ? *found : std::string();
}

const std::string WAITING_ITEMS_RETRY = "removals above waiting items";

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

bool FSWorker::placementWaits(const std::string& serverPath)
{
    return !m_retries.due(placeRetryKey(serverPath), m_services.clock->now()) && !removedHereOrAbove(serverPath);
}

bool FSWorker::removedHereOrAbove(const std::string& serverPath)
{
    const std::string item = comparable(serverPath);
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (record && removesOnServer(*record) && hereOrAbove(comparable(record->getFullPath()), item))
        {
            syncLog().debug("Tried before its pause is over, it or a folder above it was removed here: " +
                            serverPath);
            return true;
        }
    }
    return false;
}

void FSWorker::keepRemovalsOfWaitingItems()
{
    std::set<std::string> waiting;
    for (const std::string& path : m_heldThisSweep)
        waiting.insert(comparable(path));
    for (const auto& folder : m_unmergedItems)
        for (const std::string& path : folder.second)
            waiting.insert(comparable(path));
    std::size_t kept = 0;
    std::vector<std::string> replacing;
    dropForgottenChanges();
    for (auto it = m_sendList.begin(); !waiting.empty() && it != m_sendList.end();)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        const std::string item =
            record && removesOnServer(*record) ? firstAtOrBelow(waiting, comparable(record->getFullPath())) : "";
        if (item.empty())
        {
            ++it;
            continue;
        }
        syncLog().information("FS Removal kept from the server, the server's newer version of " + item +
                              " waits to come here: " + record->getLocalFullPath());
        if (record->replacesOtherKind())
            replacing.push_back(record->getLocalFullPath());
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
    requestRescanLater(WAITING_ITEMS_RETRY);
}

} // namespace Sync
} // namespace Varmel

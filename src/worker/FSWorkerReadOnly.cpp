// STEP 5a of the cycle: items the server marks read-only ("READONLY") or not
// deletable ("NODELETE") must not be changed or removed on the server from
// here, so local changes to them are undone before anything is sent: a
// modified read-only file gets the server's version back, a deleted or
// renamed one is restored, and a new item inside a read-only folder is left
// local only.
#include "worker/FSWorker.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include "scan/AttributeManager.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/FSBrowserDataStore.h"
#include "worker/LocalFileReplacer.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

const std::string READONLY_FLAGS = "READONLY";
const std::string NODELETE_FLAGS = "NODELETE";

} // namespace

bool FSWorker::doHandleReadOnlyFiles()
{
    Poco::Logger& log = syncLog();
    log.trace(">>>> STEP 5a. Handling any Read Only Files ");

    FSBrowserDataStore store;
    // The store's connector may add keys to the map it reads; it gets a copy.
    const RecordList storeSettings{RecordPtr(new Record(m_settings.empty() || !m_settings.front()
                                                            ? Record()
                                                            : *m_settings.front()))};
    if (store.init(storeSettings) == -2)
    {
        loginRefused();
        return false;
    }

    for (auto it = m_sendList.begin(); it != m_sendList.end();)
    {
        if (m_stop)
            return false;
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(it->get());
        const std::string flags = record ? record->getFlags() : std::string();
        if (flags != READONLY_FLAGS && flags != NODELETE_FLAGS)
        {
            ++it;
            continue;
        }
        const bool goneOrMoved = record->deleted == 1 || record->renamed == 1;
        if (flags == NODELETE_FLAGS && !goneOrMoved)
        {
            // A not-deletable item may still change: it is uploaded.
            ++it;
            continue;
        }
        if (flags == READONLY_FLAGS && record->createVersion == record->updateVersion)
        {
            log.trace("SKIP NEW READONLY ITEM (could be due to read-only permissions, or remote-to-local sync config)" +
                      record->getFullPath());
            it = m_sendList.erase(it);
            continue;
        }
        if (goneOrMoved)
        {
            if (!doHandleDeleted(&store, *record))
                return false;
            it = m_sendList.erase(it);
            continue;
        }
        if (record->getType() != 1)
        {
            // A read-only folder whose attributes changed: nothing to put back.
            ++it;
            continue;
        }
        if (!redownloadReadOnlyFile(store, *record))
            return false;
        it = m_sendList.erase(it);
    }
    return true;
}

bool FSWorker::fetchServerVersion(::FSBrowserDataStore& store, FSSyncRecord& record, const std::string& localPath,
                                  const std::string& what)
{
    const std::string serverPath = FSSyncDB::convertToLinuxPath(record.getFullPath());
    const std::string::size_type slash = localPath.rfind('/');
    // Beside the target, so the rename stays on one file system; the scan
    // passes over the name.
    const std::string temporary = localPath.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                                  LocalFileReplacer::TEMP_PREFIX + "server-version";
    const std::string serverFolder = FSSyncDB::convertToLinuxPath(record.getParent());
    std::string error;
    bool fetched = LocalPathGuard::isInside(m_syncRoot, localPath) &&
                   store.downloadFile(serverFolder.empty() ? "/" : serverFolder, record.getName(), temporary, error,
                                      m_cancelEvent.get());
    try
    {
        if (fetched)
        {
            AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record.getModified()), temporary);
            Poco::File(temporary).renameTo(localPath);
        }
    }
    catch (const Poco::Exception& e)
    {
        syncLog().error("Replacing " + localPath + " failed: " + e.displayText());
        fetched = false;
    }
    if (!fetched)
    {
        try
        {
            Poco::File(temporary).remove(false);
        }
        catch (...)
        {
        }
        // Cut short by the stop: no failure.
        if (stopping())
            return false;
        syncLog().error("FAILED: " + what + ": " + serverPath + " to " + localPath);
        m_authenticated = false;
        return false;
    }
    syncLog().trace("OK: " + what + ": " + serverPath + " to " + localPath + " Done ");
    return true;
}

bool FSWorker::redownloadReadOnlyFile(FSBrowserDataStore& store, FSSyncRecord& record)
{
    syncLog().trace("RE-DOWNLOADING MODIFIED READONLY ITEM " + record.getFullPath());
    // The change list carries the local file's time; the file takes the
    // server's, as last recorded, so that the next scan finds it unchanged.
    FSSyncRecord serverVersion(record);
    const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecordFromLocalFullPath(record.getLocalFullPath());
    if (stored)
        serverVersion.setModified(stored->getModified());
    // The user's edit stays, beside the restored file, as a conflict copy;
    // a file that already is the last synced version needs none.
    const std::string localPath = m_syncRoot + "/" + record.getLocalFullPath();
    const LocalFileState local = LocalFileState::of(localPath);
    std::string copy;
    if (local.exists && !(stored && unchangedSinceSync(localPath, local, *stored)))
    {
        copy = keepLocalVersionAsConflictCopy(record, localPath);
        if (copy.empty())
            return false;
    }
    // The local file is replaced only by a complete download: a failure
    // leaves it as it was, and the copy goes again.
    if (fetchServerVersion(store, serverVersion, localPath, "RE-DOWNLOADING MODIFIED READONLY ITEM"))
        return true;
    try
    {
        if (!copy.empty())
            Poco::File(copy).remove(false);
    }
    catch (...)
    {
    }
    return false;
}

} // namespace Sync
} // namespace Varmel

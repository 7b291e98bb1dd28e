// Deletions in the sync folder that the server asks for: items the server
// deleted, and the local copies of items the server now excludes ("SKIP").
// Deepest first, and only what is safe to lose: a file that is still the
// version of the last sync and has no pending local change, a folder with
// what the last sync left in it; a folder that holds anything else stays.
#include "worker/FSWorker.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include "core/Exception.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"
#include "worker/LocalPathGuard.h"
#include "worker/ReplaceFileSystem.h"
#include "worker/RecordOrder.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

const char* const FUNCTION = "doEndSyncDeleteFiles";

// Files a folder deleted on the server may take along although they were
// never synced: the thumbnails and folder settings that file managers leave
// behind, and this client's own data files. Anything else that was never
// synced (a ".git" folder, "~draft.txt", hidden files, conflict copies) is
// the user's, and keeps its folder.
bool disposableEntry(const std::string& name)
{
    for (const char* part : {"Thumbs.db", "thumbs.db", "desktop.ini", "Desktop.ini", "varmel.db", "sync.ico"})
        if (name.find(part) != std::string::npos)
            return true;
    // A file named like this client's temporary files is not taken for one:
    // nothing records them once the program that made them is gone, and the
    // name alone cannot tell a leftover from a file the user keeps.
    return name == ".DS_Store";
}

// Whether nothing is at the path any more: what a deletion wants, for
// example when this client deleted or moved the item itself. A path that
// cannot be looked at (no search permission on the way) is not gone.
bool alreadyGone(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Removes the path and, for a folder, everything below it; a link is removed
// itself and never followed. What went away meanwhile counts as removed.
// False, with the reason, when something stays.
bool removeTree(const std::string& path, ReplaceFileSystem& fileSystem, std::string& reason)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        reason = std::strerror(errno);
        return false;
    }
    const bool folder = S_ISDIR(status.st_mode);
    if (folder)
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path.c_str()))
        {
            while (dirent* entry = ::readdir(dir))
            {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            ::closedir(dir);
        }
        for (const std::string& name : names)
            if (!removeTree(path + "/" + name, fileSystem, reason))
                return false;
    }
    int error = 0;
    if (fileSystem.remove(path, folder, error) || error == ENOENT)
        return true;
    reason = std::strerror(error);
    return false;
}

} // namespace

void FSWorker::doEndSyncDeleteFiles(int& removed)
{
    Poco::Logger& log = syncLog();
    log.trace(FUNCTION);
    uiPostEvent(10, "Removing Local: ", 100, false);
    m_keptOwnTexts.clear();
    m_arrivals.clear();
    m_arrivalsIndexed = false;
    try
    {
        sortDeepestFirst(m_deltaList, m_syncDB);
        if (!m_deltaList.empty() && m_stop)
            return;
        for (std::size_t i = 0; i < m_deltaList.size(); ++i)
        {
            FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(m_deltaList[i]);
            if (record)
            {
                const std::string path = m_syncRoot + "/" + record->getLocalFullPath();
                // An item already gone is what the server's deletion wanted.
                auto removeItem = [&](const std::string& target) {
                    if (processRecordDelete(record, target))
                        ++removed;
                    else if (!alreadyGone(target))
                        log.information("Deletion failed for : " + target);
                };
                if (record->deleted == 1)
                {
                    uiPostEvent(12, record->getName(), 0, false);
                    removeItem(path);
                }
                else if (record->getFlags() == "SKIP")
                {
                    Poco::UUID id = record->id;
                    const std::string stored = m_syncDB->getLocalFullPathFromUUID(id);
                    if (!stored.empty() && stored != "SKIP")
                    {
                        removeItem(m_syncRoot + "/" + FSSyncDB::convertFromStdPath(stored));
                    }
                }
            }
            if (m_stop)
                return;
        }
    }
    catch (const Poco::Exception& e)
    {
        log.error(std::string(FUNCTION) + "Poco Exception caught : " + e.displayText() + " " + e.message());
        m_authenticated = false;
    }
    catch (const Varmel::Exception& e)
    {
        log.error(std::string(FUNCTION) + "Exception caught : " + e.message());
        m_authenticated = false;
    }
    catch (...)
    {
        log.error(std::string(FUNCTION) + "Unknown Exception caught : ");
        m_authenticated = false;
    }
    uiPostEvent(13, "Removing Local: ", 0, false);
}

bool FSWorker::processRecordDelete(const FSSyncRecordPtr& record, const std::string& path)
{
    Poco::Logger& log = syncLog();
    // The item's path below the sync root, also for a record without a local
    // path of its own.
    std::string shown = record->getLocalFullPath();
    const std::string rootPrefix = m_syncRoot + "/";
    if ((shown.empty() || shown == "SKIP") && path.compare(0, rootPrefix.size(), rootPrefix) == 0)
        shown = path.substr(rootPrefix.size());
    // The item stays although the server deleted it: an error, with its reason.
    auto failed = [&](const std::string& reason) {
        const std::string why = reason.empty() ? std::string() : ": " + reason;
        const std::string named = record->getLocalFullPath().empty() ? path : record->getLocalFullPath();
        log.error("Failed deleting file/dir " + named + why);
        return false;
    };
    try
    {
        if (!m_verifiedFolders.isInside(m_syncRoot, path))
        {
            log.error("FS Delete Local File, SKIPPING DELETE outside the sync folder: " + path);
            return false;
        }
        const LocalFileState local = LocalFileState::of(path);
        if (!local.exists)
        {
            if (!alreadyGone(path))
                return failed(std::strerror(errno));
            log.debug("FS Delete Local File already gone: " + shown);
            return false;
        }
        if (local.folder)
        {
            if (inSendList(shown, true))
                return false;
            std::string kept;
            if (!removeSyncedContent(path, shown, kept))
            {
                log.information("FS Cannot Delete Folder: " + path + " Found file : " + kept.substr(shown.size() + 1));
                addActivity(FSActivity::TypeUnsyncedWarning,
                            "Folder deleted on the server kept: it holds items that were never synced or were "
                            "changed here, such as " + kept,
                            shown, record->getFriendlyName());
                return false;
            }
        }
        else
        {
            // Only a file that still is what the last sync left may go: one
            // that was never synced, or was changed since (even with its size
            // kept), is the user's and stays.
            FSSyncRecordPtr stored = liveRecordAt(FSSyncDB::convertToStdPath(shown));
            if (!stored)
            {
                log.error("FS Delete Local File, SKIPPING DELETE..never synced, Ignoring: " + shown);
                return false;
            }
            if (!unchangedSinceSync(path, local, *stored))
            {
                log.warning("FS Delete Local File kept: " + shown +
                            " is gone from the server but was changed here since its last sync (size " +
                            std::to_string(local.size) + " bytes, " + std::to_string(stored->getSize()) +
                            " when synced)");
                return false;
            }
            if (inSendList(shown, false) && !inUploadedList(shown))
                return false;
            // The file is this client's own text, and the version the server
            // removed (or moved away) is another one that landed over it, an
            // upload that crossed this client's: the removal is not of this
            // text, which stays and goes up again.
            // Of one size and second, the bytes of the version moved or
            // renamed elsewhere in the pass tell the two apart.
            const VersionMatch::Verdict moved = stored->sentHere() ? movedVersionAgainstLocal(*record, path, local)
                                                                   : VersionMatch::Verdict::CannotTell;
            // A version of that size and second that the pass could not
            // fetch (its download failed or waits) may be where the removed
            // one went, with other bytes: by size and second alone the
            // removal would take the own text, its only place.
            if (stored->sentHere() && moved == VersionMatch::Verdict::CannotTell && heldArrivalLike(*record))
            {
                log.warning("FS Delete Local File kept: " + shown +
                            " is gone from the server, and a version of the size and second of what was removed "
                            "there (" + std::to_string(record->getSize()) +
                            " bytes) arrived elsewhere but could not be fetched yet: only its bytes tell it from "
                            "this client's own text, which stays");
                m_keptOwnTexts.insert(shown);
                return false;
            }
            if (stored->sentHere() && !removedOwnVersion(*record, *stored, moved))
            {
                log.warning("FS Delete Local File kept: " + shown +
                            " is gone from the server, but what was removed there is another version (" +
                            std::to_string(record->getSize()) + " bytes" +
                            (moved == VersionMatch::Verdict::Differs
                                 ? std::string(" of the same second, other bytes, moved elsewhere")
                                 : std::string()) +
                            ") than this client's own text (" + std::to_string(stored->getSize()) +
                            " bytes), which crossed it");
                m_keptOwnTexts.insert(shown);
                return false;
            }
        }

        std::string itemName = record->getName();
        if ((itemName.empty() || itemName == "SKIP") && path.find('\\') != std::string::npos)
            itemName = path.substr(path.rfind('\\') + 1);
        if (m_listings.exists(path))
        {
            std::string reason;
            if (!removeTree(path, *m_services.replaceFileSystem, reason))
            {
                m_listings.changed(path);
                return failed(reason);
            }
            m_listings.removed(path);
            uiPostEvent(25, "Deleted Local File Object: " + shown, 0, false);
            log.debug("FS Delete Local File Object OK: " + shown);
        }
        addActivity(FSActivity::TypeLocalDelete, itemName, shown, record->getFriendlyName());
        return true;
    }
    catch (const Poco::Exception& e)
    {
        return failed(e.displayText());
    }
    catch (const std::exception& e)
    {
        return failed(e.what());
    }
    catch (...)
    {
        return failed(std::string());
    }
}

bool FSWorker::removeSyncedContent(const std::string& folder, const std::string& relative, std::string& kept)
{
    bool emptied = true;
    for (const std::string& name : listedNames(folder))
    {
        const std::string path = folder + "/" + name;
        const std::string item = relative + "/" + name;
        const LocalFileState state = LocalFileState::of(path);
        bool remove = false;
        if (state.link || !state.exists)
            remove = false;
        else if (!state.folder && disposableEntry(name))
            remove = true;
        else if (FSSyncRecordPtr stored = liveRecordAt(FSSyncDB::convertToStdPath(item)))
        {
            // What the last sync left, without a change since.
            if (state.folder)
                remove = !inSendList(item, true) && removeSyncedContent(path, item, kept);
            else
                remove = unchangedSinceSync(path, state, *stored) &&
                         !(inSendList(item, false) && !inUploadedList(item)) && m_keptOwnTexts.count(item) == 0;
        }
        if (remove)
        {
            std::string reason;
            if (removeTree(path, *m_services.replaceFileSystem, reason))
            {
                m_listings.removed(path);
                continue;
            }
            m_listings.changed(path);
        }
        if (kept.empty())
            kept = item;
        emptied = false;
    }
    return emptied;
}

bool FSWorker::canDeleteDirectory(const std::string& path)
{
    try
    {
        Poco::File folder(path);
        if (!folder.exists() || !folder.isDirectory())
            return false;
    }
    catch (...)
    {
        return false;
    }
    for (const std::string& name : listedNames(path))
    {
        if (!disposableEntry(name) || LocalFileState::of(path + "/" + name).folder)
        {
            syncLog().debug("FS Cannot Delete Folder: " + path + " Found file : " + name);
            return false;
        }
    }
    return true;
}

} // namespace Sync
} // namespace Varmel

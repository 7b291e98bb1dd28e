// What a server pass does to what this client removes. The scan's change
// list is made before the pass, so the pass may meet a removal made here:
// - another machine saved into a folder removed here: the pass places the
//   save, the folder stands again and its removal is not sent (an edit
//   beats a removal). The user removed that folder and sees it back, so
//   the terminal says why, once, with how many items came back;
// - another machine removed or moved the same item: the pass takes the
//   removal in and nothing is left on the server to remove, so none goes
//   (it would only be refused, an error line per item of a folder);
// - the user removes a folder (or files) while the pass places files into
//   it: what went with it was never shown here, so it must not be taken for
//   seen (its removal would take the other machine's files): the pass is
//   not stored and the next one places it again, which brings the folder
//   back.
#include "worker/FSWorker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
#include "store/CloudPath.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

// Passes in a row that are not stored because files they placed were removed
// here before they were; the next one stores what stayed.
const int PASSES_AGAIN_FOR_REMOVED_FILES = 2;

// The folders above a path, nearest first.
std::vector<std::string> foldersAbove(const std::string& path)
{
    std::vector<std::string> folders;
    for (std::string::size_type slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1))
        folders.push_back(path.substr(0, slash));
    return folders;
}

bool present(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether a folder on the way from root to path (below it) is a link now.
// What lies behind it is not synced: it is neither looked at nor taken for
// removed.
bool throughALink(const std::string& root, const std::string& path)
{
    for (std::string::size_type slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
    {
        struct stat status;
        if (::lstat(path.substr(0, slash).c_str(), &status) != 0)
            return false;
        if (S_ISLNK(status.st_mode))
            return true;
        if (!S_ISDIR(status.st_mode))
            return false;
    }
    return false;
}

} // namespace

void FSWorker::noteRemovalsMeetingThePass()
{
    // The removals a pending approval holds are out of the change list
    // until a scan finds them again; their folders are removed here all
    // the same.
    m_removedFolders = m_heldRemovedFolders;
    std::set<std::string> removed;
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (!record || record->deleted != 1)
            continue;
        const std::string path = nfcForm(record->getLocalFullPath());
        removed.insert(path);
        if (record->getType() == 0)
            m_removedFolders.insert(path);
    }
    if (removed.empty())
        return;
    for (const auto& change : m_deltaList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (!record || record->deleted != 1)
            continue;
        const std::string path = nfcForm(record->getLocalFullPath());
        if (removed.count(path))
            m_removalsTakenIn.insert(path);
    }
}

void FSWorker::notePlacedBelowRemoved(const std::string& localFullPath)
{
    if (m_removedFolders.empty() && m_foldersGoneWhilePlaced.empty())
        return;
    const std::string path = nfcForm(localFullPath);
    for (const std::string& folder : foldersAbove(path))
    {
        // Counted are saves another machine made into a folder this client
        // had synced: a folder not synced whole yet (a first sync) gets what
        // the server held all along.
        if (m_removedFolders.count(folder) && !m_stepCatchingUp)
            ++m_placedInRemoved[folder];
        auto gone = m_foldersGoneWhilePlaced.find(folder);
        if (gone != m_foldersGoneWhilePlaced.end() && gone->second.files.erase(path) != 0)
        {
            if (gone->second.shown && !m_stepCatchingUp)
                ++m_placedInRemoved[folder];
            if (gone->second.files.empty())
                m_foldersGoneWhilePlaced.erase(gone);
        }
    }
}

bool FSWorker::removalTakenIn(FSSyncRecord& record)
{
    if (m_removalsTakenIn.empty())
        return false;
    const std::string path = nfcForm(record.getLocalFullPath());
    if (m_removalsTakenIn.count(path))
        return true;
    for (const std::string& folder : foldersAbove(path))
        if (m_removalsTakenIn.count(folder))
            return true;
    return false;
}

bool FSWorker::replacedAndTakenIn(FSSyncRecord& record, const std::string& localPath)
{
    const int otherKind = record.getType() == 0 ? 1 : 0;
    if (!kindStandsAt(localPath, otherKind))
        return false;
    const FSSyncRecordPtr stored = m_syncDB->getFSSyncRecord(record.getFullPath());
    return stored && stored->deleted != 1 && stored->getType() == otherKind;
}

void FSWorker::tellFoldersBack(const std::map<std::string, int>& folders, bool removalsWait)
{
    std::vector<std::string> told;
    for (const auto& folder : folders)
    {
        bool below = false;
        for (const std::string& above : told)
            below = below || WaitingChanges::hereOrAbove(above, folder.first);
        if (below || folder.second <= 0)
            continue;
        told.push_back(folder.first);
        // Once per removal: what later passes bring into it, while its
        // removal still waits, is no news.
        bool toldBefore = false;
        for (const std::string& above : m_foldersToldBack)
            toldBefore = toldBefore || WaitingChanges::hereOrAbove(above, folder.first);
        if (toldBefore)
            continue;
        m_foldersToldBack.insert(folder.first);
        syncLog().information("FS The folder " + folder.first + " removed here comes back: another machine saved " +
                              std::to_string(folder.second) + (folder.second == 1 ? " item" : " items") +
                              " into it on the server meanwhile" +
                              (removalsWait ? "; the rest of what it held waits for delete approval" : ""));
        uiPostEvent(FOLDER_COMES_BACK_EVENT, folder.first, folder.second, removalsWait);
    }
}

void FSWorker::forgetFoldersToldBack()
{
    if (m_foldersToldBack.empty() || m_pendingApproval > 0 || !m_foldersGoneWhilePlaced.empty())
        return;
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (record && record->deleted == 1)
            return;
    }
    m_foldersToldBack.clear();
}

bool FSWorker::syncPlacedFolders()
{
    std::set<std::string> folders;
    folders.swap(m_placedFolders);
    bool flushed = true;
    for (const std::string& folder : folders)
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = fd < 0 ? errno : 0;
        if (fd >= 0)
        {
            if (::fsync(fd) != 0)
                error = errno;
            ::close(fd);
        }
        // A folder gone meanwhile holds nothing to flush: the user removed
        // it, and what was placed in it is held below.
        if (error == 0 || error == ENOENT || error == ENOTDIR)
            continue;
        flushed = false;
        reportError(EndSyncFailureErrorCode().getCode() + " : the files placed in this folder could not be flushed to "
                                                           "disk (" + std::strerror(error) +
                        "); this pass is not stored and its changes are placed again with the next one",
                    belowRoot(folder), "", FSActivity::TypeSyncError, true);
    }
    return flushed;
}

bool FSWorker::placedFilesStayed(const std::string& folder, DataSync::DataSyncStore& store)
{
    std::vector<FSSyncRecord*> placed;
    placed.swap(m_placedFiles);
    std::vector<FSSyncRecord*> gone;
    for (FSSyncRecord* record : placed)
    {
        const std::string path = diskPathOf(record->getLocalFullPath());
        // A folder swapped for a link keeps what it held as synced, as a
        // link found by the scan does: its files were not removed here.
        if (!throughALink(m_syncRoot, path) && !present(path))
            gone.push_back(record);
    }
    const std::string retryKey = "placed files removed meanwhile in " + folder;
    if (gone.empty())
    {
        m_retries.succeeded(retryKey);
        return true;
    }
    // The user may still be removing (a large folder takes a while): none of
    // this pass is stored, and the next one places all it lacks again. Only
    // should that keep happening (a program that removes such files as they
    // come) does the rest of the pass go ahead without them.
    const bool wholePass = m_retries.failed(retryKey, m_services.clock->now()) <= PASSES_AGAIN_FOR_REMOVED_FILES;
    long long pause = 0;
    std::map<std::string, std::set<std::string>> byFolder;
    for (FSSyncRecord* record : gone)
    {
        const std::string relative = record->getLocalFullPath();
        byFolder[relative.substr(0, relative.rfind('/'))].insert(nfcForm(relative));
        if (wholePass)
            continue;
        std::string localPath;
        std::string cacheFile;
        pathsOf(*record, localPath, cacheFile);
        const int failures =
            m_retries.failed(placeRetryKey(FSSyncDB::convertToLinuxPath(record->getFullPath())), m_services.clock->now());
        pause = std::max(pause, m_retries.pauseAfter(failures));
        holdPlacement(*record, cacheFile, store);
    }
    const std::string next = wholePass ? std::string("this pass is not stored, and the next one places again what it lacks")
                                       : "placed again in about " + std::to_string(pause) + " s";
    for (const auto& placedIn : byFolder)
    {
        const std::string path = m_syncRoot + "/" + placedIn.first;
        if (!present(path))
            folderGoneWhilePlaced(path, placedIn.second, next);
        else
            syncLog().information(std::to_string(placedIn.second.size()) +
                                  (placedIn.second.size() == 1 ? " file" : " files") + " placed into " + placedIn.first +
                                  " by this pass were removed here meanwhile (" + *placedIn.second.begin() +
                                  " among them): not an error, they were never shown here; " + next);
    }
    return !wholePass;
}

void FSWorker::folderGoneWhilePlaced(const std::string& folder, const std::set<std::string>& files,
                                     const std::string& next)
{
    // The folder the user removed: the highest one that is gone.
    std::string removed = folder;
    for (std::string::size_type slash = removed.rfind('/');
         slash != std::string::npos && slash > m_syncRoot.size() && !present(removed.substr(0, slash));
         slash = removed.rfind('/'))
        removed.erase(slash);
    const std::string relative = belowRoot(removed);
    GoneWhilePlaced& held = m_foldersGoneWhilePlaced[nfcForm(relative)];
    const bool told = !held.files.empty();
    held.files.insert(files.begin(), files.end());
    if (told)
        return;
    // Synced here before this pass: the user removed what was shown, and
    // that removal goes to the server once a scan finds it.
    const FSSyncRecordPtr stored = liveRecordAt(CloudPath::convertToStdPath(relative));
    held.shown = stored && stored->getType() == 0;
    syncLog().information("The folder " + relative +
                          " was removed here while the server's changes were placed into it, and what was placed "
                          "there went with it: not an error, it was never shown here; " + next +
                          (held.shown ? ", so the folder comes back holding it, and the rest of what it held is "
                                        "removed on the server, as the removal here asks."
                                      : ", so the folder comes back as the server holds it: nothing of it was synced "
                                        "here, so nothing of it is removed on the server."));
}

std::string FSWorker::belowRoot(const std::string& path) const
{
    return path.compare(0, m_syncRoot.size() + 1, m_syncRoot + "/") == 0 ? path.substr(m_syncRoot.size() + 1) : path;
}

} // namespace Sync
} // namespace Varmel

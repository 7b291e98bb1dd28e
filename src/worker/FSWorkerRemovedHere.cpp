// What a server pass does to what this client removes. The scan's change
// list is made before the pass, so the pass may meet a removal made here:
// - another machine saved into a folder removed here: the pass places the
//   save, the folder stands again and its removal is not sent (an edit
//   beats a removal). The user removed that folder and sees it back, so
//   the terminal says why, once, with how many items came back;
// - another machine removed or moved the same item: the pass takes the
//   removal in and nothing is left on the server to remove, so none goes
//   (it would only be refused, an error line per item of a folder);
// - the user removes a folder while the pass places files into it: the
//   files go with it, the pass's changes are not stored and come again
//   with the next pass, which brings them back.
#include "worker/FSWorker.h"

#include <sys/stat.h>
#include <vector>
#include <Poco/Logger.h>
#include "scan/FSUtil.h"
#include "store/FSSyncRecord.h"
#include "worker/UiEvent.h"
#include "worker/WorkerHelpers.h"

namespace Varmel {
namespace Sync {

namespace {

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

} // namespace

void FSWorker::noteRemovalsMeetingThePass()
{
    m_removedFolders = m_foldersGoneWhilePlaced;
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
    if (m_removedFolders.empty())
        return;
    for (const std::string& folder : foldersAbove(nfcForm(localFullPath)))
        if (m_removedFolders.count(folder))
            ++m_placedInRemoved[folder];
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

void FSWorker::tellFoldersBack(const std::map<std::string, int>& folders)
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
        syncLog().information("FS The folder " + folder.first + " removed here comes back: another machine saved " +
                              std::to_string(folder.second) + (folder.second == 1 ? " item" : " items") +
                              " into it on the server meanwhile");
        uiPostEvent(FOLDER_COMES_BACK_EVENT, folder.first, folder.second, false);
    }
}

void FSWorker::folderGoneWhilePlaced(const std::string& folder)
{
    // The folder the user removed: the highest one that is gone.
    std::string removed = folder;
    for (std::string::size_type slash = removed.rfind('/');
         slash != std::string::npos && slash > m_syncRoot.size() && !present(removed.substr(0, slash));
         slash = removed.rfind('/'))
        removed.erase(slash);
    const std::string relative =
        removed.size() > m_syncRoot.size() ? removed.substr(m_syncRoot.size() + 1) : removed;
    if (!m_foldersGoneWhilePlaced.insert(nfcForm(relative)).second)
        return;
    syncLog().information("The folder " + relative +
                          " was removed here while the server's changes were placed into it, and what was placed "
                          "there went with it. This pass is not stored: the next one places those changes again, so "
                          "the folder comes back holding them; the rest of what it held is removed on the server, "
                          "as the removal here asks.");
}

void FSWorker::foldersPlacedAgain(const std::string& localFolder)
{
    for (auto it = m_foldersGoneWhilePlaced.begin(); it != m_foldersGoneWhilePlaced.end();)
        it = localFolder.empty() || WaitingChanges::hereOrAbove(localFolder, *it) ? m_foldersGoneWhilePlaced.erase(it)
                                                                                 : std::next(it);
}

} // namespace Sync
} // namespace Varmel

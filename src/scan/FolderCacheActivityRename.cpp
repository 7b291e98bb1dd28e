// The rename pass: a deleted folder and a new folder with the same parent, whose
// folder on disk still has the inode stored with the deleted record and whose
// content is unchanged, become one rename of the server folder.
#include "scan/FolderCacheActivity.h"

#include <algorithm>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include "core/Util.h"
#include "scan/AttributeManager.h"
#include "scan/SortDirs.h"
#include "store/CloudPath.h"

namespace Varmel {
namespace Sync {

namespace {

// Works on m_fileSendList in an order that must be kept. runRenamePass splits the records into
// deleted and live ones and pairs their outermost folders in m_renamedList, old server path to
// new. checkForModFiles then erases pairs whose items no longer match, and markFoldersAsRenamed
// rewrites the records of the pairs that are left. If no pair is left, the send list stays as it
// was; otherwise it shrinks to the renamed folders and m_reScanDueToRename is set.
Poco::Logger& scanLog()
{
    return Poco::Logger::get("FolderCacheActivity");
}

std::string elapsed(const Poco::Stopwatch& watch)
{
    // At least one microsecond, so the text never reads as zero: 1 gives "0.000001 secs".
    Poco::Timestamp::TimeDiff micros = std::max<Poco::Timestamp::TimeDiff>(watch.elapsed(), 1);
    return std::to_string(static_cast<float>(micros) / 1000000.0f) + " secs";
}

// The path is the folder itself or lies below it ("/a/b" is not below "/a/").
bool within(const std::string& path, const std::string& folder)
{
    // The separator test keeps siblings apart: "/a/bc" starts with "/a/b", but the character at
    // index 4 is 'c', not '/'. The index is in range because an equal prefix of another size means
    // a longer path.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The outermost folders of a sorted list.
std::vector<std::string> topFolders(const std::vector<std::string>& sorted)
{
    // A parent has to come before its descendants, since a kept path is not taken out again: "/a",
    // "/a/b", "/c" gives "/a", "/c". A repeated path counts as within itself and is dropped.
    std::vector<std::string> kept;
    for (const std::string& path : sorted)
    {
        bool below = false;
        for (const std::string& top : kept)
            below = below || within(path, top);
        if (!below)
            kept.push_back(path);
    }
    return kept;
}

} // namespace

std::string FolderCacheActivity::diskPathOfServerPath(const std::string& serverPath) const
{
    const std::string local = CloudPath::translateToLocalPath(m_profile, serverPath, m_networkFolderName,
        m_teamFolderName, m_teamFolderAccount, true);
    // Empty means no local translation. Callers test for it before touching the disk; joined
    // regardless, the result would point at the sync root.
    return local.empty() ? std::string() : m_syncRoot + "/" + local;
}

void FolderCacheActivity::runRenamePass()
{
    Poco::Logger& log = scanLog();
    Poco::Stopwatch whole;
    Poco::Stopwatch pairing;
    whole.start();
    pairing.start();

    std::map<std::string, filedetails> deletedItems;
    std::map<std::string, filedetails> liveItems;
    ChangeList folderRecords;
    std::vector<std::string> deletedFolders;
    std::vector<std::string> addedFolders;
    for (const auto& change : m_fileSendList)
    {
        // Changes of another kind take no part in the pairing.
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (!record)
            continue;
        filedetails details;
        details.type = record->getType();
        details.size = record->getSize();
        details.fileModTime = record->getFileModTime();
        details.fileCRC = record->getFileCRC();
        details.fileID = record->getFileID();
        details.parent = record->getParent();
        const std::string& path = record->getFullPath();
        const bool folder = details.type == 0;
        if (folder)
            folderRecords.push_back(change);
        if (record->deleted == 1)
        {
            deletedItems.emplace(path, details);
            if (folder)
                deletedFolders.push_back(path);
        }
        else
        {
            liveItems.emplace(path, details);
            if (folder)
                addedFolders.push_back(path);
        }
    }
    // topFolders relies on this order in both lists.
    std::sort(deletedFolders.begin(), deletedFolders.end(), sortDirsByShallowFirst);
    std::sort(addedFolders.begin(), addedFolders.end(), sortDirsByShallowFirst);

    // Only outermost folders are tried: with "/a/b" and "/a/b/c" deleted, "/a/b" alone looks for a
    // partner, and its pair covers what lies below.
    for (const std::string& deleted : topFolders(deletedFolders))
    {
        const filedetails& old = deletedItems[deleted];
        if (old.fileID.empty())
            continue;
        for (const std::string& added : topFolders(addedFolders))
        {
            const std::string disk = diskPathOfServerPath(added);
            ScanFileInfo info;
            std::string error;
            if (disk.empty() || !m_services.fileSystem->inspect(disk, info, error))
                continue;
            // The stored ID is the inode as decimal text, so "4711" matches inode 4711. The
            // parents must be equal too, which leaves a folder moved elsewhere unpaired. The first
            // match wins.
            if (old.fileID == std::to_string(info.inode) && old.parent == liveItems[added].parent)
            {
                m_renamedList[deleted] = added;
                break;
            }
        }
    }
    log.debug("run : Elapsed time to create deletedList, addedList, & to fetch FileID for folder items in the "
              "addedList = " + elapsed(pairing));

    Poco::Stopwatch content;
    content.start();
    // Has to run before the records are marked, because it may still erase pairs.
    checkForModFiles(deletedItems, liveItems);
    log.debug("run : Elapsed time to checkForModFiles = " + elapsed(content));

    markFoldersAsRenamed(folderRecords);
    // Without pairs folderRecords is now empty, and assigning it would lose all pending changes.
    if (!m_renamedList.empty())
    {
        // Drops file records, unpaired folders and changes of other kinds as well, not just the
        // children of the renamed folders.
        m_fileSendList = folderRecords;
        m_reScanDueToRename = true;
    }
    log.debug("run : Elapsed time for rename logic = " + elapsed(whole));
    log.debug("run Size of m_fileSendList after rename logic = " + std::to_string(m_fileSendList.size()));
}

// Goes from deleted items to live ones, so an item found only in the new folder does not break a
// pair. One mismatch erases the whole pair; later items below that folder then find no pair and
// are passed over.
void FolderCacheActivity::checkForModFiles(std::map<std::string, filedetails> deletedItems,
    std::map<std::string, filedetails> liveItems)
{
    Poco::Logger& log = scanLog();
    for (const auto& item : deletedItems)
    {
        if (m_renamedList.empty())
            return;
        const std::string& path = item.first;
        auto pair = m_renamedList.begin();
        while (pair != m_renamedList.end() && !within(path, pair->first))
            ++pair;
        if (pair == m_renamedList.end())
            continue;
        const std::string oldPath = pair->first;
        const std::string newPath = pair->second;
        // Swaps the folder part of the path: with the pair "/a/b" to "/a/c", "/a/b/x.txt" keeps
        // "/x.txt" and becomes "/a/c/x.txt". For the folder itself the rest is empty.
        const std::string counterpart = newPath + path.substr(oldPath.size());

        std::string reason;
        auto live = liveItems.find(counterpart);
        if (live == liveItems.end())
        {
            reason = std::string("checkForModFiles") + (item.second.type == 0 ? " Folder " : " File ") + path +
                     " not found. It is either deleted or renamed. Hence, skipping new rename logic for folder " +
                     newPath;
        }
        else if (item.second.type != 0)
        {
            const std::string disk = diskPathOfServerPath(counterpart);
            ScanFileInfo info;
            std::string error;
            // A file that cannot be located or inspected counts as changed, so doubt ends the
            // rename.
            bool same = !disk.empty() && m_services.fileSystem->inspect(disk, info, error);
            if (same)
                same = info.size == item.second.size &&
                       AttributeManager::sameFileCRC(m_settings, live->second.fileCRC, live->second.fileModTime,
                           disk, info.size, info.modified.utcTime());
            if (!same)
                reason = "checkForModFiles Size of file " + path +
                         " has been changed. Hence, skipping new rename logic for folder " + newPath;
        }
        if (reason.empty())
            continue;
        log.debug(reason);
        log.debug("checkForModFiles Removing pair < " + oldPath + ", " + newPath + "> from m_renamedList");
        m_renamedList.erase(oldPath);
    }
}

// Keeps only the records found under the old path of a pair, and swaps them into the caller's
// list. The record of the new folder is not a key in m_renamedList and falls out.
void FolderCacheActivity::markFoldersAsRenamed(ChangeList& folderRecords)
{
    Poco::Logger& log = scanLog();
    for (const auto& pair : m_renamedList)
        log.debug("Removing all child items of " + pair.first + " and " + pair.second + " from m_fileSendList");
    ChangeList kept;
    for (const auto& change : folderRecords)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (!record)
            continue;
        auto pair = m_renamedList.find(record->getFullPath());
        if (pair == m_renamedList.end())
            continue;
        std::string name;
        std::string parent;
        // The name comes from the new path, while the record keeps its old full path.
        Util::splitFolder(pair->second, name, parent);
        if (!name.empty())
        {
            record->deleted = 0;
            record->renamed = 1;
            record->renamedFrom = name;
        }
        kept.push_back(change);
    }
    folderRecords.swap(kept);
}

} // namespace Sync
} // namespace Varmel

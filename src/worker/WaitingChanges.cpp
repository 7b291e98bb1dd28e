/*
 * Holds the waiting server paths in three groups (this sweep, earlier sweeps, unmerged deltas) and
 * judges local changes against them. newSweep has to come before the wait calls of a sweep;
 * folderFetched then releases a folder's earlier items, while those that wait again stay in this
 * sweep's set. Unmerged items leave through merged or are replaced by mergeWaits. Server paths are
 * stored and looked up in comparable form, linked folders as local paths.
 */
#include "worker/WaitingChanges.h"

#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

std::string WaitingChanges::comparable(const std::string& serverPath)
{
    // The sets compare plain strings, so without NFC an accented letter written as one character
    // or as two would make two items of one file.
    return nfcForm(FSSyncDB::convertToLinuxPath(serverPath));
}

bool WaitingChanges::hereOrAbove(const std::string& folder, const std::string& path)
{
    // "A/B" is above "A/B/c" but not above "A/Bc": the name must end where the folder's does.
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string WaitingChanges::firstAtOrBelow(const std::set<std::string>& paths, const std::string& folder)
{
    auto found = paths.find(folder);
    if (found != paths.end())
        return *found;
    // Below it the paths go on with "/": "Gone.txt" sorts between "Gone" and
    // "Gone/k.txt", so the search starts after the folder's own name.
    found = paths.lower_bound(folder + "/");
    // Paths below the folder sort together from here on, so if the first one found is not below
    // it, none is.
    return found != paths.end() && hereOrAbove(folder, *found) ? *found : std::string();
}

void WaitingChanges::newSweep()
{
    // Added to the earlier items, not put in their place: a folder skipped in two sweeps keeps the
    // items of both.
    m_earlier.insert(m_sweep.begin(), m_sweep.end());
    m_sweep.clear();
}

void WaitingChanges::folderFetched(const std::string& folder)
{
    const std::string top = comparable(folder);
    for (auto it = m_earlier.lower_bound(top); it != m_earlier.end() && it->compare(0, top.size(), top) == 0;)
    {
        // The range also holds names that only begin alike: "A/B.txt" sorts before "A/B/c", so it
        // is stepped over and does not end the loop.
        if (!hereOrAbove(top, *it))
        {
            ++it;
            continue;
        }
        // Both sweep sets share m_named, so the name must stay if the item waits again.
        if (!m_sweep.count(*it))
            m_named.erase(*it);
        it = m_earlier.erase(it);
    }
}

bool WaitingChanges::wait(const std::string& serverPath)
{
    const std::string path = comparable(serverPath);
    // emplace keeps the spelling recorded first; a later one does not replace it.
    m_named.emplace(path, serverPath);
    return m_sweep.insert(path).second;
}

void WaitingChanges::mergeWaits(const std::string& folder, const std::vector<std::string>& serverPaths)
{
    // The key is the folder as given, not its comparable form, so merged must be called with the
    // same spelling.
    std::set<std::string>& items = m_unmerged[folder];
    items.clear();
    for (const std::string& path : serverPaths)
        items.insert(comparable(path));
}

void WaitingChanges::merged(const std::string& folder)
{
    m_unmerged.erase(folder);
}

void WaitingChanges::setLinkedFolders(const std::vector<std::string>& localPaths)
{
    m_linkedFolders = std::set<std::string>(localPaths.begin(), localPaths.end());
}

std::string WaitingChanges::waitingAtOrBelow(const std::string& path) const
{
    std::string item = firstAtOrBelow(m_sweep, path);
    if (item.empty())
        item = firstAtOrBelow(m_earlier, path);
    for (auto folder = m_unmerged.begin(); item.empty() && folder != m_unmerged.end(); ++folder)
        item = firstAtOrBelow(folder->second, path);
    return item;
}

bool WaitingChanges::waits(const std::string& path) const
{
    // Exact paths only: an upload is not held for an item that waits below it, while removals go
    // through waitingAtOrBelow.
    if (m_sweep.count(path) || m_earlier.count(path))
        return true;
    for (const auto& folder : m_unmerged)
        if (folder.second.count(path))
            return true;
    return false;
}

WaitingChanges::Verdict WaitingChanges::judge(FSSyncRecord& change) const
{
    Verdict verdict;
    // An item of the other kind put in the place of one removes that one.
    const bool removes = change.deleted == 1 || change.replacesOtherKind();
    // Comes before the empty() test, which does not count linked folders; after it, such a removal
    // would be sent whenever nothing waits.
    if (removes)
    {
        const std::string& local = change.getLocalFullPath();
        for (const std::string& folder : m_linkedFolders)
        {
            if (hereOrAbove(folder, local))
            {
                verdict.kind = Verdict::BelowLinkedFolder;
                verdict.because = folder;
                return verdict;
            }
        }
    }
    if (empty())
        return verdict;
    const std::string path = comparable(change.getFullPath());
    if (removes)
    {
        // While "My Files/D/a.txt" waits, removing "My Files/D" gives OverWaitingItem with the
        // file's path as because; a change of the file itself gives AtWaitingItem below.
        verdict.because = waitingAtOrBelow(path);
        if (!verdict.because.empty())
            verdict.kind = Verdict::OverWaitingItem;
    }
    // A rename goes: it takes the waiting item along (see renamed).
    else if (change.renamed != 1 && waits(path))
    {
        verdict.kind = Verdict::AtWaitingItem;
        verdict.because = path;
    }
    return verdict;
}

void WaitingChanges::renamed(const std::string& fromServerPath, const std::string& toServerPath)
{
    const std::string from = comparable(fromServerPath);
    const std::string to = comparable(toServerPath);
    // Renaming "A/Old" to "A/New" files the item "A/Old/k.txt" under "A/New/k.txt", with its
    // former server path as the value. The waiting sets themselves keep the old path.
    auto carry = [&](const std::string& path, const std::string& named) {
        if (hereOrAbove(from, path))
            m_renamedFrom[to + path.substr(from.size())] = named;
    };
    for (const std::set<std::string>* items : {&m_sweep, &m_earlier})
        for (const std::string& path : *items)
        {
            auto named = m_named.find(path);
            carry(path, named == m_named.end() ? path : named->second);
        }
    // mergeWaits records no server spelling, so the comparable path stands in for it.
    for (const auto& folder : m_unmerged)
        for (const std::string& path : folder.second)
            carry(path, path);
}

std::string WaitingChanges::beforeRename(const std::string& serverPath) const
{
    auto found = m_renamedFrom.find(comparable(serverPath));
    return found == m_renamedFrom.end() ? std::string() : found->second;
}

} // namespace Sync
} // namespace Varmel

// Two guards of the sync folder: the delete-approval test that keeps a mass
// deletion (or mass truncation) from reaching the server unasked, and the
// warning about items placed at the top of the sync root, where nothing syncs.
#include "worker/FSWorker.h"

#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <vector>
#include <Poco/DirectoryIterator.h>
#include <Poco/Logger.h>
#include "scan/FolderCacheActivity.h"
#include "store/FSSyncDB.h"
#include "worker/SyncErrorCodes.h"
#include "worker/UiEvent.h"

namespace Varmel {
namespace Sync {

namespace {

// An approval counts for a request of about the size the user approved, made soon after.
const int APPROVAL_SLACK = 9;
const long long APPROVAL_LIFETIME_SECONDS = 599;

std::string deletionsText(unsigned int n)
{
    return n == 1 ? std::string("the 1 deletion") : "the " + std::to_string(n) + " deletions";
}

// Names that belong at the top of the sync root: the sync areas and what
// desktops leave in any folder.
bool belongsAtTop(const std::string& name, const std::string& networkFolderName, const std::string& teamFolderName)
{
    static const char* const fixed[] = {"My Files", "Shared with Me", "desktop.ini", "Desktop.ini", "sync.ico",
                                        ".DS_Store", "Thumbs.db", "thumbs.db"};
    for (const char* known : fixed)
        if (name == known)
            return true;
    return name == networkFolderName || name == teamFolderName || (!name.empty() && name[0] == '.') ||
           name.find("Icon") != std::string::npos;
}

// "2 files and 1 folder": what lies at the top, by kind (a link is not followed).
std::string itemsByKind(const std::string& root, const std::vector<std::string>& names)
{
    int files = 0;
    int folders = 0;
    int others = 0;
    for (const std::string& name : names)
    {
        struct stat st;
        if (::lstat((root + "/" + name).c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            ++others;
        else if (S_ISDIR(st.st_mode))
            ++folders;
        else if (S_ISREG(st.st_mode))
            ++files;
        else
            ++others;
    }
    std::vector<std::string> parts;
    const auto add = [&parts](int n, const char* one, const char* many) {
        if (n > 0)
            parts.push_back(std::to_string(n) + " " + (n == 1 ? one : many));
    };
    add(files, "file", "files");
    add(folders, "folder", "folders");
    add(others, "other item", "other items");
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i)
        text += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

} // namespace

bool FSWorker::requestForChangesApproved(unsigned int removals, unsigned int updates)
{
    // Only removals are held back for approval: with none, there is nothing
    // to ask about, however many files changed. Whether the ones held
    // before were put back is for a scan that saw them all to tell.
    if (removals == 0)
        return true;
    const int changes = static_cast<int>(removals + updates);
    // Whatever lets the removals through ends the request that was pending.
    auto granted = [this, removals](const std::string& why) {
        if (m_pendingApproval > 0)
            endApprovalRequest(deletionsText(removals) + " still waiting " + (removals == 1 ? "goes" : "go") +
                                   " to the server: " + why,
                               static_cast<int>(removals));
        return true;
    };
    if (m_skipDeleteApproval)
        return granted("\"skipdeleteapproval\" is 1");
    const Poco::Int64 total = m_syncDB->getTotalFSFiles();
    if (total <= 50)
        return granted("50 or fewer files are synced now");

    const float share = static_cast<float>(changes) / static_cast<float>(total);
    const int percent = static_cast<int>(static_cast<double>(share) * 100.0);
    syncLog().trace(std::string("requestForChangesApproved") + " Percent Deleted: " + std::to_string(percent) +
                    " Delete Approval Percent: " + std::to_string(m_deleteApprovalPct));
    if (percent < m_deleteApprovalPct)
        return granted("the changed items are now under " + std::to_string(m_deleteApprovalPct) +
                       "% of the synced files");

    const int approved = m_approvedChanges;
    const long long sinceApproval =
        (m_services.clock->now().epochMicroseconds() - m_approvalTime.load()) / Poco::Timestamp::resolution();
    const int difference = approved - changes;
    if (approved >= 1 && difference >= -APPROVAL_SLACK && difference <= APPROVAL_SLACK &&
        sinceApproval <= APPROVAL_LIFETIME_SECONDS)
    {
        // Used up: a later large change needs an approval of its own.
        m_approvedChanges = 0;
        return granted("they were approved");
    }

    // A request is announced again only when it holds a removal the user
    // was not told about: the same removals found by a later scan, or fewer
    // of them as the user puts items back, are the request already told.
    std::vector<std::size_t> held = heldRemovals();
    std::size_t added = 0;
    for (std::size_t key : held)
        added += std::binary_search(m_announcedRemovals.begin(), m_announcedRemovals.end(), key) ? 0 : 1;
    const bool again = m_pendingApproval > 0;
    m_pendingApproval = static_cast<int>(removals);
    if (again && added == 0)
        return false;
    m_announcedRemovals.swap(held);
    // Items, not files: a deleted folder counts beside the files it held.
    std::string waiting = std::to_string(removals) + " deleted or emptied " +
                          (removals == 1 ? "item waits" : "items wait") + " for approval";
    if (again)
        waiting += " (" + std::to_string(added) + " of them new since the last request)";
    syncLog().warning("Delete approval needed: " + waiting + " (" + std::to_string(changes) +
                      " changed items against " + std::to_string(total) + " synced files, " +
                      std::to_string(percent) +
                      "%); they are not sent to the server, other changes are. To send them, set "
                      "\"skipdeleteapproval\" to 1 in syncclientconfig.xml and restart; to keep the files, "
                      "put them back into the sync folder");
    uiPostEvent(6, waiting, changes, false);
    return false;
}

std::vector<std::size_t> FSWorker::heldRemovals() const
{
    std::vector<std::size_t> keys;
    const std::hash<std::string> hash;
    for (const auto& change : m_sendList)
    {
        FSSyncRecord* record = dynamic_cast<FSSyncRecord*>(change.get());
        if (record && isDestructiveChange(*record))
            keys.push_back(hash(record->getLocalFullPath()));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void FSWorker::endApprovalRequest(const std::string& how, int going)
{
    if (m_pendingApproval == 0)
        return;
    m_pendingApproval = 0;
    m_announcedRemovals.clear();
    syncLog().information("Delete approval no longer needed: " + how);
    uiPostEvent(DELETE_APPROVAL_ENDED_EVENT, how, going, false);
}

void FSWorker::noteHeldRemovalsGone(const FolderCacheActivity& scan)
{
    if (m_pendingApproval == 0 || !scan.namesEveryDeletion())
        return;
    if (scan.changesDetected() && !heldRemovals().empty())
        return;
    endApprovalRequest("the held deletions no longer wait (their items are back in the sync folder, or were "
                       "removed on the server too); this client removed none of them on the server",
                       0);
}

void FSWorker::requestRescanLater(const std::string& reason)
{
    const int failures = m_retries.failed(reason, m_services.clock->now());
    m_rescansWaiting.insert(reason);
    syncLog().debug("A new scan looks for the changes held by " + reason + " in " +
                    std::to_string(m_retries.pauseAfter(failures)) + " s");
}

void FSWorker::requestRescansDue()
{
    requestUnreadableRescans();
    const Poco::Timestamp now = m_services.clock->now();
    // An upload the server cut off goes again once its pause is over.
    if (!m_cutUploads.pausesOver(now).empty())
        m_scanRequested = true;
    for (auto it = m_rescansWaiting.begin(); it != m_rescansWaiting.end();)
    {
        if (!m_retries.due(*it, now))
        {
            ++it;
            continue;
        }
        m_scanRequested = true;
        it = m_rescansWaiting.erase(it);
    }
}

void FSWorker::checkForUnsynced()
{
    try
    {
        std::vector<std::string> found;
        for (Poco::DirectoryIterator it(m_syncRoot), end; it != end; ++it)
            if (!belongsAtTop(it.name(), m_networkFolderName, m_teamFolderName))
                found.push_back(it.name());
        std::sort(found.begin(), found.end());

        std::string synced = "My Files, Shared with Me";
        for (const std::string* name : {&m_teamFolderName, &m_networkFolderName})
            if (!name->empty())
                synced += ", " + *name;
        LeftOutItems::Items items;
        for (const std::string& name : found)
            items.emplace(name, LeftOutRule::topLevel(synced));
        // Named once, not at every check: the checks follow every scan.
        const bool news = m_leftOutAtTop.name(items, true, syncLog()) > 0;

        // One warning stands for them while they are there.
        m_syncDB->activityDeleteAllErrors(FSActivity::TypeUnsyncedWarning);
        if (found.empty())
            return;
        const std::string& first = found.front();
        addActivity(FSActivity::TypeUnsyncedWarning, SkipIgnoredLocalTopFilesErrorCode().getCode(),
                    m_syncRoot + "/" + first, "Local File");
        uiPostEvent(16, "", 0, false);
        m_syncDB->setIgnoredFileCount(1, true);
        if (!news)
            return;
        uiPostEvent(4,
                    first + " found at " + m_syncRoot +
                        " will not be synced, remove them or move them inside My Files or other subfolders",
                    0, false);
        // No failure: advice, with each item named on its own line above.
        syncLog().warning("Not synced at the top level of " + m_syncRoot + ": " + itemsByKind(m_syncRoot, found) +
                          "; only " + synced + " are synced, move them into My Files");
    }
    catch (...)
    {
        // An unreadable sync root shows up elsewhere; the warning is only advice.
    }
}

} // namespace Sync
} // namespace Varmel

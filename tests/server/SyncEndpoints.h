#pragma once
#include "server/SyncLocks.h"
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace FerryTest {

struct Account;
class Exchange;
class HandlerRegistry;
class ServerState;

// The sync protocol below "/app/sync/": the list of sync folders with their
// status sets, the status sets of chosen folders, deltas and rechecks, the
// sync lock with its refresh, file checksums and skipped uploads. The
// versions are the tree's own: every change stamps a record with a new
// version of the server's peer, and a folder's status set is the newest
// version at or below it.
class SyncEndpoints
{
public:
    // One folder the server offers for sync.
    struct Folder
    {
        std::string path;
        std::string statusSet;
        bool teamFolder = false;
    };

    explicit SyncEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

    // Test API; each call takes the state lock.
    // Records per delta answer; 0 sends every change in one answer.
    void setPageSize(std::size_t records);
    // An account that may not sync gets "allowsync" "0" and no deltas.
    void setAllowSync(const std::string& account, bool allow);
    // The folders a folder-list request would name, the given network-folder
    // paths included.
    std::vector<Folder> folders(const std::string& account, const std::vector<std::string>& extraPaths = {});
    // The paths the account's clients asked to recheck, in order.
    std::vector<std::string> rechecks(const std::string& account);
    // The client ("name") that holds the account's sync lock, or empty.
    std::string lockHolder(const std::string& account);
    // Path and size of each upload a client reported as skipped, in order.
    std::vector<std::pair<std::string, long long>> skippedUploads(const std::string& account);

private:
    // A client taken through a folder's delta page by page: it holds what was
    // live where the run began and what the pages before sent it live.
    struct PagedRun
    {
        long long heldAt = 0;           // the posted version of the run's first request
        std::string lastCut;            // the status text the last page handed out
        std::set<std::string> sentLive; // paths of live records sent in this run
    };
    using ListingKey = std::tuple<std::string, std::string, std::string>;   // account, client, folder

    void folderList(Exchange& ex);
    void folderStatusSet(Exchange& ex);
    void delta(Exchange& ex);
    void recheck(Exchange& ex);
    void lock(Exchange& ex);
    void unlock(Exchange& ex);
    void refreshLock(Exchange& ex);
    void checksum(Exchange& ex);
    void skipUpload(Exchange& ex);

    // Lock held for the following.
    std::vector<Folder> offeredFolders(Account& account, const std::vector<std::string>& extraPaths);
    // The given paths that are folders, added to listed where they overlap
    // none of its folders.
    std::vector<Folder> chosenFolders(Account& account, const std::vector<std::string>& paths, std::vector<Folder> listed);
    bool folderWanted(Account& account, const std::string& path, const std::vector<Folder>& listed) const;
    Folder describe(Account& account, const std::string& path) const;
    // The answers are built under the lock and sent after it is released.
    std::string foldersAnswer(Account& account, const std::vector<Folder>& folders) const;
    std::string deltaAnswer(Account& account, const std::string& folder, const std::string& client,
                            const std::string& posted);

    ServerState& m_state;
    std::size_t m_pageSize = 0;
    std::set<std::string> m_syncDisabled;
    std::map<std::string, std::vector<std::string>> m_rechecks;
    std::map<ListingKey, PagedRun> m_runs;
    SyncLocks m_locks;
    std::map<std::string, std::vector<std::pair<std::string, long long>>> m_skipped;
};

} // namespace FerryTest

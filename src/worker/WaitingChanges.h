#pragma once
// Every record a folder's delta brings ends in one of three ways: it is
// placed in the sync folder and saved with the folder's records; it is
// refused (its names would reach outside the sync folder, or a rule leaves
// it out); or it waits, with its version, for a later pass, and the folder's
// stored status set does not move past it unless the server was asked to
// send it again. Here are the ones that wait, and the one rule that keeps
// the user's changes from being sent over them: nothing local at or above a
// waiting item goes to the server while it waits, neither a removal of it or
// of a folder above it, nor an upload in its place. A rename this client
// sends carries a waiting item along, and the item keeps waiting under its
// new name.
//
// A folder of the sync folder that was a link since it was last synced as a
// folder has records that say nothing about what its folder holds now: while
// it is so marked, a removal at or below it is not sent either, and the
// server's copy is asked for again instead, as at a first sync.
//
// Server paths are compared as both sides name them: "/" between the names,
// each in NFC form. Local paths are relative to the sync root. Used by the
// worker thread only.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

class FSSyncRecord;

class WaitingChanges
{
public:
    // What becomes of one change of the local change list.
    struct Verdict
    {
        enum Kind
        {
            Send,             // nothing waits in its way
            OverWaitingItem,  // it removes a waiting item or a folder above one
            AtWaitingItem,    // it would replace a waiting version
            BelowLinkedFolder // it removes an item of a folder that was a link
        };
        Kind kind = Send;
        // The waiting item, or the folder that was a link.
        std::string because;
    };

    // A server sweep begins. What waited in the last one waits on until the
    // delta of its sync folder is read again (what still waits then meets
    // this sweep again), so that a sweep that ends early, or skips a folder,
    // lets nothing go over it; the items of unmerged deltas wait until their
    // folder merges.
    void newSweep();
    // The delta of the sync folder was read in this sweep: its items of
    // earlier sweeps wait no longer unless they wait again.
    void folderFetched(const std::string& folder);
    // The item waits in this sweep: it could not be placed lately, its
    // download failed or waits for its next try, or a link (or nothing
    // reachable) stands where its folder should be. True the first time in
    // the sweep.
    bool wait(const std::string& serverPath);
    // The items of a folder's delta that could not be merged, in place of
    // those of its last failed merge.
    void mergeWaits(const std::string& folder, const std::vector<std::string>& serverPaths);
    // The folder's delta merged: its items wait no longer for that.
    void merged(const std::string& folder);
    bool empty() const { return m_sweep.empty() && m_earlier.empty() && m_unmerged.empty(); }

    // The folders that were links (local paths), as stored.
    void setLinkedFolders(const std::vector<std::string>& localPaths);

    // What becomes of a change of the local change list.
    Verdict judge(FSSyncRecord& change) const;

    // A folder rename this client sent: the items waiting at or below the
    // old path come under the new one in the sweep that follows.
    void renamed(const std::string& fromServerPath, const std::string& toServerPath);
    // The server path a waiting item had before such a rename; empty when none.
    std::string beforeRename(const std::string& serverPath) const;
    // The sweep that followed the renames has ended.
    void forgetRenames() { m_renamedFrom.clear(); }

    // The form in which server paths are compared.
    static std::string comparable(const std::string& serverPath);
    // Whether folder is path or lies above it (whole names only).
    static bool hereOrAbove(const std::string& folder, const std::string& path);
    // The first of the paths that lies at or below the folder; empty when none does.
    static std::string firstAtOrBelow(const std::set<std::string>& paths, const std::string& folder);

private:
    // A waiting item at or below the path, this sweep's or an unmerged one; empty when none.
    std::string waitingAtOrBelow(const std::string& path) const;
    bool waits(const std::string& path) const;

    // This sweep's items and those of earlier sweeps whose folder was not
    // read since (comparable paths), each with its server path as the delta
    // named it.
    std::set<std::string> m_sweep;
    std::set<std::string> m_earlier;
    std::map<std::string, std::string> m_named;
    // By sync folder, comparable paths.
    std::map<std::string, std::set<std::string>> m_unmerged;
    std::set<std::string> m_linkedFolders;
    // Comparable new path to the server path the item had before the rename.
    std::map<std::string, std::string> m_renamedFrom;
};

} // namespace Sync
} // namespace Varmel

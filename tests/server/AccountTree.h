#pragma once
#include "server/ServerPathMap.h"
#include "server/TreeItem.h"
#include <map>
#include <string>
#include <vector>

namespace FerryTest {

class VersionSource;

// The file tree of one account: records in memory (tombstones included), file
// contents on disk below <root>/files mirroring the server paths. Paths given
// to it are server paths; they are normalised and a path with "." or ".."
// components is refused. Not thread-safe: the server's state lock guards it.
class AccountTree
{
public:
    AccountTree(const std::string& root, const ServerPathMap& map, VersionSource& versions);

    const ServerPathMap& pathMap() const { return m_map; }
    // Changes where the client mirrors the network and team folders; record
    // ids follow the new local places.
    void setFolderNames(const std::string& networkFolderName, const std::string& teamFolderName,
                        const std::string& teamFolderAccount);

    // The live item at path (folders included), or null. "/" is the virtual
    // root and never an item.
    const TreeItem* find(const std::string& path) const;
    bool isFolder(const std::string& path) const;
    std::vector<TreeItem> children(const std::string& folder) const;
    // Every record, tombstones included, in path order.
    std::vector<TreeItem> records() const;
    // Records at or below folder changed after version, in version order.
    std::vector<TreeItem> changesSince(const std::string& folder, long long version) const;
    // The same records in place, valid while the tree is not changed.
    std::vector<const TreeItem*> changedSince(const std::string& folder, long long version) const;
    // Newest version of any record at or below folder; 0 when none.
    long long folderVersion(const std::string& folder) const;

    bool makeFolder(const std::string& path, long long modified, bool parents, std::string& err);
    // Moves a finished temporary file into place as the file at path.
    bool commitFile(const std::string& path, const std::string& tempFile, long long modified,
                    bool overwrite, std::string& err);
    bool writeFile(const std::string& path, const std::string& content, long long modified, std::string& err);
    bool readFile(const std::string& path, std::string& content) const;
    bool remove(const std::string& path, std::string& err);
    bool move(const std::string& from, const std::string& to, bool overwrite, std::string& err);
    bool copy(const std::string& from, const std::string& to, std::string& err);
    bool lock(const std::string& path, const std::string& by, int readLock, const std::string& expiration,
              std::string& err);
    bool unlock(const std::string& path, std::string& err);
    // Gives the record at path (live or tombstone) a new version, so that the
    // next deltas carry it again; false when the path has no record.
    bool touch(const std::string& path);
    // Sets the live item's friendly name, flags and attribute list as another
    // client's change would, with a new version; false when there is no item.
    bool setMeta(const std::string& path, const std::string& friendly, const std::string& flags,
                 const std::string& attribs);

    std::string diskPath(const std::string& path) const;
    // A file below the tree's private upload folder for the given key.
    std::string uploadPath(const std::string& key) const;
    // Adopts what is on disk: the records the server saved last time
    // (saveRecords) keep their versions while their file or folder is on
    // disk as it was then (a file of the same size and time); what is new or
    // changed on disk gets a new version, and a record whose item is no
    // longer there becomes a tombstone.
    void loadFromDisk();
    // Writes every record (tombstones, versions and what other clients left
    // on them included) to the records file beside the account's files, so
    // that a server started again on the same folder goes on from them: its
    // clients see only what changed meanwhile. False, with a reason, when it
    // could not be written; the file before stays then.
    bool saveRecords(std::string& err) const;
    std::string recordsFile() const { return m_root + "/records.txt"; }
    // Keeps the account's name and password beside its files, so that a
    // server started again on the data folder knows the accounts made while
    // this one ran; a failure is logged.
    void keepAccount(const std::string& name, const std::string& password) const;
    // The name and password kept in an account's folder; false when it holds none.
    static bool keptAccount(const std::string& folder, std::string& name, std::string& password);

private:
    // The records of the file saveRecords wrote, over those in memory.
    void loadRecords();
    TreeItem& put(const std::string& path, bool folder);
    void tombstone(TreeItem& item);
    bool ensureParents(const std::string& path, bool create, std::string& err);
    std::vector<TreeItem*> liveWithin(const std::string& path);

    std::string m_root;
    ServerPathMap m_map;
    VersionSource& m_versions;
    std::map<std::string, TreeItem> m_items;
};

} // namespace FerryTest

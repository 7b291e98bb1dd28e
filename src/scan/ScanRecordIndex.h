#pragma once
// The records a folder scan compares the tree with, by local folder: in each
// folder the records by the last component of their local path, and the live
// records whose local parent it is.
//
// A scan looks up every entry of the tree once. A search by folder and then
// by name within the folder touches a few dozen entries where one tree of a
// million full paths compares long shared prefixes all the way down. And the
// index keeps, next to each record, its name, its size and whether it was live
// when loaded, so that an unchanged file and a record still on disk are told
// without reading the record itself: a million records do not fit in any
// cache, and reading each one in the tree's order would cost a memory access
// per file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <Poco/Types.h>
#include "core/DataSyncStore.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

class ScanRecordIndex
{
    struct Named;
    struct Slot;

public:
    ScanRecordIndex();
    ~ScanRecordIndex();
    ScanRecordIndex(const ScanRecordIndex&) = delete;
    ScanRecordIndex& operator=(const ScanRecordIndex&) = delete;

    // Indexes the store's records in their UUID order, leaving out those
    // flagged "SKIP"; a deleted record is found by its path but is no live
    // child of its parent. Of two records with one local path the first
    // stays. False when stopped() ended the load half-way.
    //
    // While the index holds them, no record may change its name, paths or
    // flags, and each change of whether a loaded record is deleted or of its
    // size must be told through changed().
    bool load(const DataSync::DataSyncStore& store, const std::function<bool()>& stopped);
    // A record the scan created, for a path that has none yet: found by its
    // path, and a live child of its parent after the loaded ones.
    void add(const FSSyncRecordPtr& record);
    // The record was deleted, revived or given another size.
    void changed(const FSSyncRecordPtr& record);
    void clear();

    // A record found, and what the index knows of it without reading it.
    class Found
    {
    public:
        explicit operator bool() const { return m_named || m_added; }
        FSSyncRecordPtr record() const;
        // Live when loaded and not changed since: the record is live.
        bool knownLive() const;
        // The same, and of this size.
        bool knownLive(Poco::Int64 size) const;

    private:
        friend class ScanRecordIndex;
        const Named* m_named = nullptr;
        const FSSyncRecordPtr* m_added = nullptr;
    };

    // The record of a local path; empty when there is none.
    FSSyncRecordPtr find(const std::string& localFullPath) const;
    // The live records whose local parent is parent, in the order described
    // at load and add.
    void liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const;
    // The same, less the records the index knows to be live, unchanged and
    // named by a name for which present(name) is true. Returns how many live
    // children there are, those left out included.
    std::size_t liveChildrenNotIn(const std::string& parent,
        const std::function<bool(std::string_view)>& present, std::vector<FSSyncRecordPtr>& out) const;

    // Look-ups of the paths folder + "/" + name of one folder (a folder ""
    // stands for the paths name alone) that find the folder once.
    class Folder
    {
    public:
        Found find(const std::string& name);

    private:
        friend class ScanRecordIndex;
        Folder(const ScanRecordIndex& index, const std::string& folder) : m_index(index), m_folder(folder) {}
        const ScanRecordIndex& m_index;
        const std::string m_folder;
        const Slot* m_slot = nullptr; // looked for again while there is none
    };
    Folder folder(const std::string& folder) const { return Folder(*this, folder); }

private:
    enum Flags : std::uint8_t
    {
        LIVE = 1,         // not deleted when loaded
        CHANGED = 2,      // told through changed()
        NAME_IS_LEAF = 4, // the record's name is the last component of its path
        IN_PARENT = 8     // the folder of its path is its local parent
    };
    struct Named
    {
        Poco::Int64 size; // when loaded
        FSSyncRecordPtr record;
        std::uint32_t leafAt; // in the slot's leaves
        std::uint32_t leafLength;
        std::uint8_t flags;
    };
    struct Keyed
    {
        std::uint32_t hash; // of the leaf
        std::uint32_t position; // in named
        bool operator<(const Keyed& other) const
        {
            return hash != other.hash ? hash < other.hash : position < other.position;
        }
    };
    struct Slot
    {
        std::vector<Named> named; // loaded records, in load order
        std::vector<Keyed> byHash; // equal hashes in load order
        std::string leaves; // the leaves of named, one after another
        std::map<std::string, FSSyncRecordPtr, std::less<>> added; // created by the scan, by leaf
        // Live children that are not IN_PARENT of this slot's named, in load
        // order, then the children the scan created.
        std::vector<FSSyncRecordPtr> otherChildren;
        std::size_t loadedOtherChildren = 0;
        std::string_view leaf(const Named& named) const
        {
            return std::string_view(leaves).substr(named.leafAt, named.leafLength);
        }
    };

    // A path without "/" lies in m_top; any other in the slot of the folder
    // before its last "/".
    const Slot* pathSlot(const std::string& path, std::string_view& leaf) const;
    Slot& pathSlotFor(const std::string& path, std::string& folder, std::string_view& leaf);
    const Slot* folderSlot(const std::string& folder) const;
    static Found findIn(const Slot* slot, std::string_view leaf);
    static void order(Slot& slot);
    // Returns the number of children skipped.
    std::size_t children(const std::string& parent, const std::function<bool(const Named&)>& skip,
        std::vector<FSSyncRecordPtr>& out) const;

    std::unordered_map<std::string, Slot> m_folders;
    Slot m_top;
};

} // namespace Sync
} // namespace Varmel

#pragma once
// The records a folder scan compares the tree with, by local folder: in each
// folder the records by the last component of their local path, and the live
// records whose local parent it is. A scan looks up every entry of the tree
// once; a search by folder and then by name within the folder touches a few
// dozen records where one tree of a million full paths would compare long
// shared prefixes all the way down, and the index holds no copy of a path but
// one per folder.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "core/DataSyncStore.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

class ScanRecordIndex
{
    struct Slot;

public:
    ScanRecordIndex();
    ~ScanRecordIndex();
    ScanRecordIndex(const ScanRecordIndex&) = delete;
    ScanRecordIndex& operator=(const ScanRecordIndex&) = delete;

    // Indexes the store's records in their UUID order, leaving out those
    // flagged "SKIP"; a deleted record is found by its path but is no live
    // child of its parent. Of two records with one local path the first
    // stays. False when stopped() ended the load half-way. The records must
    // not change their paths while the index holds them.
    bool load(const DataSync::DataSyncStore& store, const std::function<bool()>& stopped);
    // A record the scan created, for a path that has none yet: found by its
    // path, and a live child of its parent after the loaded ones.
    void add(const FSSyncRecordPtr& record);
    void clear();

    // The record of a local path; empty when there is none.
    FSSyncRecordPtr find(const std::string& localFullPath) const;
    // The live records whose local parent is parent, in the order described
    // at load and add.
    void liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const;

    // Look-ups of the paths folder + "/" + name of one folder (a folder ""
    // stands for the paths name alone) that find the folder once.
    class Folder
    {
    public:
        FSSyncRecordPtr find(const std::string& name);

    private:
        friend class ScanRecordIndex;
        Folder(const ScanRecordIndex& index, const std::string& folder) : m_index(index), m_folder(folder) {}
        const ScanRecordIndex& m_index;
        const std::string& m_folder;
        const Slot* m_slot = nullptr; // looked for again while there is none
    };
    // Valid while folder is.
    Folder folder(const std::string& folder) const { return Folder(*this, folder); }

private:
    struct Named
    {
        std::size_t hash; // of the leaf; the order within a slot
        std::string_view leaf; // the record's name, or a text of m_leaves
        FSSyncRecordPtr record;
    };
    struct Slot
    {
        std::vector<Named> named; // loaded records by leaf hash; equal leaves in load order
        std::map<std::string, FSSyncRecordPtr, std::less<>> added; // created by the scan, by leaf
        std::vector<FSSyncRecordPtr> children; // live records whose local parent this is
    };

    // A path without "/" lies in m_top; any other in the slot of the folder
    // before its last "/".
    const Slot* pathSlot(const std::string& path, std::string_view& leaf) const;
    Slot& pathSlotFor(const std::string& path, std::string& folder, std::string_view& leaf);
    const Slot* folderSlot(const std::string& folder) const;
    static FSSyncRecordPtr findIn(const Slot* slot, std::string_view leaf);
    static void order(std::vector<Named>& named);
    std::string_view leafText(const FSSyncRecordPtr& record, std::string_view leaf);

    std::unordered_map<std::string, Slot> m_folders;
    Slot m_top;
    // Leaves that differ from their record's name (rare), each in an
    // allocation of its own, so that a view of it outlives more additions.
    std::vector<std::unique_ptr<std::string>> m_leaves;
};

} // namespace Sync
} // namespace Varmel

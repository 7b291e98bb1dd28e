#pragma once
// The records a folder scan compares the tree with, by local folder: in each
// folder the records by the last component of their local path, and the live
// records whose local parent it is.
//
// A scan looks up every entry of the tree once. A search by folder and then
// by name within the folder touches a few dozen entries where one tree of a
// million full paths compares long shared prefixes all the way down. And the
// index keeps, next to each record, its UUID, name, size, times, flags and
// whether it was live when loaded, so that an unchanged file and a record still on disk
// are told without the record itself.
//
// Loaded from the database, the index holds only those columns: a scan that
// finds a million files unchanged builds no record at all, and the few records
// a scan changes, revives or deletes are read by their UUID when first asked
// for. Loaded from a store, it holds the store's records from the start.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <Poco/Types.h>
#include <Poco/UUID.h>
#include "core/DataSyncStore.h"
#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

class FSSyncDB;
struct ScanRow;

class ScanRecordIndex
{
    struct Named;
    struct Slot;

public:
    // Reads the full record of a loaded row by its UUID.
    typedef std::function<FSSyncRecordPtr(const Poco::UUID&)> Fetch;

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
    // The same from the database's rows, without their records: fetch reads
    // a record the first time it is asked for. The rows of a folder are taken
    // in UUID order, as from a store. False when stopped() ended the load or
    // the rows could not be read.
    bool load(FSSyncDB& db, const Fetch& fetch, const std::function<bool()>& stopped);
    // How many rows the last load from the database read, skipped ones included.
    std::size_t rowsRead() const { return m_rowsRead; }
    // A record the scan created, for a path that has none yet: found by its
    // path, and a live child of its parent after the loaded ones.
    void add(const FSSyncRecordPtr& record);
    // The record was deleted, revived or given another size; from now on the
    // index hands out this object for it.
    void changed(const FSSyncRecordPtr& record);
    void clear();

    // A record found, and what the index knows of it without reading it.
    class Found
    {
    public:
        explicit operator bool() const { return m_named || m_added; }
        // Read when first asked for, from a loaded row.
        FSSyncRecordPtr record() const;
        // Live when loaded and not changed since: the record is live.
        bool knownLive() const;
        // The same, and of this size.
        bool knownLive(Poco::Int64 size) const;
        // The same, and a file of this size and modification time (a UTC
        // time value, and nanoseconds since 1970) counts as unchanged by the
        // quick check (AttributeManager::sameAsSynced).
        bool knownUnchanged(Poco::Int64 size, Poco::Int64 modified, Poco::Int64 modifiedNs) const;
        // The record's flags.
        const std::string& flags() const;
        // Whether the record is a folder, told without reading a loaded record.
        bool isFolder() const;

    private:
        friend class ScanRecordIndex;
        const ScanRecordIndex* m_index = nullptr;
        const Named* m_named = nullptr;
        const FSSyncRecordPtr* m_added = nullptr;
    };

    // The record of a local path; empty when there is none.
    FSSyncRecordPtr find(const std::string& localFullPath) const;
    Found locate(const std::string& localFullPath) const;
    // The live records whose local parent is parent, in the order described
    // at load and add.
    void liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const;
    // Whether named(name) holds for the name of one of them, asked in that
    // order; no record is read that the index does not hold already.
    bool anyLiveChild(const std::string& parent, const std::function<bool(std::string_view)>& named) const;
    // The same, less the records the index knows to be live, unchanged and
    // named by a name for which present(name) is true. Returns how many live
    // children there are, those left out included.
    std::size_t liveChildrenNotIn(const std::string& parent,
        const std::function<bool(std::string_view)>& present, std::vector<FSSyncRecordPtr>& out) const;
    // Whether one of them has a name whose NFC form is name; a name without
    // one matches nothing. The answer of anyLiveChild() for that question,
    // without normalising every name each time: the first question about a
    // folder reads its children's names once (reading no record), later ones
    // and the records added since cost a look-up.
    bool hasLiveChildNamedInNfc(const std::string& parent, const std::string& name) const;
    // The first of them, found the same way; nothing when there is none.
    // Valid until the next add().
    Found liveChildNamedInNfc(const std::string& parent, const std::string& name) const;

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
        IN_PARENT = 8,    // the folder of its path is its local parent
        FOLDER = 16       // a folder when loaded
    };
    struct Named
    {
        Poco::UUID id;
        Poco::Int64 size; // when loaded
        // Whole seconds of the record's time and of the local file's time at
        // the last sync (NO_TIME when none was stored), when loaded.
        Poco::Int64 modifiedSecond;
        Poco::Int64 syncedSecond;
        // The local file's exact time at the last sync, when it belongs to
        // the row (AttributeManager::syncedNanos), when loaded.
        Poco::Int64 syncedNs;
        mutable FSSyncRecordPtr record; // empty until read
        std::uint32_t leafAt; // in the slot's leaves
        std::uint32_t leafLength;
        std::uint32_t nameAt; // the record's name, in the slot's leaves
        std::uint32_t nameLength;
        std::uint16_t flagText; // in m_flagTexts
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
    // A loaded record kept in another folder's slot.
    struct Ref
    {
        const Slot* slot;
        std::uint32_t position;
        const Named& named() const { return slot->named[position]; }
    };
    // The live children of a folder that has been asked about by NFC name,
    // by the hash of that form; whether one is still live is asked when it is
    // found.
    struct NfcNames
    {
        // Loaded children: position in the slot's named, or, past its end,
        // in its otherChildren.
        std::vector<Keyed> loaded;
        // Created children: hash to position in the slot's addedChildren.
        std::unordered_multimap<std::uint32_t, std::uint32_t> added;
    };
    struct Slot
    {
        std::vector<Named> named; // loaded records, in load order
        std::vector<Keyed> byHash; // equal hashes in load order
        std::string leaves; // the leaves (and other names) of named, one after another
        std::map<std::string, FSSyncRecordPtr, std::less<>> added; // created by the scan, by leaf
        // Live children that are not IN_PARENT of this slot's named, in load
        // order, and the children the scan created.
        std::vector<Ref> otherChildren;
        std::vector<FSSyncRecordPtr> addedChildren;
        mutable std::unique_ptr<NfcNames> nfcNames; // built on the first question
        std::string_view text(std::uint32_t at, std::uint32_t length) const
        {
            return std::string_view(leaves).substr(at, length);
        }
        std::string_view leaf(const Named& named) const { return text(named.leafAt, named.leafLength); }
    };
    // What one record gives the index.
    struct Row
    {
        const Poco::UUID& id;
        std::string_view localParent;
        std::string_view name;
        std::string_view localFullPath;
        Poco::Int64 size;
        Poco::Int64 modified;
        std::string_view fileModTime;
        Poco::Int64 fileModNs;
        std::string_view flags;
        bool deleted;
        bool folder;
    };

    // A path without "/" lies in m_top; any other in the slot of the folder
    // before its last "/".
    const Slot* pathSlot(const std::string& path, std::string_view& leaf) const;
    Slot& pathSlotFor(std::string_view path, std::string_view& leaf);
    const Slot* folderSlot(const std::string& folder) const;
    Found findIn(const Slot* slot, std::string_view leaf) const;
    void start();
    void insert(const Row& row, FSSyncRecordPtr record);
    void finish();
    std::uint16_t flagText(std::string_view flags);
    FSSyncRecordPtr recordOf(const Named& named) const;
    // Visits the live children of parent in order: a loaded record as its
    // Named, with its name as the slot holds it; a created one as its record.
    void children(const std::string& parent,
        const std::function<void(const Named*, const Slot*, const FSSyncRecordPtr*)>& visit) const;
    // A loaded child's name, from its record once read; false when that
    // record is deleted.
    static bool liveName(const Named& named, const Slot& holder, std::string_view& name);
    static void rememberNfcName(NfcNames& names, std::string_view name, std::uint32_t position, bool added);
    const NfcNames& nfcNames(const Slot& slot) const;

    std::unordered_map<std::string, Slot> m_folders;
    Slot m_top;
    std::vector<std::string> m_flagTexts;
    Fetch m_fetch;
    // While a load runs: the slots of the parents met, by the hash of their
    // text, open addressing over a power of two; the rows come in no order of
    // their parents, and a probe in one small array spares building a key.
    struct Probe
    {
        std::size_t hash;
        const std::string* key; // empty: a free entry
        Slot* slot;
    };
    Slot& parentSlot(std::string_view parent);
    std::vector<Probe> m_probes;
    std::size_t m_probed = 0;
    std::size_t m_rowsRead = 0;
};

} // namespace Sync
} // namespace Varmel

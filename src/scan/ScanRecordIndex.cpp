/*
 * Builds an in-memory index of sync records by folder and answers a scan's look-ups from it. A
 * load passes each record it keeps through insert() as a row of views, and finish() then puts
 * every folder into UUID order and builds the hash tables that findIn() searches. The loaded part
 * is read-only after that, except for what recordOf() caches and changed() marks; records the scan
 * creates go into separate containers through add(). Names and leaves lie packed in one string per
 * folder and are reached by offset, so a loaded row needs no string of its own. Found and the
 * internal references point into the folder slots, so they hold only until the next clear() or
 * load.
 */
#include "scan/ScanRecordIndex.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include "scan/AttributeManager.h"
#include "scan/FSEntry.h"
#include "scan/FSUtil.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

// Folds the hash into 32 bits to keep the table entries small. Different leaves can therefore
// share a value, and each look-up compares the text as well. Widening to 64 bits first keeps the
// shift by 32 defined where size_t has only 32 bits.
std::uint32_t leafHash(std::string_view leaf)
{
    const std::size_t hash = std::hash<std::string_view>()(leaf);
    return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
}

// No second that a time text or a file can have.
const Poco::Int64 NO_TIME = std::numeric_limits<Poco::Int64>::min();

// flags() returns a reference, so the empty answer needs an object that outlives the call.
const std::string& noFlags()
{
    static const std::string empty;
    return empty;
}

} // namespace

ScanRecordIndex::ScanRecordIndex() = default;

ScanRecordIndex::~ScanRecordIndex() = default;

void ScanRecordIndex::clear()
{
    m_folders.clear();
    m_top = Slot();
    // Entry 0 is the empty text, which flagText() relies on when it returns 0 without searching.
    m_flagTexts.assign(1, std::string());
    m_fetch = Fetch();
    // The probes hold pointers to keys and slots of m_folders, so they must not outlive its
    // contents.
    m_probes.clear();
    m_probed = 0;
    m_rowsRead = 0;
}

// Reads the record on first use and keeps it in the mutable field, so even const look-ups write to
// the index. An empty result of the fetch is not remembered, and the next request asks again.
// After a load from a store each record is already there and m_fetch is empty.
FSSyncRecordPtr ScanRecordIndex::recordOf(const Named& named) const
{
    if (!named.record && m_fetch)
        named.record = m_fetch(named.id);
    return named.record;
}

FSSyncRecordPtr ScanRecordIndex::Found::record() const
{
    if (m_named)
        return m_index->recordOf(*m_named);
    return m_added ? *m_added : FSSyncRecordPtr();
}

bool ScanRecordIndex::Found::knownLive() const
{
    // Tests two bits at once: LIVE must be set and CHANGED clear. Flags 9 (LIVE and IN_PARENT)
    // give 9 & 3 = 1 and pass; after changed() they are 11, and 11 & 3 = 3 fails. A record the
    // scan created has no Named and is never known live.
    return m_named && (m_named->flags & (LIVE | CHANGED)) == LIVE;
}

bool ScanRecordIndex::Found::knownLive(Poco::Int64 size) const
{
    return knownLive() && m_named->size == size;
}

bool ScanRecordIndex::Found::knownUnchanged(Poco::Int64 size, Poco::Int64 modified, Poco::Int64 modifiedNs) const
{
    if (!knownLive(size) || (m_named->flags & FOLDER))
        return false;
    // When both sides have nanoseconds they alone decide: a difference there is not excused by
    // equal seconds below.
    if (m_named->syncedNs != AttributeManager::NO_NANOS && modifiedNs != AttributeManager::NO_NANOS)
        return modifiedNs == m_named->syncedNs;
    const Poco::Int64 seconds = AttributeManager::wholeSeconds(modified);
    // Either time will do, the record's own or the file's at the last sync. NO_TIME in
    // syncedSecond equals no file's second, so a missing sync time cannot match.
    return seconds == m_named->modifiedSecond || seconds == m_named->syncedSecond;
}

bool ScanRecordIndex::Found::isFolder() const
{
    // A record already held answers for itself; the bit taken at load serves only while none has
    // been read.
    if (m_named)
        return m_named->record ? m_named->record->getType() == FSTypeFolder : (m_named->flags & FOLDER) != 0;
    return m_added && (*m_added)->getType() == FSTypeFolder;
}

const std::string& ScanRecordIndex::Found::flags() const
{
    if (m_named)
        return m_named->record ? m_named->record->getFlags() : m_index->m_flagTexts[m_named->flagText];
    return m_added ? (*m_added)->getFlags() : noFlags();
}

// The variant for loading: it creates the folder's slot if needed. "a/b/c.txt" gives the slot of
// "a/b" and the leaf "c.txt"; "c.txt" alone gives m_top. The leaf is a view into the caller's
// path.
ScanRecordIndex::Slot& ScanRecordIndex::pathSlotFor(std::string_view path, std::string_view& leaf)
{
    const std::string_view::size_type slash = path.rfind('/');
    if (slash == std::string_view::npos)
    {
        leaf = path;
        return m_top;
    }
    leaf = path.substr(slash + 1);
    return parentSlot(path.substr(0, slash));
}

// The look-up variant: it creates nothing and returns null for an unknown folder. The leaf views
// the text of path, so path must outlive it.
const ScanRecordIndex::Slot* ScanRecordIndex::pathSlot(const std::string& path, std::string_view& leaf) const
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        leaf = path;
        return &m_top;
    }
    leaf = std::string_view(path).substr(slash + 1);
    auto found = m_folders.find(path.substr(0, slash));
    return found == m_folders.end() ? nullptr : &found->second;
}

// Here "" means m_top, where paths without a slash lie. The children of the parent "" are kept
// elsewhere, in the entry "" of m_folders.
const ScanRecordIndex::Slot* ScanRecordIndex::folderSlot(const std::string& folder) const
{
    if (folder.empty())
        return &m_top;
    auto found = m_folders.find(folder);
    return found == m_folders.end() ? nullptr : &found->second;
}

ScanRecordIndex::Slot& ScanRecordIndex::parentSlot(std::string_view parent)
{
    // Keeps the table at most half full, so that the search below always meets a free entry and
    // ends. With 1024 entries and 512 parents, 1024 < 2 * 513 holds and the table grows to 2048.
    // The size stays a power of two, which the mask needs.
    if (m_probes.size() < 2 * (m_probed + 1))
    {
        std::vector<Probe> probes(m_probes.empty() ? 1024 : 2 * m_probes.size(), Probe{0, nullptr, nullptr});
        const std::size_t mask = probes.size() - 1;
        for (const Probe& probe : m_probes)
        {
            if (!probe.key)
                continue;
            // The stored hash places the entry again without reading the key's text.
            std::size_t i = probe.hash & mask;
            while (probes[i].key)
                i = (i + 1) & mask;
            probes[i] = probe;
        }
        m_probes.swap(probes);
    }
    const std::size_t hash = std::hash<std::string_view>()(parent);
    const std::size_t mask = m_probes.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask)
    {
        Probe& probe = m_probes[i];
        if (!probe.key)
        {
            // An unordered_map never moves its elements, even when it rehashes, so the probe may
            // keep pointers to the key and the slot while more folders are added.
            auto entry = m_folders.emplace(std::string(parent), Slot()).first;
            probe = Probe{hash, &entry->first, &entry->second};
            ++m_probed;
            return entry->second;
        }
        // Comparing the full hashes first avoids most text comparisons between parents that merely
        // share a place in the table.
        if (probe.hash == hash && *probe.key == parent)
            return *probe.slot;
    }
}

// Stores each distinct flags text once and returns its index. The search is linear, which suits a
// small number of distinct texts.
std::uint16_t ScanRecordIndex::flagText(std::string_view flags)
{
    if (flags.empty())
        return 0;
    for (std::size_t i = 1; i < m_flagTexts.size(); ++i)
    {
        if (m_flagTexts[i] == flags)
            return static_cast<std::uint16_t>(i);
    }
    // The largest index is 65535, so a table of 65536 texts is full; one more would wrap round to
    // 0 and read as no flags.
    if (m_flagTexts.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::length_error("too many kinds of flags for the record index");
    m_flagTexts.emplace_back(flags);
    return static_cast<std::uint16_t>(m_flagTexts.size() - 1);
}

void ScanRecordIndex::start()
{
    clear();
}

// Files one row under the folder of its path and, if it is live and its local parent is another
// folder, also as a reference under that parent. The row's texts are copied into the slot, so its
// views need to last only for this call. The order is left to finish().
void ScanRecordIndex::insert(const Row& row, FSSyncRecordPtr record)
{
    if (row.flags == "SKIP")
        return;
    const std::string_view path = row.localFullPath;
    const std::string_view parent = row.localParent;
    const std::string_view::size_type slash = path.rfind('/');
    // True when the path is exactly parent, "/" and a leaf: for "a/b/c.txt" and "a/b" the last
    // slash is at 3, the parent's length, and the first 3 characters agree. A path without a slash
    // is never in its parent, not even in "", and gets a reference instead.
    const bool inParent =
        slash != std::string_view::npos && slash == parent.size() && path.compare(0, slash, parent) == 0;
    std::string_view leaf;
    Slot* slot;
    if (inParent)
    {
        slot = &parentSlot(parent);
        leaf = path.substr(slash + 1);
    }
    else
    {
        slot = &pathSlotFor(path, leaf);
    }
    // In the usual case the name shares the leaf's text, and only a differing name takes extra
    // room.
    const bool nameIsLeaf = leaf == row.name;
    // Offsets into leaves are 32 bits wide, so the check comes before anything is appended.
    if (slot->leaves.size() + leaf.size() + (nameIsLeaf ? 0 : row.name.size()) >
        std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("folder too large for the record index");
    const bool live = !row.deleted;
    const auto position = static_cast<std::uint32_t>(slot->named.size());
    // This may add a folder to m_folders, but slot stays valid because elements do not move. The
    // position is the one before sorting; finish() translates it.
    if (live && !inParent)
        parentSlot(parent).otherChildren.push_back(Ref{slot, position});
    const auto leafAt = static_cast<std::uint32_t>(slot->leaves.size());
    slot->leaves.append(leaf);
    const auto nameAt = static_cast<std::uint32_t>(slot->leaves.size());
    if (!nameIsLeaf)
        slot->leaves.append(row.name);
    Poco::Int64 synced = NO_TIME;
    if (!row.fileModTime.empty() && !AttributeManager::wholeSecondsOfText(row.fileModTime, synced))
        synced = NO_TIME;
    // Without a sync time there are no nanoseconds to go with it either, so knownUnchanged() falls
    // back to whole seconds for such a row.
    slot->named.push_back(Named{row.id, row.size, AttributeManager::wholeSeconds(row.modified), synced,
        synced == NO_TIME ? AttributeManager::NO_NANOS : AttributeManager::syncedNanos(synced, row.fileModNs),
        std::move(record), leafAt,
        static_cast<std::uint32_t>(leaf.size()), nameIsLeaf ? leafAt : nameAt,
        static_cast<std::uint32_t>(row.name.size()), flagText(row.flags),
        static_cast<std::uint8_t>((live ? LIVE : 0) | (nameIsLeaf ? NAME_IS_LEAF : 0) | (inParent ? IN_PARENT : 0) |
                                  (row.folder ? FOLDER : 0))});
}

// Turns the loaded rows into the form that look-ups need. All folders are sorted first and the
// references repaired in a second pass, since a reference may point into any folder.
void ScanRecordIndex::finish()
{
    // Assigning a new vector gives the memory back, which clear() on the old one would not do.
    m_probes = std::vector<Probe>();
    m_probed = 0;
    std::vector<Slot*> slots;
    slots.reserve(m_folders.size() + 1);
    slots.push_back(&m_top);
    for (auto& slot : m_folders)
        slots.push_back(&slot.second);

    // Each folder's records in UUID order; the rows of a table come in the
    // order they were written, a store's records in that order already. The
    // records other folders refer to move along.
    auto byId = [](const Named& a, const Named& b) { return a.id < b.id; };
    std::unordered_map<const Slot*, std::vector<std::uint32_t>> moved;
    for (Slot* slot : slots)
    {
        std::vector<Named>& named = slot->named;
        if (std::is_sorted(named.begin(), named.end(), byId))
            continue;
        std::vector<std::uint32_t> order(named.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorts positions rather than records, so that the moves can be told to the references.
        // Being stable, it leaves equal UUIDs in load order.
        std::stable_sort(order.begin(), order.end(),
            [&named](std::uint32_t a, std::uint32_t b) { return named[a].id < named[b].id; });
        std::vector<Named> sorted;
        sorted.reserve(named.size());
        std::vector<std::uint32_t>& to = moved[slot];
        to.resize(named.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
        {
            // Maps old position to new. For UUIDs C, A, B the order is 1, 2, 0, so to becomes 2,
            // 0, 1: C moves from 0 to 2.
            to[order[i]] = i;
            sorted.push_back(std::move(named[order[i]]));
        }
        named.swap(sorted);
    }
    auto refById = [](const Ref& a, const Ref& b) { return a.named().id < b.named().id; };
    for (Slot* slot : slots)
    {
        if (!moved.empty())
        {
            for (Ref& ref : slot->otherChildren)
            {
                // Only folders that were out of order have an entry; references into the others
                // are still right.
                auto to = moved.find(ref.slot);
                if (to != moved.end())
                    ref.position = to->second[ref.position];
            }
        }
        // Must follow the repair above, because the comparison reads the UUID through the
        // position.
        if (!std::is_sorted(slot->otherChildren.begin(), slot->otherChildren.end(), refById))
            std::stable_sort(slot->otherChildren.begin(), slot->otherChildren.end(), refById);
        slot->byHash.clear();
        slot->byHash.reserve(slot->named.size());
        for (std::uint32_t i = 0; i < slot->named.size(); ++i)
            slot->byHash.push_back(Keyed{leafHash(slot->leaf(slot->named[i])), i});
        // Equal hashes end up by position, so of two records with one path findIn() meets the one
        // with the lower UUID first.
        std::sort(slot->byHash.begin(), slot->byHash.end());
    }
}

bool ScanRecordIndex::load(const DataSync::DataSyncStore& store, const std::function<bool()>& stopped)
{
    start();
    bool complete = true;
    for (const auto& entry : store.getRecords())
    {
        if (stopped())
        {
            complete = false;
            break;
        }
        // Entries of another record type are left out of the index.
        FSSyncRecord* const record = dynamic_cast<FSSyncRecord*>(entry.second.get());
        if (!record)
            continue;
        // The row holds only views, so the path needs a variable that lasts until insert() has
        // copied it.
        const std::string path = record->getLocalFullPath();
        // Shares the store's ownership without a second look at the record.
        insert(Row{record->id, record->getLocalParent(), record->getName(), path, record->getSize(),
                   record->getModified(), record->getFileModTime(), record->getLocalModNs(), record->getFlags(),
                   record->deleted != 0, record->getType() == FSTypeFolder},
            FSSyncRecordPtr(entry.second, record));
    }
    // Runs after a stop as well, so that the part loaded so far can be searched.
    finish();
    return complete;
}

bool ScanRecordIndex::load(FSSyncDB& db, const Fetch& fetch, const std::function<bool()>& stopped)
{
    start();
    // Must come after start(), which clears the previous fetch.
    m_fetch = fetch;
    bool complete = true;
    const bool read = db.getScanRows([this, &stopped, &complete](const ScanRow& row) {
        // Asked before the row is counted, so rowsRead() does not include the row at which the
        // load stopped.
        if (stopped())
        {
            complete = false;
            return false;
        }
        ++m_rowsRead;
        insert(Row{row.id, row.localParent, row.name, row.localFullPath, row.size, row.modified, row.fileModTime,
                   row.fileModNs, row.flags, row.deleted, row.type == FSTypeFolder},
            FSSyncRecordPtr());
        return true;
    });
    finish();
    return read && complete;
}

// Enters the record twice: by leaf under the folder of its path, and as a child under its local
// parent, which may be different folders. Both are created when missing. If the leaf was already
// added, emplace keeps the earlier record for path look-ups.
void ScanRecordIndex::add(const FSSyncRecordPtr& record)
{
    const std::string path = record->getLocalFullPath();
    std::string_view leaf;
    Slot* slot;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        leaf = path;
        slot = &m_top;
    }
    else
    {
        leaf = std::string_view(path).substr(slash + 1);
        slot = &m_folders[path.substr(0, slash)];
    }
    slot->added.emplace(std::string(leaf), record);
    Slot& parent = m_folders[record->getLocalParent()];
    parent.addedChildren.push_back(record);
    // A name table built earlier must learn of the new child, or it would never be found there. If
    // none exists yet, nfcNames() reads addedChildren when it builds one.
    if (parent.nfcNames)
        rememberNfcName(*parent.nfcNames, record->getName(),
            static_cast<std::uint32_t>(parent.addedChildren.size() - 1), true);
}

// Finds the record through its current path, which is why a path must not change while it is
// indexed. Records that came in through add() are not in named and need no mark: their object is
// already the one handed out.
void ScanRecordIndex::changed(const FSSyncRecordPtr& record)
{
    const std::string path = record->getLocalFullPath();
    std::string_view leaf;
    // Removing const is sound here: the slot belongs to this object, which is not const in this
    // method.
    Slot* slot = const_cast<Slot*>(pathSlot(path, leaf));
    if (!slot)
        return;
    for (Named& named : slot->named)
    {
        if (named.id == record->id)
        {
            named.flags |= CHANGED;
            // Replaces any copy read before, so later look-ups see this object's state.
            named.record = record;
        }
    }
}

// Searches the loaded records first and then the created ones, so a loaded record wins for the
// same path. Deleted records are found too; the caller has to check.
ScanRecordIndex::Found ScanRecordIndex::findIn(const Slot* slot, std::string_view leaf) const
{
    Found result;
    result.m_index = this;
    if (!slot)
        return result;
    // Position 0 sorts before every other entry of the same hash, so lower_bound lands on the
    // first of them.
    const Keyed wanted{leafHash(leaf), 0};
    for (auto at = std::lower_bound(slot->byHash.begin(), slot->byHash.end(), wanted);
         at != slot->byHash.end() && at->hash == wanted.hash; ++at)
    {
        const Named& named = slot->named[at->position];
        // An equal hash only makes a candidate; the text decides.
        if (slot->leaf(named) == leaf)
        {
            result.m_named = &named;
            return result;
        }
    }
    if (!slot->added.empty())
    {
        auto added = slot->added.find(leaf);
        if (added != slot->added.end())
            result.m_added = &added->second;
    }
    return result;
}

ScanRecordIndex::Found ScanRecordIndex::locate(const std::string& localFullPath) const
{
    std::string_view leaf;
    const Slot* slot = pathSlot(localFullPath, leaf);
    return findIn(slot, leaf);
}

FSSyncRecordPtr ScanRecordIndex::find(const std::string& localFullPath) const
{
    return locate(localFullPath).record();
}

ScanRecordIndex::Found ScanRecordIndex::Folder::find(const std::string& name)
{
    // A name such as "x/y" lies in a deeper folder than the remembered slot, so it takes the full
    // path look-up.
    if (name.find('/') != std::string::npos)
    {
        std::string_view leaf;
        const std::string path = m_folder.empty() ? name : m_folder + "/" + name;
        return m_index.findIn(m_index.pathSlot(path, leaf), leaf);
    }
    // A folder without records has no slot yet, but add() can create one during the scan, so a
    // null result is not kept. A slot once found stays in place.
    if (!m_slot)
        m_slot = m_index.folderSlot(m_folder);
    return m_index.findIn(m_slot, name);
}

// Merges two lists sorted by UUID: own records 1 and 4 with others 2 and 5 are visited as 1, 2, 4,
// 5, then the created children. LIVE is the state at load, so a visited record may have been
// deleted since, and callers check that themselves.
void ScanRecordIndex::children(const std::string& parent,
    const std::function<void(const Named*, const Slot*, const FSSyncRecordPtr*)>& visit) const
{
    // Children are kept in m_folders only, "" included.
    auto found = m_folders.find(parent);
    if (found == m_folders.end())
        return;
    const Slot* slot = &found->second;
    // The slot's own records and its other loaded children, merged back into
    // their common load order, which is UUID order.
    auto other = slot->otherChildren.begin();
    const auto otherEnd = slot->otherChildren.end();
    for (const Named& named : slot->named)
    {
        if ((named.flags & (IN_PARENT | LIVE)) != (IN_PARENT | LIVE))
            continue;
        for (; other != otherEnd && other->named().id < named.id; ++other)
            visit(&other->named(), other->slot, nullptr);
        visit(&named, slot, nullptr);
    }
    for (; other != otherEnd; ++other)
        visit(&other->named(), other->slot, nullptr);
    for (const FSSyncRecordPtr& added : slot->addedChildren)
        visit(nullptr, nullptr, &added);
}

void ScanRecordIndex::liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const
{
    children(parent, [this, &out](const Named* named, const Slot*, const FSSyncRecordPtr* added) {
        FSSyncRecordPtr record = named ? recordOf(*named) : *added;
        // The record is checked again because a child that was live at load may have been deleted
        // during the scan.
        if (record && !record->deleted)
            out.push_back(record);
    });
}

// Expects a child that was live when loaded. Without a record in hand no change has been told,
// since changed() stores the record, so the child counts as live. The name is set in both cases
// and is a view into the record or the holder's leaves.
bool ScanRecordIndex::liveName(const Named& named, const Slot& holder, std::string_view& name)
{
    if (named.record)
    {
        name = named.record->getName();
        return !named.record->deleted;
    }
    name = holder.text(named.nameAt, named.nameLength);
    return true;
}

bool ScanRecordIndex::anyLiveChild(const std::string& parent,
    const std::function<bool(std::string_view)>& named) const
{
    bool any = false;
    children(parent, [&any, &named](const Named* child, const Slot* slot, const FSSyncRecordPtr* added) {
        // children() cannot be stopped early, so after a hit the remaining visits only return.
        if (any)
            return;
        std::string_view name;
        if (child)
            any = liveName(*child, *slot, name) && named(name);
        else
            any = !(*added)->deleted && named((*added)->getName());
    });
    return any;
}

// Files a name under the hash of its NFC form and leaves out a name that has none. Loaded entries
// are merely appended; nfcNames() sorts them once at the end.
void ScanRecordIndex::rememberNfcName(NfcNames& names, std::string_view name, std::uint32_t position, bool added)
{
    std::string normal;
    if (!toNFC(std::string(name), normal))
        return;
    if (added)
        names.added.emplace(leafHash(normal), position);
    else
        names.loaded.push_back(Keyed{leafHash(normal), position});
}

const ScanRecordIndex::NfcNames& ScanRecordIndex::nfcNames(const Slot& slot) const
{
    if (slot.nfcNames)
        return *slot.nfcNames;
    // One 32-bit position numbers both lists, so their sizes together must fit.
    if (slot.named.size() + slot.otherChildren.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("folder too large for the record index");
    // What children() visits, whether live now or not: a record deleted
    // since may be revived.
    std::unique_ptr<NfcNames> names(new NfcNames);
    std::string_view name;
    const auto own = static_cast<std::uint32_t>(slot.named.size());
    for (std::uint32_t i = 0; i < own; ++i)
    {
        const Named& named = slot.named[i];
        if ((named.flags & (IN_PARENT | LIVE)) != (IN_PARENT | LIVE))
            continue;
        // The result is ignored on purpose: only the name is wanted, and whether the child is live
        // is asked at each look-up.
        liveName(named, slot, name);
        rememberNfcName(*names, name, i, false);
    }
    for (std::uint32_t i = 0; i < slot.otherChildren.size(); ++i)
    {
        const Ref& other = slot.otherChildren[i];
        liveName(other.named(), *other.slot, name);
        // Positions past the slot's own records mean otherChildren: with 3 own records,
        // otherChildren[1] is stored as 4.
        rememberNfcName(*names, name, own + i, false);
    }
    std::sort(names->loaded.begin(), names->loaded.end());
    names->loaded.shrink_to_fit();
    for (std::uint32_t i = 0; i < slot.addedChildren.size(); ++i)
        rememberNfcName(*names, slot.addedChildren[i]->getName(), i, true);
    // Stored only when complete, so an exception on the way leaves no half-built table behind.
    slot.nfcNames = std::move(names);
    return *slot.nfcNames;
}

bool ScanRecordIndex::hasLiveChildNamedInNfc(const std::string& parent, const std::string& name) const
{
    return static_cast<bool>(liveChildNamedInNfc(parent, name));
}

// The hash narrows the children down to candidates; each is then checked for being live and
// normalised again for comparison. The given name is hashed as it stands, so it must already be in
// NFC to match anything.
ScanRecordIndex::Found ScanRecordIndex::liveChildNamedInNfc(const std::string& parent, const std::string& name) const
{
    Found result;
    result.m_index = this;
    // Children are kept in m_folders only, "" included.
    auto found = m_folders.find(parent);
    if (found == m_folders.end())
        return result;
    const Slot& slot = found->second;
    const NfcNames& names = nfcNames(slot);
    const std::uint32_t hash = leafHash(name);
    std::string normal;
    auto matches = [&name, &normal](std::string_view child) {
        return toNFC(std::string(child), normal) && normal == name;
    };
    std::string_view childName;
    for (auto at = std::lower_bound(names.loaded.begin(), names.loaded.end(), Keyed{hash, 0});
         at != names.loaded.end() && at->hash == hash; ++at)
    {
        const bool own = at->position < slot.named.size();
        // Undoes the numbering of nfcNames(): with 3 own records, position 4 is otherChildren[4 -
        // 3].
        const Ref other = own ? Ref{&slot, at->position} : slot.otherChildren[at->position - slot.named.size()];
        if (liveName(other.named(), *other.slot, childName) && matches(childName))
        {
            result.m_named = &other.named();
            return result;
        }
    }
    const auto added = names.added.equal_range(hash);
    for (auto at = added.first; at != added.second; ++at)
    {
        const FSSyncRecordPtr& record = slot.addedChildren[at->second];
        if (!record->deleted && matches(record->getName()))
        {
            result.m_added = &record;
            return result;
        }
    }
    return result;
}

// Leaves out children that are surely still on disk without reading their records, which is what
// keeps a scan of an unchanged folder cheap.
std::size_t ScanRecordIndex::liveChildrenNotIn(const std::string& parent,
    const std::function<bool(std::string_view)>& present, std::vector<FSSyncRecordPtr>& out) const
{
    std::size_t skipped = 0;
    const std::size_t before = out.size();
    children(parent, [this, &present, &out, &skipped](const Named* named, const Slot* slot,
                         const FSSyncRecordPtr* added) {
        // IN_PARENT and NAME_IS_LEAF must be set and CHANGED clear: flags 13 masked with 14 give
        // 12 and pass, while 15 after changed() gives 14 and fails. LIVE needs no test, since
        // children() visits no loaded record without it. The others are read and checked one by
        // one.
        if (named && (named->flags & (IN_PARENT | CHANGED | NAME_IS_LEAF)) == (IN_PARENT | NAME_IS_LEAF) &&
            present(slot->leaf(*named)))
        {
            ++skipped;
            return;
        }
        FSSyncRecordPtr record = named ? recordOf(*named) : *added;
        if (record && !record->deleted)
            out.push_back(record);
    });
    // out may hold records from before the call, so only the growth counts: 10 skipped and out
    // grown from 2 to 5 give 13.
    return skipped + out.size() - before;
}

} // namespace Sync
} // namespace Varmel

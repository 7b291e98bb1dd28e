#include "scan/ScanRecordIndex.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>

namespace Varmel {
namespace Sync {

namespace {

std::uint32_t leafHash(std::string_view leaf)
{
    const std::size_t hash = std::hash<std::string_view>()(leaf);
    return static_cast<std::uint32_t>(hash ^ (static_cast<std::uint64_t>(hash) >> 32));
}

} // namespace

ScanRecordIndex::ScanRecordIndex() = default;

ScanRecordIndex::~ScanRecordIndex() = default;

void ScanRecordIndex::clear()
{
    m_folders.clear();
    m_top = Slot();
}

FSSyncRecordPtr ScanRecordIndex::Found::record() const
{
    if (m_named)
        return m_named->record;
    return m_added ? *m_added : FSSyncRecordPtr();
}

bool ScanRecordIndex::Found::knownLive() const
{
    return m_named && (m_named->flags & (LIVE | CHANGED)) == LIVE;
}

bool ScanRecordIndex::Found::knownLive(Poco::Int64 size) const
{
    return knownLive() && m_named->size == size;
}

ScanRecordIndex::Slot& ScanRecordIndex::pathSlotFor(const std::string& path, std::string& folder,
    std::string_view& leaf)
{
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        leaf = path;
        return m_top;
    }
    folder.assign(path, 0, slash);
    leaf = std::string_view(path).substr(slash + 1);
    return m_folders[folder];
}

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

const ScanRecordIndex::Slot* ScanRecordIndex::folderSlot(const std::string& folder) const
{
    if (folder.empty())
        return &m_top;
    auto found = m_folders.find(folder);
    return found == m_folders.end() ? nullptr : &found->second;
}

void ScanRecordIndex::order(Slot& slot)
{
    std::sort(slot.byHash.begin(), slot.byHash.end());
}

bool ScanRecordIndex::load(const DataSync::DataSyncStore& store, const std::function<bool()>& stopped)
{
    clear();
    const DataSync::DataSyncStore::RecordMap& records = store.getRecords();
    // The slot of a local parent by the address of the record's parent text,
    // while the load runs and no record changes: the records of one folder
    // mostly share that text, and a hit spares hashing and comparing the
    // folder's path. A miss costs only the usual look-up, so records that
    // hold texts of their own are indexed alike.
    std::size_t cacheSize = 1024;
    while (cacheSize < records.size() / 8 && cacheSize < (std::size_t(1) << 18))
        cacheSize <<= 1;
    std::vector<std::pair<const std::string*, Slot*>> cache(cacheSize, {nullptr, nullptr});
    auto slotOfParent = [this, &cache, cacheSize](const std::string& parent) -> Slot* {
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(&parent);
        auto& cached = cache[(address * 0x9e3779b97f4a7c15ULL >> 32) & (cacheSize - 1)];
        if (cached.first != &parent)
            cached = {&parent, &m_folders[parent]};
        return cached.second;
    };

    bool complete = true;
    std::string folder;
    for (const auto& entry : records)
    {
        if (stopped())
        {
            complete = false;
            break;
        }
        FSSyncRecord* const record = dynamic_cast<FSSyncRecord*>(entry.second.get());
        if (!record || record->getFlags() == "SKIP")
            continue;
        const std::string path = record->getLocalFullPath();
        const std::string& parent = record->getLocalParent();
        const std::string::size_type slash = path.rfind('/');
        const bool inParent =
            slash != std::string::npos && slash == parent.size() && path.compare(0, slash, parent) == 0;
        std::string_view leaf;
        Slot* slot;
        if (inParent)
        {
            slot = slotOfParent(parent);
            leaf = std::string_view(path).substr(slash + 1);
        }
        else
        {
            slot = &pathSlotFor(path, folder, leaf);
        }
        if (slot->leaves.size() + leaf.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("folder too large for the record index");
        const bool live = !record->deleted;
        slot->byHash.push_back(Keyed{leafHash(leaf), static_cast<std::uint32_t>(slot->named.size())});
        // Shares the store's ownership without a second look at the record.
        FSSyncRecordPtr held(entry.second, record);
        if (live && !inParent)
            slotOfParent(parent)->otherChildren.push_back(held);
        slot->named.push_back(Named{record->getSize(), std::move(held),
            static_cast<std::uint32_t>(slot->leaves.size()), static_cast<std::uint32_t>(leaf.size()),
            static_cast<std::uint8_t>((live ? LIVE : 0) | (leaf == record->getName() ? NAME_IS_LEAF : 0) |
                                      (inParent ? IN_PARENT : 0))});
        slot->leaves.append(leaf);
    }
    order(m_top);
    m_top.loadedOtherChildren = m_top.otherChildren.size();
    for (auto& slot : m_folders)
    {
        order(slot.second);
        slot.second.loadedOtherChildren = slot.second.otherChildren.size();
    }
    return complete;
}

void ScanRecordIndex::add(const FSSyncRecordPtr& record)
{
    const std::string path = record->getLocalFullPath();
    std::string folder;
    std::string_view leaf;
    Slot& slot = pathSlotFor(path, folder, leaf);
    slot.added.emplace(std::string(leaf), record);
    const std::string& parent = record->getLocalParent();
    Slot& parentSlot = &slot != &m_top && parent == folder ? slot : m_folders[parent];
    parentSlot.otherChildren.push_back(record);
}

void ScanRecordIndex::changed(const FSSyncRecordPtr& record)
{
    const std::string path = record->getLocalFullPath();
    std::string_view leaf;
    Slot* slot = const_cast<Slot*>(pathSlot(path, leaf));
    if (!slot)
        return;
    for (Named& named : slot->named)
    {
        if (named.record == record)
            named.flags |= CHANGED;
    }
}

ScanRecordIndex::Found ScanRecordIndex::findIn(const Slot* slot, std::string_view leaf)
{
    Found result;
    if (!slot)
        return result;
    const Keyed wanted{leafHash(leaf), 0};
    for (auto at = std::lower_bound(slot->byHash.begin(), slot->byHash.end(), wanted);
         at != slot->byHash.end() && at->hash == wanted.hash; ++at)
    {
        const Named& named = slot->named[at->position];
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

FSSyncRecordPtr ScanRecordIndex::find(const std::string& localFullPath) const
{
    std::string_view leaf;
    const Slot* slot = pathSlot(localFullPath, leaf);
    return findIn(slot, leaf).record();
}

ScanRecordIndex::Found ScanRecordIndex::Folder::find(const std::string& name)
{
    if (name.find('/') != std::string::npos)
    {
        std::string_view leaf;
        const std::string path = m_folder.empty() ? name : m_folder + "/" + name;
        return findIn(m_index.pathSlot(path, leaf), leaf);
    }
    if (!m_slot)
        m_slot = m_index.folderSlot(m_folder);
    return findIn(m_slot, name);
}

std::size_t ScanRecordIndex::children(const std::string& parent, const std::function<bool(const Named&)>& skip,
    std::vector<FSSyncRecordPtr>& out) const
{
    // Children are kept in m_folders only, "" included.
    auto found = m_folders.find(parent);
    if (found == m_folders.end())
        return 0;
    const Slot* slot = &found->second;
    auto take = [&parent, &out](const FSSyncRecordPtr& record) {
        if (!record->deleted && record->getLocalParent() == parent)
            out.push_back(record);
    };
    // The slot's own records and its other loaded children, merged back into
    // their common load order, which is UUID order.
    std::size_t skipped = 0;
    auto other = slot->otherChildren.begin();
    const auto otherEnd = other + static_cast<std::ptrdiff_t>(slot->loadedOtherChildren);
    for (const Named& named : slot->named)
    {
        if ((named.flags & (IN_PARENT | LIVE)) != (IN_PARENT | LIVE))
            continue;
        for (; other != otherEnd && (*other)->id < named.record->id; ++other)
            take(*other);
        if ((named.flags & CHANGED) == 0 && skip(named))
        {
            ++skipped;
            continue;
        }
        take(named.record);
    }
    for (; other != otherEnd; ++other)
        take(*other);
    for (auto added = otherEnd; added != slot->otherChildren.end(); ++added)
        take(*added);
    return skipped;
}

void ScanRecordIndex::liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const
{
    children(parent, [](const Named&) { return false; }, out);
}

std::size_t ScanRecordIndex::liveChildrenNotIn(const std::string& parent,
    const std::function<bool(std::string_view)>& present, std::vector<FSSyncRecordPtr>& out) const
{
    auto found = m_folders.find(parent);
    const Slot* slot = found == m_folders.end() ? nullptr : &found->second;
    const std::size_t before = out.size();
    const std::size_t skipped = children(parent,
        [slot, &present](const Named& named) {
            return (named.flags & NAME_IS_LEAF) != 0 && present(slot->leaf(named));
        },
        out);
    return skipped + out.size() - before;
}

} // namespace Sync
} // namespace Varmel

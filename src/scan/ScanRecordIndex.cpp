#include "scan/ScanRecordIndex.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace Varmel {
namespace Sync {

namespace {

std::size_t leafHash(std::string_view leaf)
{
    return std::hash<std::string_view>()(leaf);
}

} // namespace

ScanRecordIndex::ScanRecordIndex() = default;

ScanRecordIndex::~ScanRecordIndex() = default;

void ScanRecordIndex::clear()
{
    m_folders.clear();
    m_top = Slot();
    m_leaves.clear();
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

std::string_view ScanRecordIndex::leafText(const FSSyncRecordPtr& record, std::string_view leaf)
{
    const std::string& name = record->getName();
    if (leaf == name)
        return name;
    m_leaves.emplace_back(new std::string(leaf));
    return *m_leaves.back();
}

void ScanRecordIndex::order(std::vector<Named>& named)
{
    auto byHash = [](const Named& a, const Named& b) { return a.hash < b.hash; };
    // Most folders hold a few dozen records: an insertion sort, stable as the
    // order of equal leaves needs, takes no buffer for them.
    if (named.size() > 64)
    {
        std::stable_sort(named.begin(), named.end(), byHash);
        return;
    }
    for (std::size_t i = 1; i < named.size(); ++i)
    {
        for (std::size_t j = i; j > 0 && byHash(named[j], named[j - 1]); --j)
            std::swap(named[j], named[j - 1]);
    }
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
        auto& cached = cache[(reinterpret_cast<std::uintptr_t>(&parent) >> 4) & (cacheSize - 1)];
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
        FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry.second);
        if (!record || record->getFlags() == "SKIP")
            continue;
        const std::string path = record->getLocalFullPath();
        const std::string& parent = record->getLocalParent();
        const std::string::size_type slash = path.rfind('/');
        Slot* parentSlot = nullptr;
        Slot* slot;
        std::string_view leaf;
        if (slash != std::string::npos && slash == parent.size() && path.compare(0, slash, parent) == 0)
        {
            slot = parentSlot = slotOfParent(parent);
            leaf = std::string_view(path).substr(slash + 1);
        }
        else
        {
            slot = &pathSlotFor(path, folder, leaf);
        }
        slot->named.push_back(Named{leafHash(leaf), leafText(record, leaf), record});
        if (!record->deleted)
            (parentSlot ? parentSlot : slotOfParent(parent))->children.push_back(record);
    }
    order(m_top.named);
    for (auto& slot : m_folders)
        order(slot.second.named);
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
    parentSlot.children.push_back(record);
}

FSSyncRecordPtr ScanRecordIndex::findIn(const Slot* slot, std::string_view leaf)
{
    if (!slot)
        return FSSyncRecordPtr();
    const std::size_t hash = leafHash(leaf);
    auto found = std::lower_bound(slot->named.begin(), slot->named.end(), hash,
        [](const Named& named, std::size_t wanted) { return named.hash < wanted; });
    for (; found != slot->named.end() && found->hash == hash; ++found)
    {
        if (found->leaf == leaf)
            return found->record;
    }
    if (slot->added.empty())
        return FSSyncRecordPtr();
    auto added = slot->added.find(leaf);
    return added == slot->added.end() ? FSSyncRecordPtr() : added->second;
}

FSSyncRecordPtr ScanRecordIndex::find(const std::string& localFullPath) const
{
    std::string_view leaf;
    const Slot* slot = pathSlot(localFullPath, leaf);
    return findIn(slot, leaf);
}

FSSyncRecordPtr ScanRecordIndex::Folder::find(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return m_index.find(m_folder.empty() ? name : m_folder + "/" + name);
    if (!m_slot)
        m_slot = m_index.folderSlot(m_folder);
    return findIn(m_slot, name);
}

void ScanRecordIndex::liveChildren(const std::string& parent, std::vector<FSSyncRecordPtr>& out) const
{
    auto found = m_folders.find(parent);
    if (found == m_folders.end())
        return;
    for (const FSSyncRecordPtr& record : found->second.children)
    {
        if (!record->deleted && record->getLocalParent() == parent)
            out.push_back(record);
    }
}

} // namespace Sync
} // namespace Varmel

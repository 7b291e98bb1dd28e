#include "scan/ScanRecordIndex.h"

#include <algorithm>

namespace Varmel {
namespace Sync {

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

std::string_view ScanRecordIndex::leafText(const FSSyncRecordPtr& record, std::string_view leaf)
{
    const std::string& name = record->getName();
    if (leaf == name)
        return name;
    m_leaves.emplace_back(new std::string(leaf));
    return *m_leaves.back();
}

bool ScanRecordIndex::load(const DataSync::DataSyncStore& store, const std::function<bool()>& stopped)
{
    clear();
    std::string folder;
    for (const auto& entry : store.getRecords())
    {
        if (stopped())
            return false;
        FSSyncRecordPtr record = boost::dynamic_pointer_cast<FSSyncRecord>(entry.second);
        if (!record || record->getFlags() == "SKIP")
            continue;
        const std::string path = record->getLocalFullPath();
        std::string_view leaf;
        Slot& slot = pathSlotFor(path, folder, leaf);
        slot.named.push_back(Named{leafText(record, leaf), record});
        if (!record->deleted)
        {
            const std::string& parent = record->getLocalParent();
            Slot& parentSlot = &slot != &m_top && parent == folder ? slot : m_folders[parent];
            parentSlot.children.push_back(record);
        }
    }
    auto byLeaf = [](const Named& a, const Named& b) { return a.leaf < b.leaf; };
    std::stable_sort(m_top.named.begin(), m_top.named.end(), byLeaf);
    for (auto& slot : m_folders)
        std::stable_sort(slot.second.named.begin(), slot.second.named.end(), byLeaf);
    return true;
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
    auto found = std::lower_bound(slot->named.begin(), slot->named.end(), leaf,
        [](const Named& named, std::string_view wanted) { return named.leaf < wanted; });
    if (found != slot->named.end() && found->leaf == leaf)
        return found->record;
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

FSSyncRecordPtr ScanRecordIndex::find(const std::string& folder, const std::string& name) const
{
    if (name.find('/') != std::string::npos)
        return find(folder.empty() ? name : folder + "/" + name);
    if (folder.empty())
        return findIn(&m_top, name);
    auto found = m_folders.find(folder);
    return found == m_folders.end() ? FSSyncRecordPtr() : findIn(&found->second, name);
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

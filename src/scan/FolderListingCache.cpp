#include "scan/FolderListingCache.h"

#include "scan/ScanFileSystem.h"

namespace Varmel {
namespace Sync {

namespace {

// One spelling per folder, so that "a//b" and "a/b/" find, and drop, the
// same listing.
std::string folderKey(const std::string& path)
{
    std::string key;
    key.reserve(path.size());
    for (char c : path)
    {
        if (c == '/' && !key.empty() && key.back() == '/')
            continue;
        key += c;
    }
    if (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool isAtOrBelow(const std::string& key, const std::string& top)
{
    if (top == "/")
        return !key.empty() && key[0] == '/';
    return key.compare(0, top.size(), top) == 0 && (key.size() == top.size() || key[top.size()] == '/');
}

} // namespace

struct FolderListingCache::Listing
{
    std::unordered_set<std::string> names;
    // NFC forms, or the name itself where it has none; sorted for prefixes.
    std::multiset<std::string> normalNames;
};

FolderListingCache::FolderListingCache(ScanFileSystem& fileSystem) : m_fileSystem(fileSystem)
{
}

FolderListingCache::~FolderListingCache() = default;

FolderListingCache::Pass::Pass(FolderListingCache& cache) : m_cache(cache)
{
    if (m_cache.m_passes++ == 0)
    {
        m_cache.m_listings.clear();
        m_cache.m_listingsRead = 0;
    }
}

FolderListingCache::Pass::~Pass()
{
    if (--m_cache.m_passes == 0)
        m_cache.m_listings.clear();
}

const FolderListingCache::Listing* FolderListingCache::listing(const std::string& folder,
                                                                std::unique_ptr<Listing>& uncached)
{
    const std::string key = folderKey(folder);
    if (m_passes > 0)
    {
        auto kept = m_listings.find(key);
        if (kept != m_listings.end())
            return kept->second.get();
    }
    ++m_listingsRead;
    std::unique_ptr<Listing> read;
    std::vector<std::string> names;
    std::string error;
    if (m_fileSystem.list(folder, names, error))
    {
        read.reset(new Listing);
        std::string normal;
        for (std::string& name : names)
        {
            read->normalNames.insert(toNFC(name, normal) ? normal : name);
            read->names.insert(std::move(name));
        }
    }
    if (m_passes == 0)
    {
        uncached = std::move(read);
        return uncached.get();
    }
    std::unique_ptr<Listing>& slot = m_listings[key];
    slot = std::move(read);
    return slot.get();
}

FilePresence FolderListingCache::presence(const std::string& path)
{
    std::string parent;
    std::string name;
    splitPresencePath(path, parent, name);
    if (name.empty())
        return FilePresence::Absent;
    std::unique_ptr<Listing> uncached;
    const Listing* folder = listing(parent, uncached);
    if (!folder)
        return FilePresence::Unknown;
    if (folder->names.count(name))
        return FilePresence::Present;
    // A name that is not UTF-8 has no NFC form and is only found byte for
    // byte; the NFC forms of valid names never equal such a name.
    std::string wanted;
    if (toNFC(name, wanted) && folder->normalNames.count(wanted))
        return FilePresence::Present;
    return FilePresence::Absent;
}

bool FolderListingCache::namesStartingWith(const std::string& folder, const std::string& prefix,
                                           std::vector<std::string>& names)
{
    names.clear();
    std::unique_ptr<Listing> uncached;
    const Listing* listed = listing(folder, uncached);
    if (!listed)
        return false;
    for (auto it = listed->normalNames.lower_bound(prefix);
         it != listed->normalNames.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
        names.push_back(*it);
    return true;
}

void FolderListingCache::changed(const std::string& path)
{
    const std::string key = folderKey(path);
    std::string parent;
    std::string name;
    splitPresencePath(key, parent, name);
    m_listings.erase(folderKey(parent));
    forgetAtOrBelow(key);
}

void FolderListingCache::forgetAtOrBelow(const std::string& key)
{
    // Every key below this one begins with it, and those sort together.
    for (auto it = m_listings.lower_bound(key);
         it != m_listings.end() && it->first.compare(0, key.size(), key) == 0;)
    {
        if (isAtOrBelow(it->first, key))
            it = m_listings.erase(it);
        else
            ++it;
    }
}

FolderListingCache::Listing* FolderListingCache::listingNaming(const std::string& key, std::string& parentKey,
                                                               std::string& name)
{
    std::string parent;
    splitPresencePath(key, parent, name);
    parentKey = folderKey(parent);
    auto listed = m_listings.find(parentKey);
    if (name.empty() || listed == m_listings.end() || !listed->second || !listed->second->names.count(name))
        return nullptr;
    return listed->second.get();
}

void FolderListingCache::replaced(const std::string& path)
{
    const std::string key = folderKey(path);
    std::string parentKey;
    std::string name;
    if (!listingNaming(key, parentKey, name))
        changed(path);
    else
        forgetAtOrBelow(key);
}

void FolderListingCache::removed(const std::string& path)
{
    const std::string key = folderKey(path);
    std::string parentKey;
    std::string name;
    Listing* listing = listingNaming(key, parentKey, name);
    if (!listing)
    {
        changed(path);
        return;
    }
    std::string normal;
    const auto one = listing->normalNames.find(toNFC(name, normal) ? normal : name);
    if (one != listing->normalNames.end())
        listing->normalNames.erase(one);
    listing->names.erase(name);
    forgetAtOrBelow(key);
}

void FolderListingCache::createdWithParents(const std::string& path)
{
    std::string folder = folderKey(path);
    changed(folder);
    for (;;)
    {
        std::string parent;
        std::string name;
        splitPresencePath(folder, parent, name);
        if (name.empty() || parent == folder)
            return;
        m_listings.erase(folderKey(parent));
        folder = folderKey(parent);
    }
}

} // namespace Sync
} // namespace Varmel

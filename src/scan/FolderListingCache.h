#pragma once
// Folder listings kept for one pass of the sync worker, so that asking
// whether many files of one folder exist lists that folder once instead of
// once per file. Answers are those of caseSensitivePresence at the time the
// folder was listed; the pass keeps them true by reporting every entry it
// creates, renames, replaces or removes, which drops the listings it touched.
// Outside a pass nothing is kept and every question lists the folder afresh.
// Used by one thread at a time.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

class ScanFileSystem;

class FolderListingCache
{
public:
    explicit FolderListingCache(ScanFileSystem& fileSystem);
    ~FolderListingCache();
    FolderListingCache(const FolderListingCache&) = delete;
    FolderListingCache& operator=(const FolderListingCache&) = delete;

    // Listings are kept from its start to its end; a pass begun inside
    // another one belongs to it.
    class Pass
    {
    public:
        explicit Pass(FolderListingCache& cache);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        FolderListingCache& m_cache;
    };

    // What caseSensitivePresence(path) answers.
    FilePresence presence(const std::string& path);
    bool exists(const std::string& path) { return presence(path) == FilePresence::Present; }

    // The names of a folder's entries that begin with prefix, in NFC form (a
    // name that cannot be normalised as it is). False, with no names, when
    // the folder cannot be listed.
    bool namesStartingWith(const std::string& folder, const std::string& prefix, std::vector<std::string>& names);

    // The entry at path was created, renamed (report both ends), removed or
    // written over: its folder's listing and any listing at or below the
    // path are read again when next asked.
    void changed(const std::string& path);
    // The folder at path was made together with any missing folders above
    // it: every listing on the way to it is read again as well.
    void createdWithParents(const std::string& path);
    // A file was renamed onto path, or that was tried and failed: a folder
    // listed with an entry of exactly that name keeps its listing, since
    // either way the name is there; otherwise as changed().
    void replaced(const std::string& path);
    // The entry at path was removed, with all below it: a folder listed with
    // an entry of exactly that name loses just that name; otherwise as
    // changed(). Only for a removal known to have succeeded.
    void removed(const std::string& path);

    // How many folders were listed since the pass began; for tests.
    std::size_t listingsRead() const { return m_listingsRead; }

private:
    struct Listing;

    // The listing of the path's folder when it holds the path's name byte for
    // byte; the name and the folder's key are set in any case.
    Listing* listingNaming(const std::string& key, std::string& parentKey, std::string& name);

    // Drops the listings of the folder key and of the folders below it.
    void forgetAtOrBelow(const std::string& key);
    // The folder's listing, read now when not kept; null when unlistable.
    const Listing* listing(const std::string& folder, std::unique_ptr<Listing>& uncached);

    ScanFileSystem& m_fileSystem;
    int m_passes = 0;
    std::size_t m_listingsRead = 0;
    std::map<std::string, std::unique_ptr<Listing>> m_listings; // by folder key; null: unlistable
};

} // namespace Sync
} // namespace Varmel

/*
 * Keeps one account's files as two halves that must agree: contents under the root folder on disk,
 * and a sorted map of records, keyed by normalized path, that holds versions, locks and metadata.
 * Changes to the tree check the path and its parents first, then alter the disk, then stamp the
 * records with versions from the shared version source. Deleted items stay in the map as
 * tombstones, so a query for changes since a version reports deletions too. Records are saved to a
 * text file, and loading reads them back before comparing them with the disk and stamping whatever
 * differs.
 */
#include "server/AccountTree.h"
#include "server/VersionSource.h"
#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/FileStream.h>
#include <Poco/NumberParser.h>
#include <Poco/URI.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timestamp.h>
#include <algorithm>
#include <functional>
#include <set>

namespace FerryTest {

namespace {
// Used by the operations that create, replace, move, lock or delete an item. It refuses the root
// as well, because the root has no record in the map and must not be removed or replaced. Queries
// call ServerPathMap::normalize directly, since the root is a valid folder to ask about.
bool normalized(const std::string& path, std::string& out, std::string& err)
{
    if (!ServerPathMap::normalize(path, out))
    {
        err = "Invalid path";
        return false;
    }
    if (out == "/")
    {
        err = "Invalid path";
        return false;
    }
    return true;
}

// Takes whole seconds since the epoch. The time matters again in loadFromDisk, which compares it
// with the record: if setting it fails here, the next load can take the file for a changed one and
// give it a new version.
void setDiskTime(const std::string& file, long long seconds)
{
    try
    {
        Poco::File(file).setLastModified(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds)));
    }
    catch (const Poco::Exception&)
    {
        // The record carries the time the clients see; the disk time is a courtesy.
    }
}
} // namespace

AccountTree::AccountTree(const std::string& root, const ServerPathMap& map, VersionSource& versions)
    : m_root(root), m_map(map), m_versions(versions)
{
    Poco::File(m_root + "/files").createDirectories();
    Poco::File(m_root + "/uploads").createDirectories();
    if (!m_map.profile.empty())
    {
        std::string own = "/" + m_map.profile;
        Poco::File(diskPath(own)).createDirectories();
        // A profile folder that already has a live record keeps its version; only a new one draws
        // the next number.
        if (!find(own)) put(own, true).modified = m_versions.nowSeconds();
    }
}

void AccountTree::setFolderNames(const std::string& networkFolderName, const std::string& teamFolderName,
                                 const std::string& teamFolderAccount)
{
    m_map.networkFolderName = networkFolderName;
    m_map.teamFolderName = teamFolderName;
    m_map.teamFolderAccount = teamFolderAccount;
    // Ids are derived from the path and these names, so each record needs a new one, tombstones
    // included. Versions stay as they are, so this alone does not make an item show up in
    // changedSince.
    for (auto& entry : m_items) entry.second.id = m_map.idFor(entry.first);
}

// Tombstones count as absent here, and so does the root, which has no record. Code that must reach
// a deleted item looks in m_items itself, as touch and put do. The pointer refers to the live
// record, so later changes to the item show through it.
const TreeItem* AccountTree::find(const std::string& path) const
{
    std::string norm;
    if (!ServerPathMap::normalize(path, norm)) return nullptr;
    auto it = m_items.find(norm);
    if (it == m_items.end() || it->second.deleted) return nullptr;
    return &it->second;
}

bool AccountTree::isFolder(const std::string& path) const
{
    std::string norm;
    if (!ServerPathMap::normalize(path, norm)) return false;
    // The root is answered here because find would return null for it.
    if (norm == "/") return true;
    const TreeItem* item = find(norm);
    return item && item->folder;
}

std::vector<TreeItem> AccountTree::children(const std::string& folder) const
{
    std::vector<TreeItem> out;
    std::string norm;
    if (!ServerPathMap::normalize(folder, norm)) return out;
    // The trailing slash keeps siblings with a common beginning out: for /a the prefix is /a/,
    // which /ab/x does not match. The root already ends in a slash and must not get a second one.
    std::string prefix = norm == "/" ? "/" : norm + "/";
    for (auto it = m_items.lower_bound(prefix); it != m_items.end(); ++it)
    {
        // The map is sorted, so keys with this prefix lie side by side and the first mismatch ends
        // the search. Deeper descendants are still passed over one by one, and the parent test
        // drops them.
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        if (!it->second.deleted && it->second.parent == norm) out.push_back(it->second);
    }
    return out;
}

// Includes tombstones, unlike children.
std::vector<TreeItem> AccountTree::records() const
{
    std::vector<TreeItem> out;
    for (const auto& entry : m_items) out.push_back(entry.second);
    return out;
}

// Copies what changedSince finds, so the result stays unchanged when the tree is modified
// afterwards.
std::vector<TreeItem> AccountTree::changesSince(const std::string& folder, long long version) const
{
    const std::vector<const TreeItem*> changed = changedSince(folder, version);
    std::vector<TreeItem> out;
    out.reserve(changed.size());
    for (const TreeItem* item : changed) out.push_back(*item);
    return out;
}

std::vector<const TreeItem*> AccountTree::changedSince(const std::string& folder, long long version) const
{
    // By reference: a whole tree's answer holds thousands of items, each
    // with a dozen texts.
    std::vector<const TreeItem*> changed;
    std::string norm;
    if (!ServerPathMap::normalize(folder, norm)) return changed;
    // Deleted items are kept in the answer on purpose, since a tombstone is how a deletion is
    // reported. The bound is exclusive: with version 7 and items at 5, 7, 8 and 9, only 8 and 9
    // are returned.
    for (const auto& entry : m_items)
        if (entry.second.updateVersion > version && ServerPathMap::within(entry.first, norm))
            changed.push_back(&entry.second);
    // Oldest change first, so a reader that stops partway can continue from the last version it
    // handled.
    std::sort(changed.begin(), changed.end(),
              [](const TreeItem* a, const TreeItem* b) { return a->updateVersion < b->updateVersion; });
    return changed;
}

// Tombstones count, so deleting something below a folder raises the folder's version just as
// adding does. An invalid path or a folder with no records gives 0.
long long AccountTree::folderVersion(const std::string& folder) const
{
    long long newest = 0;
    std::string norm;
    if (!ServerPathMap::normalize(folder, norm)) return 0;
    for (const auto& entry : m_items)
        if (ServerPathMap::within(entry.first, norm)) newest = std::max(newest, entry.second.updateVersion);
    return newest;
}

// Creates or updates the record for a path and stamps it with a new version. The path must already
// be normalized, because it becomes the map key as it stands. It must also not refer to the
// record's own path text, which the reset below clears before the path is read again. Size,
// modified time and metadata are left for the caller to set.
TreeItem& AccountTree::put(const std::string& path, bool folder)
{
    long long version = m_versions.next();
    TreeItem& item = m_items[path];
    // A live item of the same kind keeps its creation version, metadata and lock and only gets a
    // new update version. A new path, a revived tombstone or a change between file and folder
    // starts a fresh life.
    if (item.path.empty() || item.deleted || item.folder != folder)
    {
        std::vector<std::pair<long long, long long>> lives;
        if (!item.path.empty())
        {
            lives = std::move(item.earlierLives);
            // Remembers the ended life as creation and end version. An item created at 5, deleted
            // at 9 and put again at 12 gains the pair 5, 9 and now starts at 12. If it was never
            // deleted but changed its kind, the life ends at the new version, 12.
            lives.emplace_back(item.createVersion, item.deleted ? item.deleteVersion : version);
        }
        // The recheck mark belongs to the path rather than to one life, so it is carried over the
        // reset.
        const long long recheck = item.recheckVersion;
        item = TreeItem();
        item.earlierLives = std::move(lives);
        item.recheckVersion = recheck;
        item.id = m_map.idFor(path);
        item.path = path;
        item.name = ServerPathMap::nameOf(path);
        item.parent = ServerPathMap::parentOf(path);
        item.folder = folder;
        item.createVersion = version;
        item.createPeer = m_versions.peer();
    }
    item.updateVersion = version;
    item.updatePeer = m_versions.peer();
    return item;
}

// The record stays in the map with its path, id and creation version, and only its state changes.
// No map entry is added or removed, so callers may tombstone while they iterate. The delete
// version equals the update version at this moment, though touch can later raise the update
// version alone.
void AccountTree::tombstone(TreeItem& item)
{
    item.deleted = true;
    item.locked = false;
    item.lockedBy.clear();
    item.updateVersion = m_versions.next();
    item.updatePeer = m_versions.peer();
    item.deleteVersion = item.updateVersion;
}

// Checks that the parent of a path is a live folder and, if create is set, makes the missing ones.
// Expects a normalized path. The recursion ends at the root, which always counts as present.
bool AccountTree::ensureParents(const std::string& path, bool create, std::string& err)
{
    std::string parent = ServerPathMap::parentOf(path);
    if (parent == "/") return true;
    const TreeItem* item = find(parent);
    if (item)
    {
        if (item->folder) return true;
        err = "Parent is not a folder";
        return false;
    }
    if (!create)
    {
        err = "Parent folder does not exist";
        return false;
    }
    // Outer folders come first: for /a/b/c.txt with nothing there, /a is made and stamped before
    // /a/b, so a parent has a lower version than its child. A file in the chain stops everything
    // before a folder is created below it.
    if (!ensureParents(parent, true, err)) return false;
    Poco::File(diskPath(parent)).createDirectories();
    put(parent, true).modified = m_versions.nowSeconds();
    return true;
}

std::vector<TreeItem*> AccountTree::liveWithin(const std::string& path)
{
    std::vector<TreeItem*> out;
    for (auto it = m_items.lower_bound(path); it != m_items.end(); ++it)
    {
        // The prefix alone is not enough: for /a the range also holds /ab and /a.txt. These must
        // be skipped, not end the loop, since /a/x can sort after /a.txt. The pointers stay valid
        // while records are added, because a map does not move its entries.
        if (it->first.compare(0, path.size(), path) != 0) break;
        if (!it->second.deleted && ServerPathMap::within(it->first, path)) out.push_back(&it->second);
    }
    return out;
}

// Fails if the folder already exists instead of accepting it. With parents false, a missing parent
// is an error as well.
bool AccountTree::makeFolder(const std::string& path, long long modified, bool parents, std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    if (const TreeItem* existing = find(norm))
    {
        err = existing->folder ? "Folder already exists" : "A file with that name exists";
        return false;
    }
    if (!ensureParents(norm, parents, err)) return false;
    Poco::File(diskPath(norm)).createDirectories();
    put(norm, true).modified = modified;
    return true;
}

// Takes over a finished temporary file as the content of a path. On success the temporary file is
// gone, having been renamed into place; when one of the checks fails, it is left where it was.
// Missing parents are an error here, unlike in writeFile.
bool AccountTree::commitFile(const std::string& path, const std::string& tempFile, long long modified,
                             bool overwrite, std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    if (const TreeItem* existing = find(norm))
    {
        if (existing->folder)
        {
            err = "A folder with that name exists";
            return false;
        }
        if (!overwrite)
        {
            err = "File exists";
            return false;
        }
        if (existing->locked)
        {
            err = "File is locked";
            return false;
        }
    }
    if (!ensureParents(norm, false, err)) return false;
    Poco::File temp(tempFile);
    // The size has to be read before the rename, as nothing is left under the temporary name
    // afterwards.
    long long size = static_cast<long long>(temp.getSize());
    temp.renameTo(diskPath(norm));
    setDiskTime(diskPath(norm), modified);
    // Replacing a live file keeps its creation version, friendly name, flags and attributes; only
    // the version, size and time move on.
    TreeItem& item = put(norm, false);
    item.size = size;
    item.modified = modified;
    return true;
}

// Stores content held in memory, creating missing parents and replacing an existing file without
// an overwrite flag or a look at its lock. The content goes to the uploads folder first, so a
// failed write leaves the old file and its record untouched.
bool AccountTree::writeFile(const std::string& path, const std::string& content, long long modified,
                            std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    const TreeItem* existing = find(norm);
    if (existing && existing->folder)
    {
        err = "A folder with that name exists";
        return false;
    }
    if (!ensureParents(norm, true, err)) return false;
    std::string temp = uploadPath("write:" + norm);
    {
        Poco::FileOutputStream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing before the test flushes the buffer, so a late write error such as a full disk is
        // noticed. The block also ends the stream before the file is renamed.
        out.close();
        if (!out)
        {
            err = "Cannot write file";
            return false;
        }
    }
    Poco::File(temp).renameTo(diskPath(norm));
    setDiskTime(diskPath(norm), modified);
    TreeItem& item = put(norm, false);
    item.size = static_cast<long long>(content.size());
    item.modified = modified;
    return true;
}

// Returns false for a missing item, a folder or a file that cannot be read. The content may be
// partly filled after a read error, so use it only on true.
bool AccountTree::readFile(const std::string& path, std::string& content) const
{
    const TreeItem* item = find(path);
    if (!item || item->folder) return false;
    try
    {
        // Uses the record's path, which is normalized, rather than the text the caller passed in.
        Poco::FileInputStream in(diskPath(item->path), std::ios::binary);
        content.clear();
        Poco::StreamCopier::copyToString(in, content);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

bool AccountTree::remove(const std::string& path, std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    if (!find(norm))
    {
        err = "Item not found";
        return false;
    }
    Poco::File disk(diskPath(norm));
    // The disk goes first, recursively: if that throws, no record has been marked deleted yet. An
    // item already gone from disk still gets its tombstones.
    if (disk.exists()) disk.remove(true);
    // Each item below a folder gets its own tombstone and version, with the folder before its
    // contents, as the paths are sorted.
    for (TreeItem* item : liveWithin(norm)) tombstone(*item);
    return true;
}

bool AccountTree::move(const std::string& from, const std::string& to, bool overwrite, std::string& err)
{
    std::string src, dst;
    if (!normalized(from, src, err) || !normalized(to, dst, err)) return false;
    if (!find(src))
    {
        err = "Item not found";
        return false;
    }
    // Both directions are refused. Moving /a to /a/b would put a folder inside itself, and moving
    // /a/b to /a with overwrite would delete the source along with the target.
    if (src == dst || ServerPathMap::within(dst, src) || ServerPathMap::within(src, dst))
    {
        err = "Cannot move an item into itself";
        return false;
    }
    if (!ensureParents(dst, false, err)) return false;
    if (find(dst))
    {
        if (!overwrite)
        {
            err = "Target exists";
            return false;
        }
        // The target's whole subtree is tombstoned first, so items that exist only in the old
        // target are reported as deleted and do not linger as live records.
        if (!remove(dst, err)) return false;
    }
    Poco::File(diskPath(src)).renameTo(diskPath(dst));
    std::vector<std::string> moved;
    // The old paths are collected before new records go into the map that liveWithin searches.
    for (TreeItem* item : liveWithin(src)) moved.push_back(item->path);
    for (const std::string& old : moved)
    {
        TreeItem before = m_items[old];
        // Replaces the leading source path: moving /a to /b turns /a into /b and /a/x into /b/x.
        // The new path starts its own life with a new creation version, and a lock on the old path
        // is not carried over.
        TreeItem& fresh = put(dst + old.substr(src.size()), before.folder);
        fresh.size = before.size;
        fresh.modified = before.modified;
        fresh.friendly = before.friendly;
        fresh.flags = before.flags;
        fresh.attribs = before.attribs;
        // Done after the new record is stamped, so a reader in version order meets each item at
        // its new place before its deletion at the old one.
        tombstone(m_items[old]);
    }
    return true;
}

bool AccountTree::copy(const std::string& from, const std::string& to, std::string& err)
{
    std::string src, dst;
    if (!normalized(from, src, err) || !normalized(to, dst, err)) return false;
    if (!find(src))
    {
        err = "Item not found";
        return false;
    }
    // Copying a folder below itself would make the copy part of its own source. An existing target
    // is refused further down, as there is no overwrite here.
    if (ServerPathMap::within(dst, src))
    {
        err = "Cannot copy an item into itself";
        return false;
    }
    if (find(dst))
    {
        err = "Target exists";
        return false;
    }
    if (!ensureParents(dst, false, err)) return false;
    Poco::File(diskPath(src)).copyTo(diskPath(dst));
    std::vector<TreeItem> copied;
    // Taken as full copies, so the loop below works from the source's state at this point.
    for (TreeItem* item : liveWithin(src)) copied.push_back(*item);
    for (const TreeItem& before : copied)
    {
        TreeItem& fresh = put(dst + before.path.substr(src.size()), before.folder);
        fresh.size = before.size;
        fresh.modified = before.modified;
        // Only the attributes go along. Unlike in a move, the friendly name and flags start empty.
        fresh.attribs = before.attribs;
        // Gives the copy the time in its record, so that loadFromDisk does not see it as changed.
        // Folders are left out because their times are not compared there.
        if (!fresh.folder) setDiskTime(diskPath(fresh.path), fresh.modified);
    }
    return true;
}

// The same holder may lock again, which replaces the read lock value and expiration. The
// expiration is only stored here, not acted on. Locking takes no new version, so it does not
// appear in changedSince.
bool AccountTree::lock(const std::string& path, const std::string& by, int readLock, const std::string& expiration,
                       std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    auto it = m_items.find(norm);
    if (it == m_items.end() || it->second.deleted || it->second.folder)
    {
        err = "File not found";
        return false;
    }
    TreeItem& item = it->second;
    if (item.locked && item.lockedBy != by)
    {
        err = "File is locked by another user";
        return false;
    }
    item.locked = true;
    item.lockedBy = by;
    item.readLock = readLock;
    item.lockExpiration = expiration;
    return true;
}

// Releases the lock whoever holds it. An item that is missing, deleted or not locked gives an
// error.
bool AccountTree::unlock(const std::string& path, std::string& err)
{
    std::string norm;
    if (!normalized(path, norm, err)) return false;
    auto it = m_items.find(norm);
    if (it == m_items.end() || it->second.deleted || !it->second.locked)
    {
        err = "File is not locked";
        return false;
    }
    it->second.locked = false;
    it->second.lockedBy.clear();
    it->second.lockExpiration.clear();
    return true;
}

// Makes an item count as changed without altering its content. It works on tombstones too, which
// brings an old deletion up again in changedSince. The recheck version records that the latest
// stamp came from here.
bool AccountTree::touch(const std::string& path)
{
    std::string norm;
    if (!ServerPathMap::normalize(path, norm)) return false;
    auto it = m_items.find(norm);
    if (it == m_items.end()) return false;
    it->second.updateVersion = m_versions.next();
    it->second.updatePeer = m_versions.peer();
    it->second.recheckVersion = it->second.updateVersion;
    return true;
}

bool AccountTree::setMeta(const std::string& path, const std::string& friendly, const std::string& flags,
                          const std::string& attribs)
{
    std::string norm;
    if (!ServerPathMap::normalize(path, norm)) return false;
    auto it = m_items.find(norm);
    if (it == m_items.end() || it->second.deleted) return false;
    TreeItem& item = it->second;
    // All three texts are replaced together, so an empty argument clears the old value. A caller
    // that wants to change one must pass the other two as they are.
    item.friendly = friendly;
    item.flags = flags;
    item.attribs = attribs;
    item.updateVersion = m_versions.next();
    item.updatePeer = m_versions.peer();
    return true;
}

// Expects a normalized path with its leading slash, or an empty text for the files folder itself.
// It only joins texts and checks nothing.
std::string AccountTree::diskPath(const std::string& path) const
{
    return m_root + "/files" + path;
}

std::string AccountTree::uploadPath(const std::string& key) const
{
    return m_root + "/uploads/" + ServerPathMap::md5Uuid(key);
}

// Brings the records in line with what is on disk. Stored records are read first, so unchanged
// items keep their versions and only differences get new ones. Without a usable records file,
// everything found on disk is stamped as new.
void AccountTree::loadFromDisk()
{
    loadRecords();
    std::set<std::string> onDisk;
    std::function<void(const std::string&)> walk = [&](const std::string& serverFolder) {
        Poco::DirectoryIterator end;
        for (Poco::DirectoryIterator it(diskPath(serverFolder == "/" ? std::string() : serverFolder)); it != end; ++it)
        {
            std::string path = ServerPathMap::join(serverFolder, it.name());
            bool folder = it->isDirectory();
            onDisk.insert(path);
            const long long modified = it->getLastModified().epochTime();
            const long long size = folder ? 0 : static_cast<long long>(it->getSize());
            const TreeItem* known = find(path);
            // A file counts as changed if its size or its time in whole seconds differs. A folder
            // is stamped only when it is new or was a file before, as its disk time changes
            // whenever an entry is added or removed.
            if (!known || known->folder != folder || (!folder && (known->size != size || known->modified != modified)))
            {
                TreeItem& item = put(path, folder);
                item.modified = modified;
                item.size = size;
            }
            if (folder) walk(path);
        }
    };
    walk("/");
    // Removed from disk while the server was down: deleted, as the clients
    // will learn from the tombstone.
    for (auto& entry : m_items)
        if (!entry.second.deleted && !onDisk.count(entry.first)) tombstone(entry.second);
}

namespace {

const char* const RECORDS_HEADER = "ferry test server records 1";
// Escapes the characters that would break the line format: a tab in a name is written as %09 and a
// newline as %0A. The percent sign is escaped too, so a name that already contains %09 comes back
// unchanged.
const char* const RECORD_TEXT_RESERVED = "%\t\r\n,-";
const char* const ACCOUNT_FILE = "/account.txt";
const char* const ACCOUNT_HEADER = "ferry test server account 1";

std::string encodedText(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, RECORD_TEXT_RESERVED, out);
    return out;
}

std::string decodedText(const std::string& text)
{
    std::string out;
    Poco::URI::decode(text, out);
    return out;
}

// Keeps empty parts, also at the end, and gives one empty part for an empty text. loadRecords
// depends on this: an item without earlier lives ends in an empty field and must still count 14.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;)
    {
        const std::string::size_type at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// Leaves the value untouched if the text is not a whole number.
bool number(const std::string& text, long long& value)
{
    Poco::Int64 parsed = 0;
    if (!Poco::NumberParser::tryParse64(text, parsed)) return false;
    value = parsed;
    return true;
}

// Writes the file whole beside it and then puts it in its place, so that a
// stop in the middle leaves the one before.
bool replaceFile(const std::string& file, const std::function<void(std::ostream&)>& write, std::string& err)
{
    const std::string temp = file + ".new";
    try
    {
        {
            Poco::FileOutputStream out(temp, std::ios::trunc);
            write(out);
            out.close();
            // Checked after the close, so errors from the last flush count. On failure the rename
            // is skipped and the previous file stays in use.
            if (!out.good())
            {
                err = "cannot write " + temp;
                return false;
            }
        }
        Poco::File(temp).renameTo(file);
        return true;
    }
    catch (const Poco::Exception& e)
    {
        err = e.displayText();
        return false;
    }
}

} // namespace

// Has no result to return, so a failure only reaches the log.
void AccountTree::keepAccount(const std::string& name, const std::string& password) const
{
    std::string err;
    if (!replaceFile(
            m_root + ACCOUNT_FILE,
            [&](std::ostream& out) {
                out << ACCOUNT_HEADER << "\n" << encodedText(name) << '\t' << encodedText(password) << "\n";
            },
            err))
        Poco::Logger::get("TestServer").error("cannot keep the account " + name + ": " + err);
}

// Reads what keepAccount wrote, from a folder and without needing a tree. An empty password is
// accepted, an empty name is not. Use the two outputs only when the result is true.
bool AccountTree::keptAccount(const std::string& folder, std::string& name, std::string& password)
{
    try
    {
        if (!Poco::File(folder + ACCOUNT_FILE).exists()) return false;
        Poco::FileInputStream in(folder + ACCOUNT_FILE);
        std::string line;
        if (!std::getline(in, line) || line != ACCOUNT_HEADER || !std::getline(in, line)) return false;
        const std::vector<std::string> fields = split(line, '\t');
        if (fields.size() != 2 || fields[0].empty()) return false;
        name = decodedText(fields[0]);
        password = decodedText(fields[1]);
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// Writes one line of 14 fields per record, tombstones included, in the order loadRecords expects;
// a change to one needs the same change in the other. Id, name and parent are left out because
// they follow from the path. Locks and recheck versions are not written, so they end with the
// running tree.
bool AccountTree::saveRecords(std::string& err) const
{
    return replaceFile(
        recordsFile(),
        [this](std::ostream& out) {
            out << RECORDS_HEADER << "\n";
            for (const auto& entry : m_items)
            {
                const TreeItem& item = entry.second;
                std::string lives;
                for (const auto& life : item.earlierLives)
                    lives += (lives.empty() ? "" : ",") + std::to_string(life.first) + "-" + std::to_string(life.second);
                out << encodedText(item.path) << '\t' << item.folder << '\t' << item.deleted << '\t' << item.size
                    << '\t' << item.modified << '\t' << item.createVersion << '\t' << encodedText(item.createPeer)
                    << '\t' << item.updateVersion << '\t' << encodedText(item.updatePeer) << '\t'
                    << item.deleteVersion << '\t' << encodedText(item.friendly) << '\t' << encodedText(item.flags)
                    << '\t' << encodedText(item.attribs) << '\t' << lives << "\n";
            }
        },
        err);
}

void AccountTree::loadRecords()
{
    Poco::File file(recordsFile());
    if (!file.exists()) return;
    Poco::FileInputStream in(recordsFile());
    std::string line;
    // A different header means a different format, so nothing is taken from the file.
    if (!std::getline(in, line) || line != RECORDS_HEADER) return;
    long long newest = 0;
    while (std::getline(in, line))
    {
        const std::vector<std::string> fields = split(line, '\t');
        // A line with the wrong number of fields or an unreadable number is skipped by itself, and
        // the rest still loads. If its item is on disk, loadFromDisk then stamps it as new.
        if (fields.size() != 14) continue;
        TreeItem item;
        long long folder = 0, deleted = 0;
        if (!number(fields[1], folder) || !number(fields[2], deleted) || !number(fields[3], item.size) ||
            !number(fields[4], item.modified) || !number(fields[5], item.createVersion) ||
            !number(fields[7], item.updateVersion) || !number(fields[9], item.deleteVersion))
            continue;
        std::string path;
        if (!ServerPathMap::normalize(decodedText(fields[0]), path) || path == "/") continue;
        item.path = path;
        // Worked out again from the path, so the id follows the folder names in effect now and not
        // those at the time of saving.
        item.id = m_map.idFor(path);
        item.name = ServerPathMap::nameOf(path);
        item.parent = ServerPathMap::parentOf(path);
        item.folder = folder != 0;
        item.deleted = deleted != 0;
        item.createPeer = decodedText(fields[6]);
        item.updatePeer = decodedText(fields[8]);
        item.friendly = decodedText(fields[10]);
        item.flags = decodedText(fields[11]);
        item.attribs = decodedText(fields[12]);
        if (!fields[13].empty())
        {
            for (const std::string& life : split(fields[13], ','))
            {
                const std::vector<std::string> ends = split(life, '-');
                long long from = 0, to = 0;
                if (ends.size() == 2 && number(ends[0], from) && number(ends[1], to))
                    item.earlierLives.emplace_back(from, to);
            }
        }
        // The update version is enough, since every stamp sets it and neither the creation nor the
        // delete version can be higher.
        newest = std::max(newest, item.updateVersion);
        // Replaces a record the constructor may already have made for the profile folder.
        m_items[path] = item;
    }
    // Must happen before loadFromDisk stamps anything. Otherwise new changes could get numbers at
    // or below those already handed out, and changedSince would leave them out for a client that
    // is up to date.
    m_versions.advancePast(newest);
}

} // namespace FerryTest

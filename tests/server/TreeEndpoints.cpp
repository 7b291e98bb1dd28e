/*
 * Serves listings, lookups and changes on an account's file tree. A handler reads its parameters
 * from the form or the query string, takes the state lock and finds the session's account, then
 * answers with a short command result or an XML document. The lock covers the tree, the access
 * lists, the share links and the pending renames, so references and item pointers taken from them
 * are used only while it is held. Accounts are dereferenced without a null test, so a request must
 * come from a session whose account exists. Deletions and asynchronous renames can span more than
 * one step.
 */
#include "server/TreeEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/RecordFields.h"
#include "server/ServerState.h"
#include <cstdlib>

namespace FerryTest {

// The handlers capture this object, so it must outlive the registry's use of them.
void TreeEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/getfilelist", [this](Exchange& ex) { fileList(ex); });
    registry.add("/core/fileinfo", [this](Exchange& ex) { fileInfo(ex); });
    registry.add("/core/getfilelockinfo", [this](Exchange& ex) { lockInfo(ex); });
    registry.add("/core/getaccessdetailsforpath", [this](Exchange& ex) { accessDetails(ex); });
    registry.add("/app/explorer/createfolder", [this](Exchange& ex) { createFolder(ex); });
    registry.add("/app/explorer/deletefile", [this](Exchange& ex) { deleteItem(ex); });
    registry.add("/app/explorer/fileexists", [this](Exchange& ex) { exists(ex); });
    registry.add("/app/explorer/renamefile", [this](Exchange& ex) { rename(ex); });
    registry.add("/app/explorer/renameormove", [this](Exchange& ex) { renameOrMove(ex); });
    registry.add("/app/explorer/copyfile", [this](Exchange& ex) { copy(ex); });
    registry.add("/core/lock", [this](Exchange& ex) { lock(ex); });
    registry.add("/core/unlock", [this](Exchange& ex) { unlock(ex); });
    registry.add("/core/getallaclsforpath", [this](Exchange& ex) { aclList(ex); });
    registry.add("/core/applyacl", [this](Exchange& ex) { applyAcl(ex); });
    registry.add("/core/getsharedlink", [this](Exchange& ex) { sharedLink(ex); });
    registry.add("/core/getallfavoritelists", [this](Exchange& ex) { favoriteLists(ex); });
    registry.add("/core/getfavoritesinlist", [this](Exchange& ex) { favoritesInList(ex); });
}

// When this returns false the refusal has already been sent, so the caller must return without
// answering again. The account reference requires the state lock to be held by the caller.
bool TreeEndpoints::permitted(Exchange& ex, Account& account, const std::string& path, bool write)
{
    std::string norm;
    if (!ServerPathMap::normalize(path, norm))
    {
        ex.sendCommand("0", "Invalid path");
        return false;
    }
    // Permissions are looked up by the normalized path, so different spellings of one path get the
    // same decision.
    Permission permission = account.permissionFor(norm);
    if (write ? permission.write : permission.read) return true;
    ex.sendCommand("0", "Access denied");
    return false;
}

// Result "1" carries the success text and "0" the error text; err is ignored when done is true.
// Rename alone also uses "-1", for work still in progress, and sends that itself.
void TreeEndpoints::answer(Exchange& ex, bool done, const std::string& success, const std::string& err)
{
    if (done)
        ex.sendCommand("1", success);
    else
        ex.sendCommand("0", err);
}

void TreeEndpoints::fileList(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string path = form.get("path");
    bool hidden = form.get("showhidden") == "1";
    bool fileState = form.get("filestate") == "1";
    bool counts = form.get("fc") == "1";
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // Asked before the folder test, so an account without read permission gets the refusal whether
    // or not the folder exists.
    if (!permitted(ex, account, path, false)) return;
    if (!account.tree->isFolder(path))
    {
        ex.sendCommand("0", "Folder not found");
        return;
    }
    std::string norm;
    // The result needs no test here, as permitted() has already normalized the same text with
    // success.
    ServerPathMap::normalize(path, norm);
    XmlAnswer answer("entries");
    std::size_t total = 0;
    for (const TreeItem& item : account.tree->children(norm))
    {
        // Names starting with a dot are left out unless asked for, and are then missing from the
        // total too: "a.txt" and ".cfg" give a total of 1, or 2 with showhidden set.
        if (!hidden && !item.name.empty() && item.name[0] == '.') continue;
        Fields fields = RecordFields::entry(item, fileState);
        // This number comes straight from the subfolder's children, without the hidden-name filter
        // above, so it can exceed what a listing of that subfolder shows.
        if (counts && item.folder)
            fields.emplace_back("filecount", std::to_string(account.tree->children(item.path).size()));
        answer.record("entry", fields);
        ++total;
    }
    Permission permission = account.permissionFor(norm);
    // Written after the loop because the total is known only then. The two permission flags
    // describe the listed folder, not its entries.
    answer.meta({{"path", norm},
                 {"total", std::to_string(total)},
                 {"canupload", permission.write ? "1" : "0"},
                 {"candownload", permission.read ? "1" : "0"}});
    ex.sendXml(answer.str(), 200, m_state.gzipListings);
}

void TreeEndpoints::fileInfo(Exchange& ex)
{
    std::string path = ex.query().get("file");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (!permitted(ex, account, path, false)) return;
    // The item pointer leads into the account's tree, so the answer is built from it while the
    // lock is still held.
    const TreeItem* item = account.tree->find(path);
    if (!item)
    {
        ex.sendCommand("0", "Item not found");
        return;
    }
    ex.sendXml(XmlAnswer("entries").record("entry", RecordFields::entry(*item, true)).str());
}

void TreeEndpoints::lockInfo(Exchange& ex)
{
    std::string path = ex.query().get("path");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const TreeItem* item = account.tree->find(path);
    if (!item)
    {
        ex.sendCommand("0", "Item not found");
        return;
    }
    // Reports the path as the tree stores it, which may be spelled differently from the one in the
    // request.
    ex.sendXml(XmlAnswer("filelockinfos")
                   .record("filelockinfo", {{"path", item->path},
                                            {"locked", item->locked ? "1" : "0"},
                                            {"readlock", std::to_string(item->readLock)},
                                            {"lockedby", item->lockedBy},
                                            {"expiration", item->lockExpiration}})
                   .str());
}

// Works from the path alone and never looks in the tree, so a path with no item gets an answer
// too. Delete follows write and sync follows read: an account that may only read gets read 1,
// write 0, delete 0, share 1 and sync 1.
void TreeEndpoints::accessDetails(Exchange& ex)
{
    std::string path = ex.form().get("fullpath");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    std::string norm;
    if (!ServerPathMap::normalize(path, norm))
    {
        ex.sendCommand("0", "Invalid path");
        return;
    }
    Permission permission = account.permissionFor(norm);
    ex.sendXml(XmlAnswer("permissions")
                   .record("permission", {{"path", norm},
                                          {"read", permission.read ? "1" : "0"},
                                          {"write", permission.write ? "1" : "0"},
                                          {"delete", permission.write ? "1" : "0"},
                                          {"share", "1"},
                                          {"sync", permission.read ? "1" : "0"}})
                   .str());
}

void TreeEndpoints::createFolder(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string target = ServerPathMap::join(form.get("path"), form.get("name"));
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // The name must be a single path component. With path "/alice" and name "a/b" the request is
    // refused, as the new folder would otherwise not sit directly in the folder given by path.
    if (form.get("name").empty() || form.get("name").find('/') != std::string::npos)
    {
        ex.sendCommand("0", "Invalid folder name");
        return;
    }
    if (!permitted(ex, account, target, true)) return;
    std::string err;
    // The version clock has a mutex of its own, taken here while the state lock is held. Code that
    // needs both must keep this order, or two threads could block each other.
    long long now = m_state.versions().nowSeconds();
    bool done = account.tree->makeFolder(target, RecordFields::parseTime(form.get("date"), now), false, err);
    answer(ex, done, "Folder created", err);
}

// Removes the item at once, or only confirms that it exists and leaves the removal to a queued
// change. In the second case "Deleted" is answered on the strength of that check, and an error in
// the later removal is dropped.
void TreeEndpoints::deleteItem(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string target = ServerPathMap::join(form.get("path"), form.get("name"));
    // Without a name the target would be built from the folder path alone, so the request is
    // refused before the tree is touched.
    if (form.get("name").empty())
    {
        ex.sendCommand("0", "Item not found");
        return;
    }
    std::string err;
    bool done = false;
    {
        auto lock = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        if (!permitted(ex, account, target, true)) return;
        std::string norm;
        // The late branch assigns done inside the condition: it becomes true only if the path
        // normalizes and an item is there now. The tree itself stays unchanged until the queued
        // change runs.
        if (!ex.changesLate())
            done = account.tree->remove(target, err);
        else if (!(done = ServerPathMap::normalize(target, norm) && account.tree->find(norm)))
            err = "Item not found";
    }
    // The queued change takes the state lock itself, so it is registered after the block above has
    // released it. It holds copies of the account name and target and looks the account up again,
    // since no reference into the state may be kept without the lock. If the account is gone by
    // then, nothing happens.
    if (done && ex.changesLate())
    {
        // Carried out over whatever is at the path by then.
        const std::string name = ex.accountName();
        ex.changeLater([this, name, target] {
            auto lock = m_state.lock();
            std::string ignored;
            if (Account* account = m_state.account(name)) account->tree->remove(target, ignored);
        });
    }
    // Outside the state lock: a test may hold the answer back while other
    // writers go on.
    answer(ex, done, "Deleted", err);
}

void TreeEndpoints::exists(Exchange& ex)
{
    std::string path = ex.form().get("file");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // Files and folders both count as existing.
    if (account.tree->find(path))
        ex.sendCommand("1", "Exists");
    else
        ex.sendCommand("0", "Path does not exist");
}

// An asynchronous rename moves the item on the first request and only delays the good news. With
// asyncRenameRounds at 2, the first request moves the item and answers "-1", the second lowers the
// count to 1 and answers "-1", and the third reaches 0, drops the entry and answers "1". With 0
// rounds the first request already answers "1".
void TreeEndpoints::rename(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string folder = form.get("path");
    std::string name = form.get("name");
    std::string newName = form.get("newname");
    bool async = form.get("async") == "1";
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // Repeated requests are matched by account, folder, old name and new name, so a client must
    // poll with exactly the same values. The line breaks keep the parts apart: "ab" with "c" and
    // "a" with "bc" give different keys.
    std::string key = account.name + "\n" + folder + "\n" + name + "\n" + newName;
    auto pending = m_state.pendingRenames.find(key);
    // Must come before the move: by the time a client polls, the old name has already been moved
    // away, and trying again would report an error for a rename that succeeded.
    if (async && pending != m_state.pendingRenames.end())
    {
        if (--pending->second > 0)
        {
            ex.sendCommand("-1", "Rename in progress");
            return;
        }
        m_state.pendingRenames.erase(pending);
        ex.sendCommand("1", "Renamed");
        return;
    }
    // A slash in the new name would turn the rename into a move to another folder, which is the
    // work of renameOrMove.
    if (name.empty() || newName.empty() || newName.find('/') != std::string::npos)
    {
        ex.sendCommand("0", "Invalid name");
        return;
    }
    std::string from = ServerPathMap::join(folder, name);
    if (!permitted(ex, account, from, true)) return;
    std::string err;
    // The third argument is the overwrite choice, as the call in renameOrMove shows; a plain
    // rename never asks for it.
    bool done = account.tree->move(from, ServerPathMap::join(folder, newName), false, err);
    // Only a move that succeeded is put on the pending list, so a failed one reports its error at
    // once.
    if (done && async && m_state.asyncRenameRounds > 0)
    {
        m_state.pendingRenames[key] = m_state.asyncRenameRounds;
        ex.sendCommand("-1", "Rename in progress");
        return;
    }
    answer(ex, done, "Renamed", err);
}

void TreeEndpoints::renameOrMove(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string from = form.get("fromname");
    std::string to = form.get("toname");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // The short circuit matters: permitted() sends the refusal itself, so checking the second path
    // after the first was refused could send two answers.
    if (!permitted(ex, account, from, true) || !permitted(ex, account, to, true)) return;
    std::string err;
    bool done = account.tree->move(from, to, form.get("overwrite") == "1", err);
    answer(ex, done, "Moved", err);
}

void TreeEndpoints::copy(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string from = ServerPathMap::join(form.get("path"), form.get("name"));
    std::string to = form.get("copyto");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // A target that is an existing folder receives the copy under the source's name: "a.txt"
    // copied to "/alice/Docs" becomes "/alice/Docs/a.txt". Any other target is taken as the full
    // path of the copy. This is settled before the permission check, which has to see the final
    // path.
    if (account.tree->isFolder(to)) to = ServerPathMap::join(to, form.get("name"));
    // Copying leaves the source as it is, so read permission is enough there, while the target
    // needs write permission.
    if (!permitted(ex, account, from, false) || !permitted(ex, account, to, true)) return;
    std::string err;
    bool done = account.tree->copy(from, to, err);
    answer(ex, done, "Copied", err);
}

void TreeEndpoints::lock(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string path = form.get("path");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (!permitted(ex, account, path, true)) return;
    std::string err;
    // The account's own name is recorded as the holder. Text that does not start with a number,
    // such as an empty value, makes atoi return 0.
    bool done = account.tree->lock(path, account.name, std::atoi(form.get("readlock").c_str()),
                                   form.get("expiration"), err);
    answer(ex, done, "Locked", err);
}

void TreeEndpoints::unlock(Exchange& ex)
{
    std::string path = ex.form().get("path");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (!permitted(ex, account, path, true)) return;
    std::string err;
    bool done = account.tree->unlock(path, err);
    answer(ex, done, "Unlocked", err);
}

void TreeEndpoints::aclList(Exchange& ex)
{
    std::string path = ex.query().get("path");
    std::string norm;
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (!ServerPathMap::normalize(path, norm))
    {
        ex.sendCommand("0", "Invalid path");
        return;
    }
    XmlAnswer answer("acls");
    std::size_t total = 0;
    for (const auto& entry : account.acls)
    {
        if (!ServerPathMap::within(norm, entry.first)) continue;
        // Each record is copied on purpose: the path field is put in front of the copy, and doing
        // that to the stored record would add another one on every request.
        for (Fields fields : entry.second)
        {
            fields.insert(fields.begin(), {"path", entry.first});
            answer.record("acl", fields);
            ++total;
        }
    }
    // The total counts records, not paths: one path with two records and another with one give 3.
    answer.meta({{"path", norm}, {"total", std::to_string(total)}});
    ex.sendXml(answer.str());
}

void TreeEndpoints::applyAcl(Exchange& ex)
{
    std::string path = ex.query().get("path");
    std::string body = ex.bodyText();
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (!account.tree->find(path))
    {
        ex.sendCommand("0", "Path not found");
        return;
    }
    if (!permitted(ex, account, path, true)) return;
    // The request is only noted, with its body kept as raw text, in the order of arrival. The
    // lists that aclList reports are not changed by it.
    account.appliedAcls.emplace_back(path, body);
    ex.sendCommand("1", "Access list applied");
}

void TreeEndpoints::sharedLink(Exchange& ex)
{
    std::string path = ex.query().get("sharelocation");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const TreeItem* item = account.tree->find(path);
    if (!item)
    {
        ex.sendCommand("0", "Path not found");
        return;
    }
    // Indexing creates an empty link on the first request, and the reference lets the next line
    // fill it in place. Later requests for the same item get the same link, including the base
    // address of the request that first made it.
    std::string& link = account.shareLinks[item->path];
    if (link.empty()) link = ex.baseUrl() + "/s/" + m_state.newToken().substr(0, 12);
    ex.sendCommand("1", link);
}

void TreeEndpoints::favoriteLists(Exchange& ex)
{
    std::string type = ex.query().get("type");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    XmlAnswer answer("favoritelists");
    // A list's key serves as both its id and its name, and the requested type is echoed back
    // without filtering.
    for (const auto& list : account.favoriteLists)
        answer.record("favoritelist", {{"id", list.first}, {"name", list.first}, {"type", type}});
    ex.sendXml(answer.str());
}

void TreeEndpoints::favoritesInList(Exchange& ex)
{
    std::string id = ex.query().get("id");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    XmlAnswer answer("entries");
    auto list = account.favoriteLists.find(id);
    // An unknown id gives an empty answer, not an error. Favourites whose path is no longer in the
    // tree are skipped, so the answer can be shorter than the stored list.
    if (list != account.favoriteLists.end())
        for (const std::string& path : list->second)
            if (const TreeItem* item = account.tree->find(path)) answer.record("entry", RecordFields::entry(*item, false));
    ex.sendXml(answer.str());
}

} // namespace FerryTest

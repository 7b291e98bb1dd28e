/*
 * Serves the sync client: which folders it may sync, what changed in them, who holds the upload
 * lock, and checksums of files. A client lists the folders, then posts its status set to delta()
 * until the answer is complete; with a page size set this can take several requests, which m_runs
 * ties together into one run. The state lock guards the account trees as well as this object's own
 * maps. Methods that take an Account expect the caller to hold it, while the public setters and
 * getters take it themselves. Rechecks and skipped uploads are noted per account and can be read
 * back.
 */
#include "server/SyncEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"
#include "server/SyncDelta.h"
#include <Poco/Checksum.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/MD5Engine.h>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace FerryTest {

namespace {
// The "path1" .. "pathN" fields of a folder request, N from "count".
std::vector<std::string> numberedPaths(const FormFields& form)
{
    std::vector<std::string> paths;
    long count = std::strtol(form.get("count").c_str(), nullptr, 10);
    // The upper bound keeps a huge "count" from making a huge loop. Numbers without a field are
    // passed over: a count of 3 with only "path1" and "path3" gives two paths. A count that is not
    // a number reads as 0 and gives none.
    for (long i = 1; i <= count && i <= 10000; ++i)
    {
        std::string name = "path" + std::to_string(i);
        if (form.has(name)) paths.push_back(form.get(name));
    }
    return paths;
}

// True when either path lies within the other, so the order of the arguments does not matter: "/a"
// and "/a/b" overlap both ways round.
bool overlaps(const std::string& a, const std::string& b)
{
    return ServerPathMap::within(a, b) || ServerPathMap::within(b, a);
}

// The checksum of length bytes from start (-1: to the end) in the server's
// form: the CRC-32 as unsigned decimal text, or the MD5 as 32 lower-case hex
// digits.
bool fileChecksum(const std::string& file, long long start, long long length, ServerState::ChecksumForm form,
                  std::string& out)
{
    try
    {
        Poco::FileInputStream in(file, std::ios::binary);
        // A negative start reads from the beginning. If the stream cannot be positioned, the
        // checksum fails instead of covering other bytes than those asked for.
        in.seekg(start < 0 ? 0 : start);
        if (!in) return false;
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        Poco::MD5Engine md5;
        std::vector<char> buffer(65536);
        // A positive length counts down to 0, while -1 is never reduced and so reads to the end of
        // the file. A length of 0 reads nothing and gives the checksum of no data.
        while (length != 0 && in)
        {
            std::size_t want = buffer.size();
            // A length of 100000 is read as 65536 bytes and then 34464. A range that runs past the
            // end of the file stops at the last byte and still succeeds.
            if (length > 0 && static_cast<unsigned long long>(length) < want) want = static_cast<std::size_t>(length);
            in.read(buffer.data(), static_cast<std::streamsize>(want));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            if (form == ServerState::ChecksumForm::Md5)
                md5.update(buffer.data(), static_cast<std::size_t>(got));
            else
                crc.update(buffer.data(), static_cast<unsigned>(got));
            if (length > 0) length -= got;
        }
        out = form == ServerState::ChecksumForm::Md5 ? Poco::DigestEngine::digestToHex(md5.digest())
                                                     : std::to_string(crc.checksum());
        return true;
    }
    catch (const Poco::Exception&)
    {
        return false;
    }
}

// Uses the same root and "status" field as a real delta, where the status is "SERVEROK", so a
// client reads a refusal from the same place.
std::string refusal(const std::string& status, const std::string& message)
{
    return XmlAnswer("syncdelta").meta({{"status", status}, {"message", message}}).str();
}
} // namespace

// The handlers capture this object, which must therefore outlive their use by the registry.
void SyncEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/app/sync/getsyncfolderlist", [this](Exchange& ex) { folderList(ex); });
    registry.add("/app/sync/getsyncfolderstatusset", [this](Exchange& ex) { folderStatusSet(ex); });
    registry.add("/app/sync/getsyncdelta", [this](Exchange& ex) { delta(ex); });
    registry.add("/app/sync/recheckrecord", [this](Exchange& ex) { recheck(ex); });
    registry.add("/app/sync/lock", [this](Exchange& ex) { lock(ex); });
    registry.add("/app/sync/unlock", [this](Exchange& ex) { unlock(ex); });
    registry.add("/app/sync/refreshlock", [this](Exchange& ex) { refreshLock(ex); });
    registry.add("/app/sync/getchecksum", [this](Exchange& ex) { checksum(ex); });
    registry.add("/app/sync/skipupload", [this](Exchange& ex) { skipUpload(ex); });
}

// Takes effect with the next delta request; 0 puts the whole delta in one answer.
void SyncEndpoints::setPageSize(std::size_t records)
{
    auto lock = m_state.lock();
    m_pageSize = records;
}

void SyncEndpoints::setAllowSync(const std::string& account, bool allow)
{
    auto lock = m_state.lock();
    // The set holds the accounts that may not sync, so an account that was never named here may.
    if (allow)
        m_syncDisabled.erase(account);
    else
        m_syncDisabled.insert(account);
}

// Gives the list that folderList() would offer, as copies that stay valid after the lock is gone.
// An unknown account gives an empty list.
std::vector<SyncEndpoints::Folder> SyncEndpoints::folders(const std::string& account,
                                                          const std::vector<std::string>& extraPaths)
{
    auto lock = m_state.lock();
    Account* found = m_state.account(account);
    return found ? offeredFolders(*found, extraPaths) : std::vector<Folder>();
}

std::vector<std::string> SyncEndpoints::rechecks(const std::string& account)
{
    auto lock = m_state.lock();
    auto it = m_rechecks.find(account);
    return it == m_rechecks.end() ? std::vector<std::string>() : it->second;
}

std::string SyncEndpoints::lockHolder(const std::string& account)
{
    auto lock = m_state.lock();
    // Asks with the same clock that lock(), unlock() and refreshLock() use, so the times can be
    // compared.
    return m_locks.holder(account, m_state.versions().nowSeconds());
}

std::vector<std::pair<std::string, long long>> SyncEndpoints::skippedUploads(const std::string& account)
{
    auto lock = m_state.lock();
    auto it = m_skipped.find(account);
    return it == m_skipped.end() ? std::vector<std::pair<std::string, long long>>() : it->second;
}

SyncEndpoints::Folder SyncEndpoints::describe(Account& account, const std::string& path) const
{
    const ServerPathMap& map = account.tree->pathMap();
    Folder folder;
    folder.path = path;
    folder.statusSet = SyncDelta::folderStatus(*account.tree, path, m_state.versions().peer());
    // Without the check for an empty account name the prefix would be "/SHARED/" alone, which
    // names no team folder.
    folder.teamFolder = !map.teamFolderAccount.empty() && ServerPathMap::within(path, "/SHARED/" + map.teamFolderAccount);
    return folder;
}

bool SyncEndpoints::folderWanted(Account& account, const std::string& path, const std::vector<Folder>& listed) const
{
    // The root is turned down because it contains all other folders and would overlap with each of
    // them.
    if (path == "/" || !account.tree->isFolder(path)) return false;
    for (const Folder& folder : listed)
        if (overlaps(folder.path, path)) return false;
    return true;
}

// The own files, one folder per owner below "/SHARED", and the network-folder
// paths the client asks for; a path inside a listed folder (or holding one)
// is not listed again, so no item belongs to two sync folders.
std::vector<SyncEndpoints::Folder> SyncEndpoints::offeredFolders(Account& account,
                                                                 const std::vector<std::string>& extraPaths)
{
    std::vector<Folder> listed;
    const std::string& profile = account.tree->pathMap().profile;
    // Order decides who wins an overlap: the own files come first, then the owners below
    // "/SHARED", then the paths the client asked for. A later folder that overlaps an earlier one
    // is left out.
    if (!profile.empty() && folderWanted(account, "/" + profile, listed)) listed.push_back(describe(account, "/" + profile));
    for (const TreeItem& owner : account.tree->children("/SHARED"))
        if (owner.folder && folderWanted(account, owner.path, listed)) listed.push_back(describe(account, owner.path));
    return chosenFolders(account, extraPaths, std::move(listed));
}

std::vector<SyncEndpoints::Folder> SyncEndpoints::chosenFolders(Account& account, const std::vector<std::string>& paths,
                                                                std::vector<Folder> listed)
{
    // The list grows inside the loop, so the paths are checked against each other too: "/a/b"
    // followed by "/a" keeps only "/a/b". A path that cannot be normalised or is no folder is
    // skipped without an error.
    for (const std::string& path : paths)
    {
        std::string norm;
        if (ServerPathMap::normalize(path, norm) && folderWanted(account, norm, listed))
            listed.push_back(describe(account, norm));
    }
    return listed;
}

std::string SyncEndpoints::foldersAnswer(Account& account, const std::vector<Folder>& folders) const
{
    XmlAnswer answer("syncfolders");
    // An account with sync turned off gets "allowsync" 0 and no folder records, even if folders
    // were found.
    if (m_syncDisabled.count(account.name)) return answer.meta({{"allowsync", "0"}}).str();
    const std::string& teamAccount = account.tree->pathMap().teamFolderAccount;
    for (const Folder& folder : folders)
        answer.record("syncfolder", {{"name", folder.path},
                                     {"statusset", folder.statusSet},
                                     {"skipdetect", "0"},
                                     {"teamfolder", folder.teamFolder ? "1" : "0"},
                                     {"teamfolderaccount", folder.teamFolder ? teamAccount : std::string()}});
    return answer.meta({{"allowsync", "1"}}).str();
}

void SyncEndpoints::folderList(Exchange& ex)
{
    std::vector<std::string> paths = numberedPaths(ex.form());
    // The text is built under the lock and sent after it is released, so a slow client does not
    // hold up other requests. The account reference must not leave the inner block.
    std::string xml;
    {
        auto lock = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        xml = foldersAnswer(account, offeredFolders(account, paths));
    }
    ex.sendXml(xml);
}

void SyncEndpoints::folderStatusSet(Exchange& ex)
{
    std::vector<std::string> paths = numberedPaths(ex.form());
    std::string xml;
    {
        auto lock = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        // Starts from an empty list, so only the folders named in the request are described; the
        // own files and shared owners are not added as in folderList().
        xml = foldersAnswer(account, chosenFolders(account, paths, {}));
    }
    ex.sendXml(xml);
}

void SyncEndpoints::delta(Exchange& ex)
{
    // The status text comes unencoded; it is echoed back byte for byte.
    const std::string& body = ex.bodyText();
    const std::string prefix = "status=";
    // A body of "status=p,12;" gives "p,12;" cut straight from the raw text, because form decoding
    // could change characters. A body that starts otherwise falls back to the decoded form field.
    std::string posted = body.compare(0, prefix.size(), prefix) == 0 ? body.substr(prefix.size()) : ex.form().get("status");
    std::string xml;
    bool gzip = false;
    {
        auto lock = m_state.lock();
        xml = deltaAnswer(*m_state.account(ex.accountName()), ex.query().get("path"), ex.query().get("name"), posted);
        gzip = m_state.gzipListings;
    }
    ex.sendXml(xml, 200, gzip);
}

// Answers one page and keeps the client's run up to date. Refusals come first and leave the runs
// untouched. The rest follows a fixed order: find or drop the run, compute the answer with what
// the run knows, then end the run or note what this page sent.
std::string SyncEndpoints::deltaAnswer(Account& account, const std::string& folder, const std::string& client,
                                       const std::string& posted)
{
    if (m_syncDisabled.count(account.name)) return refusal("SYNCDISABLED", "Sync is disabled for this account");
    SyncDelta::Request request;
    const std::string& peer = m_state.versions().peer();
    // A folder without any record has an empty status set and is refused like a path that cannot
    // be normalised.
    if (!ServerPathMap::normalize(folder, request.folder) ||
        SyncDelta::folderStatus(*account.tree, request.folder, peer).empty())
        return refusal("FOLDERNOTFOUND", "No such sync folder");
    if (!SyncStatusSet::parse(posted, request.posted)) return refusal("BADSTATUSSET", "Status set cannot be read");
    request.postedText = posted;
    request.pageSize = m_pageSize;

    // A request that does not continue the client's run from its last page
    // starts afresh from what it posted.
    ListingKey key(account.name, client, request.folder);
    auto run = m_runs.find(key);
    if (run != m_runs.end() && run->second.lastCut != posted)
    {
        m_runs.erase(run);
        run = m_runs.end();
    }
    // heldAt stays at the start of the run while the posted version moves on with each page. Say a
    // run starts at 10, its first page ends at 20, and an item created at 15 is deleted at 30. It
    // was live at 20 but never sent, so judging by 20 would send a needless tombstone; judging by
    // 10 drops it.
    request.heldAt = run != m_runs.end() ? run->second.heldAt : std::max(0LL, request.posted.version(peer));
    // The pointer leads into the run, so the run must not be erased before compute() has returned.
    if (run != m_runs.end()) request.sentLive = &run->second.sentLive;

    SyncDelta answer = SyncDelta::compute(*account.tree, peer, request);
    if (answer.complete())
    {
        // The client is up to date, so its next request starts from what it posts. The records
        // point into the tree and not into the run, so the answer can still be written after this.
        if (run != m_runs.end()) m_runs.erase(run);
        return answer.xml();
    }
    if (run == m_runs.end())
    {
        run = m_runs.emplace(key, PagedRun()).first;
        run->second.heldAt = request.heldAt;
    }
    // The next request continues the run only if it posts exactly this text.
    run->second.lastCut = answer.remoteStatus;
    // Keeps the set equal to what the client got live in this run. A deleted item leaves it,
    // because the client has now been told and needs no further tombstone on that account.
    for (const TreeItem* item : answer.records)
    {
        if (item->deleted)
            run->second.sentLive.erase(item->path);
        else
            run->second.sentLive.insert(item->path);
    }
    return answer.xml();
}

void SyncEndpoints::recheck(Exchange& ex)
{
    std::string path = ex.form().get("path");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    std::string norm;
    if (!ServerPathMap::normalize(path, norm) || !account.tree->touch(norm))
    {
        ex.sendCommand("0", "Item not found");
        return;
    }
    // Noted only after touch() has accepted the path, so rechecks() lists the successful requests,
    // in their order and with normalised paths.
    m_rechecks[account.name].push_back(norm);
    ex.sendCommand("1", "Record will be sent again");
}

void SyncEndpoints::lock(Exchange& ex)
{
    std::string client = ex.query().get("name");
    std::string friendly = ex.query().get("friendly");
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    std::string reason;
    // The lock belongs to the account and is asked for under the client's name. A refusal is still
    // a normal "locks" document, with "success" false, the reason filled in by take(), and an
    // empty upload path.
    bool granted = m_locks.take(account.name, client, friendly, m_state.versions().nowSeconds(), reason);
    ex.sendXml(XmlAnswer("locks")
                   .record("lock", {{"success", granted ? "true" : "false"},
                                    {"reason", reason},
                                    {"uploadpath", granted ? "/" + account.tree->pathMap().profile : std::string()},
                                    {"syncversion", "2"}})
                   .str());
}

void SyncEndpoints::unlock(Exchange& ex)
{
    std::string client = ex.query().get("name");
    auto guard = m_state.lock();
    bool released = m_locks.release(ex.accountName(), client, m_state.versions().nowSeconds());
    ex.sendXml(XmlAnswer("locks").record("unlock", {{"success", released ? "true" : "false"}}).str());
}

void SyncEndpoints::refreshLock(Exchange& ex)
{
    std::string client = ex.query().get("name");
    auto guard = m_state.lock();
    std::string reason;
    // Answers like lock() but without an upload path, as the client was given that when the lock
    // was granted.
    bool renewed = m_locks.refresh(ex.accountName(), client, m_state.versions().nowSeconds(), reason);
    ex.sendXml(
        XmlAnswer("locks").record("lock", {{"success", renewed ? "true" : "false"}, {"reason", reason}}).str());
}

void SyncEndpoints::checksum(Exchange& ex)
{
    const FormFields& query = ex.query();
    long long start = std::strtoll(query.get("start").c_str(), nullptr, 10);
    // A missing length becomes -1, to the end of the file, which differs from an explicit "0", an
    // empty range.
    long long length = query.has("length") ? std::strtoll(query.get("length").c_str(), nullptr, 10) : -1;
    std::string file;
    ServerState::ChecksumForm form = ServerState::ChecksumForm::Crc32;
    {
        auto guard = m_state.lock();
        Account& account = *m_state.account(ex.accountName());
        const TreeItem* item = account.tree->find(query.get("fullpath"));
        // An unknown path or a folder leaves the file name empty, which ends in "File not found"
        // below.
        if (item && !item->folder) file = account.tree->diskPath(item->path);
        form = m_state.checksumForm;
        // In this mode the server ignores the range the client asked for and covers the whole
        // file.
        if (m_state.checksumRange == ServerState::ChecksumRange::Whole)
        {
            start = 0;
            length = -1;
        }
    }
    // Tested before the file name, so a server set to give no checksums says so even for a path
    // that does not exist.
    if (form == ServerState::ChecksumForm::None)
    {
        ex.sendCommand("0", "No checksum");
        return;
    }
    // The contents are read outside the state lock; writers replace files
    // whole, so this reads one version or the other.
    std::string checksum;
    if (file.empty() || !fileChecksum(file, start, length, form, checksum))
        ex.sendCommand("0", "File not found");
    else
        ex.sendCommand("1", checksum);
}

// Nothing is stored in the tree: the request only notes the path and the size the client gave, for
// skippedUploads() to return. The file must already be there, and a folder is refused.
void SyncEndpoints::skipUpload(Exchange& ex)
{
    std::string path = ex.query().get("fullpath");
    long long size = std::strtoll(ex.query().get("size").c_str(), nullptr, 10);
    auto guard = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const TreeItem* item = account.tree->find(path);
    if (!item || item->folder)
    {
        ex.sendCommand("0", "File not found");
        return;
    }
    m_skipped[account.name].emplace_back(item->path, size);
    ex.sendCommand("1", "Upload skipped");
}

} // namespace FerryTest

#include "server/SyncEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"
#include "server/SyncDelta.h"
#include <cstdlib>

namespace FerryTest {

namespace {
// The "path1" .. "pathN" fields of a folder request, N from "count".
std::vector<std::string> numberedPaths(const FormFields& form)
{
    std::vector<std::string> paths;
    long count = std::strtol(form.get("count").c_str(), nullptr, 10);
    for (long i = 1; i <= count && i <= 10000; ++i)
    {
        std::string name = "path" + std::to_string(i);
        if (form.has(name)) paths.push_back(form.get(name));
    }
    return paths;
}

bool overlaps(const std::string& a, const std::string& b)
{
    return ServerPathMap::within(a, b) || ServerPathMap::within(b, a);
}

void refuseDelta(Exchange& ex, const std::string& status, const std::string& message)
{
    ex.sendXml(XmlAnswer("syncdelta").meta({{"status", status}, {"message", message}}).str());
}
} // namespace

void SyncEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/app/sync/getsyncfolderlist", [this](Exchange& ex) { folderList(ex); });
    registry.add("/app/sync/getsyncfolderstatusset", [this](Exchange& ex) { folderStatusSet(ex); });
    registry.add("/app/sync/getsyncdelta", [this](Exchange& ex) { delta(ex); });
    registry.add("/app/sync/recheckrecord", [this](Exchange& ex) { recheck(ex); });
}

void SyncEndpoints::setPageSize(std::size_t records)
{
    auto lock = m_state.lock();
    m_pageSize = records;
}

void SyncEndpoints::setAllowSync(const std::string& account, bool allow)
{
    auto lock = m_state.lock();
    if (allow)
        m_syncDisabled.erase(account);
    else
        m_syncDisabled.insert(account);
}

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

SyncEndpoints::Folder SyncEndpoints::describe(Account& account, const std::string& path) const
{
    const ServerPathMap& map = account.tree->pathMap();
    Folder folder;
    folder.path = path;
    folder.statusSet = SyncDelta::folderStatus(*account.tree, path, m_state.versions().peer());
    folder.teamFolder = !map.teamFolderAccount.empty() && ServerPathMap::within(path, "/SHARED/" + map.teamFolderAccount);
    return folder;
}

bool SyncEndpoints::folderWanted(Account& account, const std::string& path, const std::vector<Folder>& listed) const
{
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
    if (!profile.empty() && folderWanted(account, "/" + profile, listed)) listed.push_back(describe(account, "/" + profile));
    for (const TreeItem& owner : account.tree->children("/SHARED"))
        if (owner.folder && folderWanted(account, owner.path, listed)) listed.push_back(describe(account, owner.path));
    return chosenFolders(account, extraPaths, std::move(listed));
}

std::vector<SyncEndpoints::Folder> SyncEndpoints::chosenFolders(Account& account, const std::vector<std::string>& paths,
                                                                std::vector<Folder> listed)
{
    for (const std::string& path : paths)
    {
        std::string norm;
        if (ServerPathMap::normalize(path, norm) && folderWanted(account, norm, listed))
            listed.push_back(describe(account, norm));
    }
    return listed;
}

void SyncEndpoints::sendFolders(Exchange& ex, const std::string& account, const std::vector<Folder>& folders)
{
    XmlAnswer answer("syncfolders");
    if (m_syncDisabled.count(account))
    {
        ex.sendXml(answer.meta({{"allowsync", "0"}}).str());
        return;
    }
    const std::string& teamAccount = m_state.account(account)->tree->pathMap().teamFolderAccount;
    for (const Folder& folder : folders)
        answer.record("syncfolder", {{"name", folder.path},
                                     {"statusset", folder.statusSet},
                                     {"skipdetect", "0"},
                                     {"teamfolder", folder.teamFolder ? "1" : "0"},
                                     {"teamfolderaccount", folder.teamFolder ? teamAccount : std::string()}});
    ex.sendXml(answer.meta({{"allowsync", "1"}}).str());
}

void SyncEndpoints::folderList(Exchange& ex)
{
    std::vector<std::string> paths = numberedPaths(ex.form());
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    sendFolders(ex, account.name, offeredFolders(account, paths));
}

void SyncEndpoints::folderStatusSet(Exchange& ex)
{
    std::vector<std::string> paths = numberedPaths(ex.form());
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    sendFolders(ex, account.name, chosenFolders(account, paths, {}));
}

void SyncEndpoints::delta(Exchange& ex)
{
    // The status text comes unencoded; it is echoed back byte for byte.
    const std::string& body = ex.bodyText();
    const std::string prefix = "status=";
    std::string posted = body.compare(0, prefix.size(), prefix) == 0 ? body.substr(prefix.size()) : ex.form().get("status");
    std::string client = ex.query().get("name");

    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    if (m_syncDisabled.count(account.name))
    {
        refuseDelta(ex, "SYNCDISABLED", "Sync is disabled for this account");
        return;
    }
    SyncDelta::Request request;
    const std::string& peer = m_state.versions().peer();
    if (!ServerPathMap::normalize(ex.query().get("path"), request.folder) ||
        SyncDelta::folderStatus(*account.tree, request.folder, peer).empty())
    {
        refuseDelta(ex, "FOLDERNOTFOUND", "No such sync folder");
        return;
    }
    if (!SyncStatusSet::parse(posted, request.posted))
    {
        refuseDelta(ex, "BADSTATUSSET", "Status set cannot be read");
        return;
    }
    request.postedText = posted;
    request.pageSize = m_pageSize;

    ListingKey key(account.name, client, request.folder);
    auto fresh = m_fresh.find(key);
    if (request.posted.empty())
    {
        m_fresh.erase(key);
        fresh = m_fresh.emplace(key, FreshListing()).first;
        fresh->second.floor = account.tree->folderVersion(request.folder);
    }
    else if (fresh != m_fresh.end() && fresh->second.lastCut != posted)
        fresh = m_fresh.end();
    if (fresh != m_fresh.end()) request.tombstoneFloor = fresh->second.floor;

    SyncDelta answer = SyncDelta::compute(*account.tree, peer, request);
    if (fresh != m_fresh.end())
    {
        if (answer.complete())
            m_fresh.erase(fresh);
        else
            fresh->second.lastCut = answer.remoteStatus;
    }
    ex.sendXml(answer.xml(), 200, m_state.gzipListings);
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
    m_rechecks[account.name].push_back(norm);
    ex.sendCommand("1", "Record will be sent again");
}

} // namespace FerryTest

/*
 * Keeps earlier contents of files and lets a client list, fetch, delete or restore them. The
 * versions sit in the account's extras, keyed by normalized path, in the order they were added.
 * Handlers build that key from the form, take the state lock and pick a version by its id.
 * Restoring swaps contents between the tree and this store, while listing only consults the tree
 * for the file itself.
 */
#include "server/VersionEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/RecordFields.h"
#include "server/ServerState.h"
#include <algorithm>

namespace FerryTest {

namespace {

// Gives the same normalized form under which addVersion stores contents, so that lookups match. A
// path that cannot be normalized yields an empty string, and the caller's own lookup then decides
// the answer.
std::string filePath(Exchange& ex)
{
    std::string path;
    if (!ServerPathMap::normalize(ServerPathMap::join(ex.form().get("filepath"), ex.form().get("filename")), path))
        return std::string();
    return path;
}

// Returns end() when no id matches. The iterator holds only until the vector is changed.
std::vector<FileVersion>::iterator findVersion(std::vector<FileVersion>& versions, const std::string& id)
{
    return std::find_if(versions.begin(), versions.end(), [&](const FileVersion& v) { return v.id == id; });
}

} // namespace

void VersionEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/getversions", [this](Exchange& ex) { list(ex); });
    registry.add("/core/deleteversion", [this](Exchange& ex) { remove(ex); });
    registry.add("/core/downloadversionedfile", [this](Exchange& ex) { download(ex); });
    registry.add("/core/makeversionlive", [this](Exchange& ex) { makeLive(ex); });
}

std::string VersionEndpoints::addVersion(ServerState& state, Account& account, const std::string& path,
                                         const std::string& content)
{
    FileVersion version;
    version.id = "v" + state.newRid();
    version.content = content;
    // This is the moment the content was put aside, by the server's clock, not the time the file
    // itself was last modified.
    version.modified = state.versions().nowSeconds();
    std::string norm;
    ServerPathMap::normalize(path, norm);
    account.extras.versions[norm].push_back(version);
    return version.id;
}

void VersionEndpoints::list(Exchange& ex)
{
    const std::string path = filePath(ex);
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const TreeItem* item = account.tree->find(path);
    // Versions are listed only for a file present in the tree; a folder gets the same answer as a
    // missing item.
    if (!item || item->folder)
    {
        ex.sendCommand("0", "File not found");
        return;
    }
    XmlAnswer answer("versions");
    // Indexing adds an empty list for a file that has no versions yet, which is then answered with
    // a total of 0.
    const std::vector<FileVersion>& versions = account.extras.versions[path];
    // Newest first, as a version dialog shows them.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        answer.record("version", {{"fileid", it->id},
                                  {"name", item->name},
                                  {"size", std::to_string(it->content.size())},
                                  {"modified", RecordFields::timeText(it->modified)}});
    answer.meta({{"total", std::to_string(versions.size())}, {"filename", item->name}});
    ex.sendXml(answer.str());
}

void VersionEndpoints::remove(Exchange& ex)
{
    const std::string path = filePath(ex);
    auto lock = m_state.lock();
    std::vector<FileVersion>& versions = m_state.account(ex.accountName())->extras.versions[path];
    auto found = findVersion(versions, ex.form().get("fileid"));
    if (found == versions.end())
    {
        ex.sendCommand("0", "Version not found");
        return;
    }
    versions.erase(found);
    ex.sendCommand("1", "Version deleted");
}

// Answers with the raw content, so a failure is told by status 404 instead of a command result.
void VersionEndpoints::download(Exchange& ex)
{
    const std::string path = filePath(ex);
    std::string content;
    {
        auto lock = m_state.lock();
        std::vector<FileVersion>& versions = m_state.account(ex.accountName())->extras.versions[path];
        auto found = findVersion(versions, ex.form().get("fileid"));
        if (found == versions.end())
        {
            ex.sendText(404, "Version not found");
            return;
        }
        // Copied so that the lock can be released before sending; a slow client then does not hold
        // up other requests.
        content = found->content;
    }
    ex.sendText(200, content, "application/octet-stream");
}

// Swaps a version with the live content. With versions A and B and live content C, restoring A
// makes A live and leaves B and C, C being newest and under a new id.
void VersionEndpoints::makeLive(Exchange& ex)
{
    const std::string path = filePath(ex);
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    std::vector<FileVersion>& versions = account.extras.versions[path];
    auto found = findVersion(versions, ex.form().get("fileid"));
    std::string live;
    // The live content must be read before writeFile replaces it, as it becomes the new version
    // below.
    if (found == versions.end() || !account.tree->readFile(path, live))
    {
        ex.sendCommand("0", "Version not found");
        return;
    }
    const std::string content = found->content;
    std::string err;
    if (!account.tree->writeFile(path, content, m_state.versions().nowSeconds(), err))
    {
        ex.sendCommand("0", err);
        return;
    }
    // Erased only after the write succeeded, so a failed write loses no version. It also has to
    // precede addVersion, whose push_back on the same list could invalidate the iterator.
    versions.erase(found);
    addVersion(m_state, account, path, live);
    ex.sendCommand("1", "Version is live");
}

} // namespace FerryTest

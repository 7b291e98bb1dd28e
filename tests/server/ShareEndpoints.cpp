/*
 * Answers the share requests of a client from the shares kept in the account's extras. install()
 * binds each address to a handler, and a handler takes the state lock before it looks up the
 * account, finds its share or path, changes or reads it, and answers while the lock is still held.
 * Lookups go through share(), textShare() or itemPath(), which send the refusal themselves, so a
 * handler that gets nothing back just returns. Answers that describe shares go through
 * sharesAnswer(), which keeps their fields the same whichever request asked. User and group
 * requests share one handler, with a flag that picks the map and the field names.
 */
#include "server/ShareEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"

namespace FerryTest {

namespace {

// Gives the fields of one "share" record. The password itself stays out: only a "1" or "0" tells
// whether there is one, and sharePassword() is the request that hands out the text.
Fields shareFields(const Share& share)
{
    Fields fields{{"shareid", share.id},
                  {"sharename", share.name},
                  {"sharelocation", share.path},
                  {"sharelink", share.link},
                  {"hidenotifications", share.hideNotifications ? "1" : "0"},
                  {"sharesizelimit", share.sizeLimit},
                  {"maxdownloads", share.maxDownloads},
                  {"validityperiod", share.validity},
                  {"passwordprotected", share.password.empty() ? "0" : "1"}};
    // The public access entries follow under their own keys, so a key added in publicAccess()
    // turns up in the answers without a change here.
    for (const auto& access : share.publicAccess) fields.push_back(access);
    return fields;
}

// Builds the "shares" document for one share, several or none. An empty list still gives a valid
// answer, with no "share" record and a total of "0". The pointers lead into the account's shares,
// so the caller must hold the state lock until the text is built.
std::string sharesAnswer(const std::vector<const Share*>& shares)
{
    XmlAnswer answer("shares");
    for (const Share* share : shares) answer.record("share", shareFields(*share));
    answer.meta({{"total", std::to_string(shares.size())}});
    return answer.str();
}

// Reads a member's whole permission set from the form. The keys must stay the same as in
// DEFAULT_PERMISSIONS, as members() copies them unchanged into its records and a client would
// otherwise see other fields after memberAccess() than after addMember().
Fields permissions(const FormFields& form)
{
    return {{"download", form.get("download")}, {"share", form.get("share")}, {"sync", form.get("sync")},
            {"write", form.get("write")}};
}

// What a new member gets: download and sync, but neither sharing onward nor writing, until
// memberAccess() replaces the set.
const Fields DEFAULT_PERMISSIONS{{"download", "1"}, {"share", "0"}, {"sync", "1"}, {"write", "0"}};

} // namespace

// The handlers capture this object, so it must live as long as the registry can call them. The
// bool passed to members(), addMember(), removeMember() and memberAccess() is true for the user
// address and false for the group one.
void ShareEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/app/trelvask/quickshare", [this](Exchange& ex) { quickShare(ex); });
    registry.add("/app/trelvask/updateshare", [this](Exchange& ex) { updateShare(ex); });
    registry.add("/core/deleteshare", [this](Exchange& ex) { deleteShare(ex); });
    registry.add("/core/getuseraccessforshare", [this](Exchange& ex) { members(ex, true); });
    registry.add("/core/getgroupaccessforshare", [this](Exchange& ex) { members(ex, false); });
    registry.add("/core/getprivateurlforemail", [this](Exchange& ex) { privateUrl(ex); });
    registry.add("/core/getshareforid", [this](Exchange& ex) { shareForId(ex); });
    registry.add("/core/getshareactivityforshare", [this](Exchange& ex) { activity(ex); });
    registry.add("/core/getshareforpath", [this](Exchange& ex) { shareForPath(ex); });
    registry.add("/core/getshares", [this](Exchange& ex) { shares(ex); });
    registry.add("/core/getuploadform", [this](Exchange& ex) { uploadForm(ex); });
    registry.add("/core/geturlforemail", [this](Exchange& ex) { urlForEmail(ex); });
    registry.add("/core/leaveshare", [this](Exchange& ex) { leaveShare(ex); });
    registry.add("/core/searchgroups", [this](Exchange& ex) { searchGroups(ex); });
    registry.add("/core/searchprofiles", [this](Exchange& ex) { searchProfiles(ex); });
    registry.add("/core/setallowpublicaccess", [this](Exchange& ex) { publicAccess(ex); });
    registry.add("/core/addusertoshare", [this](Exchange& ex) { addMember(ex, true); });
    registry.add("/core/addgrouptoshare", [this](Exchange& ex) { addMember(ex, false); });
    registry.add("/core/deleteuserfromshare", [this](Exchange& ex) { removeMember(ex, true); });
    registry.add("/core/deletegroupfromshare", [this](Exchange& ex) { removeMember(ex, false); });
    registry.add("/core/getprofilesettings", [this](Exchange& ex) { profileSettings(ex); });
    registry.add("/core/updatesharelink", [this](Exchange& ex) { changeLink(ex); });
    registry.add("/core/setuseraccessforshare", [this](Exchange& ex) { memberAccess(ex, true); });
    registry.add("/core/setgroupaccessforshare", [this](Exchange& ex) { memberAccess(ex, false); });
    registry.add("/core/getsharepassword", [this](Exchange& ex) { sharePassword(ex); });
}

std::string ShareEndpoints::itemPath(Exchange& ex, Account& account, const std::string& field,
                                     const std::string& refusal)
{
    std::string path;
    // Both steps must succeed: the text has to normalise, and the account's tree has to hold an
    // item at the result. A caller can take an empty return as "already answered" and must not
    // send a second answer.
    if (ServerPathMap::normalize(ex.form().get(field), path) && account.tree->find(path)) return path;
    ex.sendCommand("0", refusal);
    return std::string();
}

// The pointer leads to the entry in the account's shares, so it may be used only under the
// caller's lock and while the entry is not erased. The same holds for share().
const Share* ShareEndpoints::textShare(Exchange& ex, Account& account)
{
    auto found = account.extras.shares.find(ex.form().get("shareid"));
    if (found != account.extras.shares.end()) return &found->second;
    ex.sendText(404, "Share not found");
    return nullptr;
}

Share* ShareEndpoints::share(Exchange& ex, Account& account)
{
    auto found = account.extras.shares.find(ex.form().get("shareid"));
    if (found != account.extras.shares.end()) return &found->second;
    ex.sendCommand("0", "Share not found");
    return nullptr;
}

// Creates a share for an item, or returns the one it already has, so repeating the request neither
// makes a second share nor changes the first one's link.
void ShareEndpoints::quickShare(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account, "sharelocation", "Path not found");
    if (path.empty()) return;
    // Shares are keyed by id, so finding one by path takes a walk over them all. Comparing the
    // text is enough because the stored paths came from itemPath() too and are normalised.
    for (const auto& entry : account.extras.shares)
    {
        if (entry.second.path == path)
        {
            ex.sendXml(sharesAnswer({&entry.second}));
            return;
        }
    }
    Share share;
    // The id also makes the link: if newRid() gives "7", the id is "sh7" and the link ends in
    // "/sh/sh7". changeLink() may later replace the link, while the id stays the key of the share.
    share.id = "sh" + m_state.newRid();
    share.path = path;
    share.name = ServerPathMap::nameOf(path);
    share.link = ex.baseUrl() + "/sh/" + share.id;
    share.activity.push_back({{"action", "created"}, {"detail", path}});
    // The answer is built from the stored entry, not from the local copy, so it shows what later
    // requests will find.
    Share& stored = account.extras.shares[share.id] = share;
    ex.sendXml(sharesAnswer({&stored}));
}

void ShareEndpoints::deleteShare(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    // erase() returns how many entries went, so 0 means that the account had no share of that id.
    // One call both tests and deletes.
    if (account.extras.shares.erase(ex.form().get("shareid")) == 0)
        ex.sendCommand("0", "Share not found");
    else
        ex.sendCommand("1", "Share deleted");
}

// Lists the users or the groups of a share. Each record starts with the member's id, which is the
// map key, followed by the permission fields stored for it.
void ShareEndpoints::members(Exchange& ex, bool users)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    const std::map<std::string, Fields>& members = users ? found->users : found->groups;
    XmlAnswer answer(users ? "users" : "groups");
    for (const auto& member : members)
    {
        Fields fields{{users ? "userid" : "groupid", member.first}};
        fields.insert(fields.end(), member.second.begin(), member.second.end());
        answer.record(users ? "user" : "group", fields);
    }
    answer.meta({{"total", std::to_string(members.size())}});
    ex.sendXml(answer.str());
}

// Answers plain text, so an unknown share is refused by textShare() with a 404 and not with a
// command answer.
void ShareEndpoints::privateUrl(Exchange& ex)
{
    auto lock = m_state.lock();
    if (const Share* found = textShare(ex, *m_state.account(ex.accountName())))
        ex.sendText(200, found->link + "?private=1");
}

void ShareEndpoints::shareForId(Exchange& ex)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (found) ex.sendXml(sharesAnswer({found}));
}

// Entries come in the order they were added, oldest first. Creating or updating a share and adding
// or removing a member add one; changing the link, the public access or a member's permissions
// does not.
void ShareEndpoints::activity(Exchange& ex)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    XmlAnswer answer("shareactivities");
    for (const Fields& entry : found->activity) answer.record("shareactivity", entry);
    ex.sendXml(answer.str());
}

// Finds shares of exactly this path; a share of a folder above it does not count. No match is not
// refused but answered with a list whose total is "0".
void ShareEndpoints::shareForPath(Exchange& ex)
{
    std::string path;
    ServerPathMap::normalize(ex.form().get("path"), path);
    auto lock = m_state.lock();
    std::vector<const Share*> matches;
    for (const auto& entry : m_state.account(ex.accountName())->extras.shares)
        if (entry.second.path == path) matches.push_back(&entry.second);
    ex.sendXml(sharesAnswer(matches));
}

void ShareEndpoints::shares(Exchange& ex)
{
    auto lock = m_state.lock();
    std::vector<const Share*> all;
    for (const auto& entry : m_state.account(ex.accountName())->extras.shares) all.push_back(&entry.second);
    ex.sendXml(sharesAnswer(all));
}

void ShareEndpoints::uploadForm(Exchange& ex)
{
    auto lock = m_state.lock();
    if (const Share* found = textShare(ex, *m_state.account(ex.accountName())))
        ex.sendText(200, "<form method=\"post\" action=\"" + found->link + "/upload\"><input type=\"file\"/></form>",
                    "text/html");
}

void ShareEndpoints::urlForEmail(Exchange& ex)
{
    auto lock = m_state.lock();
    if (const Share* found = textShare(ex, *m_state.account(ex.accountName())))
        ex.sendText(200, found->link + "?name=" + ex.form().get("sharename"));
}

// Takes the path of an item in the account's tree, not a share id. Leaving only notes the path in
// leftShares: neither the tree nor the account's own shares change here.
void ShareEndpoints::leaveShare(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account, "path", "Share not found");
    if (path.empty()) return;
    account.extras.leftShares.push_back(path);
    ex.sendCommand("1", "Share left");
}

void ShareEndpoints::searchGroups(Exchange& ex)
{
    auto lock = m_state.lock();
    XmlAnswer answer("groups");
    for (const auto& group : m_state.account(ex.accountName())->extras.groups)
        answer.record("group", {{"groupid", group.first}, {"groupname", group.second}});
    ex.sendXml(answer.str());
}

void ShareEndpoints::searchProfiles(Exchange& ex)
{
    const std::string filter = ex.form().get("filter");
    auto lock = m_state.lock();
    XmlAnswer answer("profiles");
    // The match is a case-sensitive search for the filter anywhere in the name: "an" finds "anna"
    // and "jan" but not "Anton". An empty filter matches all accounts, the caller's own included.
    for (const std::string& name : m_state.accountNames())
        if (name.find(filter) != std::string::npos) answer.record("profile", {{"name", name}});
    ex.sendXml(answer.str());
}

void ShareEndpoints::publicAccess(Exchange& ex)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    // The four keys are written together on each request, so a flag the form leaves out does not
    // keep its former value.
    for (const char* key : {"allowpublicaccess", "allowpublicupload", "allowpublicviewonly", "allowpublicuploadonly"})
        found->publicAccess[key] = ex.form().get(key);
    ex.sendCommand("1", "Public access updated");
}

// Checks in a fixed order: the share, then the user or group, then whether it is a member already.
// Nothing is changed before the last check has passed.
void ShareEndpoints::addMember(Exchange& ex, bool user)
{
    const std::string id = ex.form().get(user ? "userid" : "groupid");
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    Share* found = share(ex, account);
    if (!found) return;
    // A user may be any account of the server, but a group must be one of the caller's own
    // account.
    if (user ? !m_state.account(id) : account.extras.groups.count(id) == 0)
    {
        ex.sendCommand("0", user ? "Unknown user" : "Unknown group");
        return;
    }
    std::map<std::string, Fields>& members = user ? found->users : found->groups;
    // emplace() leaves an existing entry alone, so adding a member twice is refused and does not
    // reset permissions set by memberAccess() to the defaults.
    if (!members.emplace(id, DEFAULT_PERMISSIONS).second)
    {
        ex.sendCommand("0", "Already has access");
        return;
    }
    found->activity.push_back({{"action", user ? "user added" : "group added"}, {"detail", id}});
    ex.sendCommand("1", "Access granted");
}

void ShareEndpoints::removeMember(Exchange& ex, bool user)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    const std::string id = ex.form().get(user ? "userid" : "groupid");
    // The id is looked up only among the share's members, not among the accounts or groups, so a
    // member can be removed even if the user or group no longer exists.
    if ((user ? found->users : found->groups).erase(id) == 0)
    {
        ex.sendCommand("0", "Has no access");
        return;
    }
    found->activity.push_back({{"action", user ? "user removed" : "group removed"}, {"detail", id}});
    ex.sendCommand("1", "Access removed");
}

void ShareEndpoints::profileSettings(Exchange& ex)
{
    auto lock = m_state.lock();
    ex.sendXml(XmlAnswer("settings")
                   .record("profilesettings", m_state.account(ex.accountName())->extras.profileSettings)
                   .str());
}

void ShareEndpoints::changeLink(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    // The client must name the link it believes is current. If another request has changed it from
    // A to B in the meantime, a change from A to C is refused and B stays. An empty new link is
    // refused as well.
    if (found->link != form.get("oldsharelink") || form.get("newsharelink").empty())
    {
        ex.sendCommand("0", "Share link does not match");
        return;
    }
    found->link = form.get("newsharelink");
    // The message of the success answer is the new link itself.
    ex.sendCommand("1", found->link);
}

// Changes the permissions of an existing member only; addMember() has to come first. The stored
// set is replaced as a whole, not merged with the old one.
void ShareEndpoints::memberAccess(Exchange& ex, bool user)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    std::map<std::string, Fields>& members = user ? found->users : found->groups;
    auto member = members.find(ex.form().get(user ? "userid" : "groupid"));
    if (member == members.end())
    {
        ex.sendCommand("0", "Has no access");
        return;
    }
    member->second = permissions(ex.form());
    ex.sendCommand("1", "Access updated");
}

// The name, the notification flag, the size limit and the download limit are overwritten on each
// update, so a client has to send them all even to change one.
void ShareEndpoints::updateShare(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (!found) return;
    found->name = form.get("sharename");
    // Only the exact text "1" turns this on; other text turns it off.
    found->hideNotifications = form.get("hidenotifications") == "1";
    found->sizeLimit = form.get("sharesizelimit");
    found->maxDownloads = form.get("maxdownloads");
    // The password and the validity period change only when the form carries the field. Leaving
    // out "sharepassword" keeps the password, while sending it empty removes it, and shareFields()
    // then reports "passwordprotected" as "0".
    if (form.has("sharepassword")) found->password = form.get("sharepassword");
    if (form.has("validityperiod")) found->validity = form.get("validityperiod");
    found->activity.push_back({{"action", "updated"}, {"detail", found->name}});
    ex.sendCommand("1", "Share updated");
}

// A share without a password answers success with an empty message; only an unknown share is
// refused.
void ShareEndpoints::sharePassword(Exchange& ex)
{
    auto lock = m_state.lock();
    Share* found = share(ex, *m_state.account(ex.accountName()));
    if (found) ex.sendCommand("1", found->password);
}

} // namespace FerryTest

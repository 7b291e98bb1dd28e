/*
 * Answers two queries over the session account's tree while the state lock is held. search walks
 * the tree's records, drops each one that fails a test, stops at the entry cap, and then cuts one
 * page out of the hits. Form fields outside SEARCH_FIELDS are taken as metadata attributes the
 * item must carry. drmAccess answers from the tree and the account's permissions.
 */
#include "server/SearchEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/RecordFields.h"
#include "server/ServerState.h"
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <set>

namespace FerryTest {

namespace {

// A new search option has to be listed here too, or search would treat it as an attribute filter
// and items without that attribute would drop out.
const std::set<std::string> SEARCH_FIELDS{"searchstring", "searchloc", "minsize", "maxsize", "modifiedstart",
                                          "modifiedend", "searchscope", "searchresulttype", "searchattr_total",
                                          "start", "size", "maxsearchentries", "refresh"};

long long number(const FormFields& form, const std::string& name, long long fallback)
{
    // Text that is not a whole number counts as missing, so search runs on with the default rather
    // than refusing.
    Poco::Int64 value = 0;
    return Poco::NumberParser::tryParse64(form.get(name), value) ? value : fallback;
}

// True when some set attached to the path holds every filter with its value.
bool attributesMatch(const Account& account, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& filters)
{
    if (filters.empty()) return true;
    auto sets = account.extras.attachedSets.find(path);
    if (sets == account.extras.attachedSets.end()) return false;
    for (const auto& filter : filters)
    {
        // The result is gathered over all sets on the path, so different filters can be met by
        // different sets; one unmet filter fails the item.
        bool found = false;
        for (const auto& set : sets->second)
        {
            auto value = set.second.find(filter.first);
            found = found || (value != set.second.end() && value->second == filter.second);
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

void SearchEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/dosearch", [this](Exchange& ex) { search(ex); });
    registry.add("/core/drmaccess", [this](Exchange& ex) { drmAccess(ex); });
}

void SearchEndpoints::search(Exchange& ex)
{
    const FormFields& form = ex.form();
    const std::string text = Poco::toLower(form.get("searchstring"));
    const long long minSize = number(form, "minsize", 0);
    const long long maxSize = number(form, "maxsize", 0);
    // For the dates and maxSize, 0 stands for no bound, which is also what a missing or unreadable
    // value gives.
    const long long from = RecordFields::parseTime(form.get("modifiedstart"), 0);
    const long long until = RecordFields::parseTime(form.get("modifiedend"), 0);
    const std::string kind = form.get("searchresulttype");
    const long long start = number(form, "start", 0);
    const long long size = number(form, "size", 50);
    const long long most = number(form, "maxsearchentries", 50);
    std::vector<std::pair<std::string, std::string>> filters;
    for (const auto& pair : form.pairs())
        if (SEARCH_FIELDS.count(pair.first) == 0) filters.push_back(pair);
    std::string location;
    if (!ServerPathMap::normalize(form.get("searchloc"), location))
    {
        ex.sendCommand("0", "Invalid search location");
        return;
    }

    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    std::vector<TreeItem> hits;
    for (const TreeItem& item : account.tree->records())
    {
        if (item.deleted || item.path == location || !ServerPathMap::within(item.path, location)) continue;
        if (!text.empty() && Poco::toLower(item.name).find(text) == std::string::npos) continue;
        // Folders are "0" and files "1"; another value matches nothing.
        if (!kind.empty() && kind != (item.folder ? "0" : "1")) continue;
        // Size bounds apply to files only, so a folder passes whatever minsize says.
        if (!item.folder && (item.size < minSize || (maxSize > 0 && item.size > maxSize))) continue;
        if ((from > 0 && item.modified < from) || (until > 0 && item.modified > until)) continue;
        if (!attributesMatch(account, item.path, filters)) continue;
        hits.push_back(item);
        // The cap counts hits before paging: with the default cap of 50, start 40 and size 20 give
        // at most entries 40 to 49, and total does not go above 50.
        if (static_cast<long long>(hits.size()) >= most) break;
    }
    XmlAnswer answer("entries");
    for (long long i = start; i < static_cast<long long>(hits.size()) && i < start + size; ++i)
        answer.record("entry", RecordFields::entry(hits[static_cast<std::size_t>(i)], false));
    answer.meta({{"total", std::to_string(hits.size())}, {"start", std::to_string(start)}});
    ex.sendXml(answer.str());
}

void SearchEndpoints::drmAccess(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    XmlAnswer answer("drmaccess");
    for (const auto& pair : form.pairs())
    {
        if (pair.first != "fullpath") continue;
        std::string path;
        // normalize fills path, so it has to run before find. A path that is malformed or not in
        // the tree gets "0" for both rights instead of an error, and fullpath repeats the text as
        // sent.
        const bool known = ServerPathMap::normalize(pair.second, path) && account.tree->find(path);
        const Permission permission = account.permissionFor(path);
        answer.record("drm", {{"fullpath", pair.second},
                              {"allowview", known && permission.read ? "1" : "0"},
                              {"allowdownload", known && permission.write ? "1" : "0"}});
    }
    ex.sendXml(answer.str());
}

} // namespace FerryTest

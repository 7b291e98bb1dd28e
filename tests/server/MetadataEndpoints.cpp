/*
 * Serves the metadata requests from two parts of an account's extras: the sets it may use, and for
 * each path the attached sets with their attribute values. Every handler takes the state lock,
 * looks up the account and lets itemPath check the item before touching either part. Attaching
 * creates blank values, saving fills them in, and detaching discards them with the set. The lock
 * is held to the end of each handler, which keeps references into the account valid.
 */
#include "server/MetadataEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"
#include <algorithm>

namespace FerryTest {

namespace {

Fields setFields(const MetadataSet& set)
{
    std::string attributes;
    // The comma goes before each name but the first, so "a" and "b" give "a,b".
    for (const std::string& name : set.attributes) attributes += (attributes.empty() ? "" : ",") + name;
    return {{"setid", set.id}, {"name", set.name}, {"attributes", attributes}};
}

} // namespace

void MetadataEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/getavailablemetadatasets", [this](Exchange& ex) { available(ex, false); });
    registry.add("/core/getmetadatasetsforsearch", [this](Exchange& ex) { available(ex, true); });
    registry.add("/core/getmetadatavalues", [this](Exchange& ex) { values(ex); });
    registry.add("/core/addsettofileobject", [this](Exchange& ex) { attach(ex); });
    registry.add("/core/removesetfromfileobject", [this](Exchange& ex) { detach(ex); });
    registry.add("/core/saveattributevalues", [this](Exchange& ex) { save(ex); });
}

// Sends the refusal itself, so a caller that gets an empty path must return without answering
// again.
std::string MetadataEndpoints::itemPath(Exchange& ex, Account& account)
{
    std::string path;
    if (ServerPathMap::normalize(ex.form().get("fullpath"), path) && account.tree->find(path)) return path;
    ex.sendCommand("0", "Path not found");
    return std::string();
}

// The result points into the account's own list, so use it only under the state lock and while
// that list is unchanged; null means an unknown id.
const MetadataSet* MetadataEndpoints::findSet(const Account& account, const std::string& id)
{
    const auto& sets = account.extras.metadataSets;
    auto found = std::find_if(sets.begin(), sets.end(), [&](const MetadataSet& set) { return set.id == id; });
    return found == sets.end() ? nullptr : &*found;
}

void MetadataEndpoints::available(Exchange& ex, bool forSearch)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account);
    if (path.empty()) return;
    const auto& attached = account.extras.attachedSets[path];
    XmlAnswer answer("metadatasets");
    std::size_t total = 0;
    for (const MetadataSet& set : account.extras.metadataSets)
    {
        // A search lists sets whether attached or not; otherwise those already on this path are
        // left out.
        if (!forSearch && attached.count(set.id)) continue;
        answer.record("metadataset", setFields(set));
        ++total;
    }
    answer.meta({{"total", std::to_string(total)}});
    ex.sendXml(answer.str());
}

void MetadataEndpoints::values(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account);
    if (path.empty()) return;
    XmlAnswer answer("metadatavalues");
    const auto& attached = account.extras.attachedSets[path];
    for (const auto& set : attached)
    {
        const MetadataSet* known = findSet(account, set.first);
        // An attached set whose id is no longer among the account's sets is still listed, with an
        // empty name.
        Fields fields{{"setid", set.first}, {"name", known ? known->name : std::string()}};
        // The prefix keeps attribute names apart from "setid" and "name": an attribute "color"
        // goes out as "attr_color".
        for (const auto& value : set.second) fields.emplace_back("attr_" + value.first, value.second);
        answer.record("metadatasetvalue", fields);
    }
    answer.meta({{"total", std::to_string(attached.size())}});
    ex.sendXml(answer.str());
}

void MetadataEndpoints::attach(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account);
    if (path.empty()) return;
    const MetadataSet* set = findSet(account, ex.form().get("setid"));
    if (!set)
    {
        ex.sendCommand("0", "Unknown metadata set");
        return;
    }
    std::map<std::string, std::string> empty;
    // Indexing alone creates the key with an empty value. The keys made here are the attribute
    // names save accepts later.
    for (const std::string& name : set->attributes) empty[name];
    // emplace leaves an existing entry alone, so attaching a set twice is refused and does not
    // wipe its saved values.
    if (!account.extras.attachedSets[path].emplace(set->id, empty).second)
    {
        ex.sendCommand("0", "Metadata set already attached");
        return;
    }
    ex.sendCommand("1", "Metadata set attached");
}

void MetadataEndpoints::detach(Exchange& ex)
{
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account);
    if (path.empty()) return;
    // erase returns how many entries went, so 0 means the set was not attached.
    if (account.extras.attachedSets[path].erase(ex.form().get("setid")) == 0)
    {
        ex.sendCommand("0", "Metadata set not attached");
        return;
    }
    ex.sendCommand("1", "Metadata set removed");
}

void MetadataEndpoints::save(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account& account = *m_state.account(ex.accountName());
    const std::string path = itemPath(ex, account);
    if (path.empty()) return;
    auto attached = account.extras.attachedSets[path].find(form.get("setid"));
    if (attached == account.extras.attachedSets[path].end())
    {
        ex.sendCommand("0", "Metadata set not attached");
        return;
    }
    // Works on a copy, so a refusal halfway through the form leaves the stored values as they
    // were. Attributes the form doesn't name keep their old values.
    std::map<std::string, std::string> values = attached->second;
    std::size_t count = 0;
    for (const auto& pair : form.pairs())
    {
        // These three fields steer the request and are neither stored nor counted.
        if (pair.first == "fullpath" || pair.first == "setid" || pair.first == "attributes_total") continue;
        if (values.count(pair.first) == 0)
        {
            ex.sendCommand("0", "Unknown attribute " + pair.first);
            return;
        }
        values[pair.first] = pair.second;
        ++count;
    }
    // Compared as text: two attribute fields need exactly "2", and a missing total is refused even
    // when no attribute was sent. A name sent twice counts twice, with its last value kept.
    if (form.get("attributes_total") != std::to_string(count))
    {
        ex.sendCommand("0", "Attribute count does not match");
        return;
    }
    attached->second = values;
    ex.sendCommand("1", "Attribute values saved");
}

} // namespace FerryTest

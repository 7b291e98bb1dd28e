/*
 * Lets a script drive the test server over HTTP: it edits accounts and their trees, sets how the
 * server answers, injects faults and reads back records and requests. Requests below "/admin/"
 * come in through handle, which checks the token first and then picks the work by the rest of the
 * path. What belongs to the server state is touched under the state lock, taken inside each piece
 * of work; the fault injector and the recorder are used without it. Results go back as a command
 * with "1" or "0" and a message, or as XML for the two lists.
 */
#include "server/AdminEndpoints.h"
#include "server/Exchange.h"
#include "server/FaultInjector.h"
#include "server/HandlerRegistry.h"
#include "server/RecordFields.h"
#include "server/RequestRecorder.h"
#include "server/ServerState.h"
#include <algorithm>
#include <cstdlib>

namespace FerryTest {

// The handler holds a bare pointer to this object, so the object must live for as long as the
// registry may call it.
void AdminEndpoints::install(HandlerRegistry& registry)
{
    registry.addPrefix("/admin/", [this](Exchange& ex) { handle(ex); }, false);
}

void AdminEndpoints::handle(Exchange& ex)
{
    const FormFields& form = ex.form();
    // A token in the form wins over one in the query, even when it is the wrong one. An empty
    // m_token refuses every request; without that test an empty token would match it.
    std::string token = form.has("token") ? form.get("token") : ex.query().get("token");
    if (m_token.empty() || token != m_token)
    {
        ex.sendCommand("0", "Admin token required", 403);
        return;
    }
    // "/admin/" is 7 characters long, so "/admin/account" leaves "account"; the number must follow
    // the prefix given in install.
    std::string what = ex.path().substr(7);
    if (what == "account")
    {
        auto lock = m_state.lock();
        const Account* existing = m_state.account(form.get("name"));
        // Compared before addAccount, which is handed the new password for the same name and may
        // leave no old one to compare with. A name not known yet gives null here and so closes no
        // sessions.
        const bool passwordChanged = existing && existing->password != form.get("password");
        m_state.addAccount(form.get("name"), form.get("password"));
        // As a real server does, a new password ends the sessions of the old one.
        if (passwordChanged)
            m_state.closeSessions(form.get("name"));
        ex.sendCommand("1", "Account ready");
    }
    else if (what == "putfile" || what == "mkdir" || what == "delete" || what == "move" || what == "meta")
        treeChange(ex, what);
    else if (what == "teamfolder")
    {
        auto lock = m_state.lock();
        Account* account = m_state.account(form.get("account"));
        if (!account)
        {
            ex.sendCommand("0", "Unknown account");
            return;
        }
        // The map is copied, so the two names passed back do not refer into a map that the call
        // may be changing.
        const ServerPathMap map = account->tree->pathMap();
        account->setFolderNames(map.networkFolderName, map.teamFolderName, form.get("teamaccount"));
        ex.sendCommand("1", "Team folder account set");
    }
    else if (what == "tree")
        tree(ex);
    else if (what == "fault")
        fault(ex);
    else if (what == "clearfaults")
    {
        m_faults.clear();
        ex.sendCommand("1", "Faults cleared");
    }
    else if (what == "releasestores")
        ex.sendCommand("1", std::to_string(m_faults.releaseHeldStores()));
    else if (what == "heldstores")
        ex.sendCommand("1", std::to_string(m_faults.heldStores()));
    else if (what == "rmc")
    {
        auto lock = m_state.lock();
        Account* account = m_state.account(form.get("account"));
        if (!account)
        {
            ex.sendCommand("0", "Unknown account");
            return;
        }
        RmcCommand command;
        // The new rid is also the answer's message, so that a script can tell which queued command
        // is its own.
        command.rid = m_state.newRid();
        command.commandId = form.get("commandid");
        command.payload = form.get("payload");
        command.message = form.get("message");
        account->rmcCommands.push_back(command);
        ex.sendCommand("1", command.rid);
    }
    else if (what == "status")
    {
        auto lock = m_state.lock();
        m_state.status[form.get("key")] = form.get("value");
        ex.sendCommand("1", "Status field set");
    }
    else if (what == "pieces")
    {
        const std::string gather = form.get("gather");
        if (gather != "name" && gather != "session")
        {
            ex.sendCommand("0", "gather is name or session");
            return;
        }
        auto lock = m_state.lock();
        m_state.pieceGathering =
            gather == "name" ? ServerState::PieceGathering::ByName : ServerState::PieceGathering::PerSession;
        ex.sendCommand("1", "Pieces gather by " + gather);
    }
    else if (what == "checksum")
    {
        // Either field alone changes only its own part of the manner.
        auto lock = m_state.lock();
        // Both fields are parsed into copies and stored only when neither fails: with form=md5 and
        // an unknown range the answer is "0" and the md5 is dropped as well. A field that is
        // absent leaves its copy at the current value, which is then stored back unchanged.
        ServerState::ChecksumForm checksumForm = m_state.checksumForm;
        ServerState::ChecksumRange checksumRange = m_state.checksumRange;
        if ((!form.has("form") && !form.has("range")) ||
            (form.has("form") && !ServerState::checksumFormOf(form.get("form"), checksumForm)) ||
            (form.has("range") && !ServerState::checksumRangeOf(form.get("range"), checksumRange)))
        {
            ex.sendCommand("0", "form is crc32, md5 or none; range is honour or whole");
            return;
        }
        m_state.checksumForm = checksumForm;
        m_state.checksumRange = checksumRange;
        ex.sendCommand("1", "Checksum manner set");
    }
    else if (what == "requests")
        requests(ex);
    else
        ex.sendCommand("0", "Unknown admin request", 404);
}

// Holds the state lock from the account lookup to the answer, so the account found stays valid
// during the change. The caller lets in just five names, so the last branch can only be "move"; a
// new name there needs a branch of its own here.
void AdminEndpoints::treeChange(Exchange& ex, const std::string& what)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    Account* account = m_state.account(form.get("account"));
    if (!account)
    {
        ex.sendCommand("0", "Unknown account");
        return;
    }
    std::string err;
    long long now = m_state.versions().nowSeconds();
    bool done = false;
    if (what == "putfile")
        done = account->tree->writeFile(form.get("path"), form.get("content"), now, err);
    else if (what == "mkdir")
        done = account->tree->makeFolder(form.get("path"), now, true, err);
    else if (what == "delete")
        done = account->tree->remove(form.get("path"), err);
    else if (what == "meta")
    {
        // setMeta gives no reason when it fails, so one is supplied for the shared answer below.
        done = account->tree->setMeta(form.get("path"), form.get("friendly"), form.get("flags"), form.get("attribs"));
        if (!done) err = "Item not found";
    }
    else
        done = account->tree->move(form.get("from"), form.get("to"), form.get("overwrite") == "1", err);
    if (done)
        ex.sendCommand("1", "Done");
    else
        ex.sendCommand("0", err);
}

void AdminEndpoints::tree(Exchange& ex)
{
    XmlAnswer answer("records");
    {
        // The inner block ends the lock before the list is sent, so a slow reader does not hold up
        // the server's other work. The XML must be complete by then.
        auto lock = m_state.lock();
        Account* account = m_state.account(ex.query().get("account"));
        if (!account)
        {
            ex.sendCommand("0", "Unknown account");
            return;
        }
        for (const TreeItem& item : account->tree->records()) RecordFields::writeSyncRecord(answer, item);
    }
    ex.sendXml(answer.str());
}

// Builds the whole fault from the form and adds it only after the last check, so a refused request
// leaves the injector as it was. The fields are read whatever the kind is.
void AdminEndpoints::fault(Exchange& ex)
{
    const FormFields& form = ex.form();
    std::string kind = form.get("kind");
    Fault fault;
    fault.path = form.get("path");
    if (kind == "status")
        fault.kind = Fault::Kind::Status;
    else if (kind == "delay")
        fault.kind = Fault::Kind::Delay;
    else if (kind == "cut")
        fault.kind = Fault::Kind::CutBody;
    else if (kind == "drop")
        fault.kind = Fault::Kind::Drop;
    else if (kind == "refuse")
        fault.kind = Fault::Kind::Refuse;
    else if (kind == "trickle")
        fault.kind = Fault::Kind::Trickle;
    else if (kind == "storelate")
        fault.kind = Fault::Kind::StoreLate;
    else if (kind == "removelate")
        fault.kind = Fault::Kind::RemoveLate;
    else
    {
        ex.sendCommand("0", "Unknown fault kind");
        return;
    }
    // An absent status or times field keeps the default in Fault. Text that is not a number reads
    // as 0, so "times=abc" is refused below just like "times=0".
    if (form.has("status")) fault.status = std::atoi(form.get("status").c_str());
    fault.body = form.get("body");
    fault.delayMs = std::atol(form.get("delayms").c_str());
    fault.cutAfter = std::atoll(form.get("cutafter").c_str());
    fault.trickleMs = std::atol(form.get("tricklems").c_str());
    fault.trickleHead = form.get("tricklehead") != "0";
    fault.storeMs = std::atol(form.get("storems").c_str());
    fault.skip = std::atoi(form.get("skip").c_str());
    if (form.has("times")) fault.times = std::atoi(form.get("times").c_str());
    // Repeated fields: "match" as name=value, "header" as "Name: value".
    for (const auto& pair : form.pairs())
    {
        if (pair.first != "match" && pair.first != "header") continue;
        // Only the first separator counts: the match "a=b=c" is name "a" with value "b=c". One
        // without a separator, or with an empty name, refuses the whole fault.
        std::size_t cut = pair.second.find(pair.first == "header" ? ':' : '=');
        if (cut == std::string::npos || cut == 0)
        {
            ex.sendCommand("0", "Malformed " + pair.first + " field");
            return;
        }
        std::string value = pair.second.substr(cut + 1);
        // Drops the spaces after the colon. For "X-A:   " the value is three spaces, the search
        // finds nothing, and the limit of value.size() gives substr(3), an empty text, where an
        // unlimited position would throw.
        if (pair.first == "header")
            fault.withHeader(pair.second.substr(0, cut), value.substr(std::min(value.find_first_not_of(' '), value.size())));
        else
            fault.where(pair.second.substr(0, cut), value);
    }
    if (fault.path.empty() || fault.times == 0)
    {
        ex.sendCommand("0", "A fault needs a path and a count");
        return;
    }
    m_faults.add(fault);
    ex.sendCommand("1", "Fault added");
}

void AdminEndpoints::requests(Exchange& ex)
{
    XmlAnswer answer("requests");
    for (const RecordedRequest& request : m_recorder.all())
    {
        // A script's own admin calls are left out, so that polling this list does not lengthen it.
        if (request.path.compare(0, 7, "/admin/") == 0) continue;
        // The size counts every body byte read, also those beyond the recorder's limit for kept
        // bodies.
        answer.record("request", {{"method", request.method},
                                  {"target", request.target},
                                  {"version", request.version},
                                  {"bodysize", std::to_string(request.bodySize)}});
    }
    ex.sendXml(answer.str());
}

} // namespace FerryTest

/*
 * Lets a test play the management side: clients register, poll for commands and acknowledge them,
 * and each step is written into the account under the state lock. A command stays in the account's
 * list after it is sent and is sent again on each poll until acknowledge marks it.
 */
#include "server/RmcEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"

namespace FerryTest {

void RmcEndpoints::install(HandlerRegistry& registry)
{
    registry.add("/core/registerclientforrmc", [this](Exchange& ex) { registerClient(ex); }, false);
    registry.add("/core/getrmccommands", [this](Exchange& ex) { commands(ex); });
    registry.add("/core/ackrmccommands", [this](Exchange& ex) { acknowledge(ex); });
}

void RmcEndpoints::registerClient(Exchange& ex)
{
    const FormFields& form = ex.form();
    auto lock = m_state.lock();
    // The account comes from the form's userid and not from the session, unlike in the other two
    // handlers.
    Account* account = m_state.account(form.get("userid"));
    if (!account)
    {
        ex.sendCommand("0", "Unknown user");
        return;
    }
    Fields fields;
    for (const auto& pair : form.pairs())
        if (pair.first != "userid") fields.push_back(pair);
    account->rmcRegistrations.push_back(fields);
    ex.sendCommand("1", "Client registered");
}

void RmcEndpoints::commands(Exchange& ex)
{
    const FormFields& form = ex.form();
    XmlAnswer answer("rmc_commands");
    {
        auto lock = m_state.lock();
        Account* account = m_state.account(ex.accountName());
        // The poll is noted even when no command is waiting.
        account->rmcPolls.push_back({{"remote_client_id", form.get("remote_client_id")},
                                     {"remote_client_status", form.get("remote_client_status")},
                                     {"remote_client_status_message", form.get("remote_client_status_message")}});
        for (const RmcCommand& command : account->rmcCommands)
            if (!command.acknowledged)
                answer.record("rmc_command", {{"rid", command.rid},
                                              {"remote_command_id", command.commandId},
                                              {"payload", command.payload},
                                              {"message", command.message}});
    }
    ex.sendXml(answer.str());
}

void RmcEndpoints::acknowledge(Exchange& ex)
{
    std::string rids = ex.form().get("command_rids");
    auto lock = m_state.lock();
    Account* account = m_state.account(ex.accountName());
    bool unknown = rids.empty();
    std::size_t start = 0;
    // Ids are split at '#': "a#b" gives "a" and "b", and "a#" gives "a" and an empty id, since
    // start may equal the length. An empty text skips the loop and is already marked unknown.
    while (start <= rids.size() && !rids.empty())
    {
        std::size_t end = rids.find('#', start);
        if (end == std::string::npos) end = rids.size();
        std::string rid = rids.substr(start, end - start);
        bool found = false;
        for (RmcCommand& command : account->rmcCommands)
        {
            // An id acknowledged before counts as unknown, so "a#a" marks the command once and
            // still answers "0".
            if (command.rid == rid && !command.acknowledged)
            {
                command.acknowledged = true;
                account->rmcAcks.push_back(rid);
                found = true;
            }
        }
        unknown = unknown || !found;
        start = end + 1;
    }
    // Ids that were found stay acknowledged even when another one in the list was not.
    if (unknown)
        ex.sendCommand("0", "Unknown command id");
    else
        ex.sendCommand("1", "Commands acknowledged");
}

} // namespace FerryTest

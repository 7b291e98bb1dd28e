/*
 * Answers the mail and invitation requests by changing accounts in the shared server state; a mail
 * is only recorded there. Each handler checks the address first, then takes the state lock and
 * keeps it until its answer is handed over. Mails are answered with an emailstatus record,
 * invitations with a command record.
 */
#include "server/MailEndpoints.h"
#include "server/Exchange.h"
#include "server/HandlerRegistry.h"
#include "server/ServerState.h"

namespace FerryTest {

namespace {

bool plausibleAddress(const std::string& address)
{
    // "a@b" passes, while "@b", "a@" and any text with a blank do not.
    const std::size_t at = address.find('@');
    return at != std::string::npos && at > 0 && at + 1 < address.size() && address.find(' ') == std::string::npos;
}

std::string emailStatus(const std::string& status, const std::string& reason)
{
    return XmlAnswer("emailstatuses").record("emailstatus", {{"status", status}, {"reason", reason}}).str();
}

} // namespace

void MailEndpoints::install(HandlerRegistry& registry)
{
    // The handlers capture this object, so it must outlive their use by the registry.
    registry.add("/core/sendemail", [this](Exchange& ex) { send(ex, "message"); });
    registry.add("/core/sendsharetoemail", [this](Exchange& ex) { send(ex, "share"); });
    registry.add("/core/createprofileoninvite", [this](Exchange& ex) { invite(ex); });
}

void MailEndpoints::send(Exchange& ex, const std::string& kind)
{
    const FormFields& form = ex.form();
    if (!plausibleAddress(form.get("toemailid")))
    {
        ex.sendXml(emailStatus("0", "Invalid e-mail address"));
        return;
    }
    Fields mail{{"kind", kind}};
    mail.insert(mail.end(), form.pairs().begin(), form.pairs().end());
    auto lock = m_state.lock();
    m_state.account(ex.accountName())->extras.sentMails.push_back(mail);
    ex.sendXml(emailStatus("1", ""));
}

void MailEndpoints::invite(Exchange& ex)
{
    const std::string address = ex.form().get("email");
    if (!plausibleAddress(address))
    {
        ex.sendCommand("0", "Invalid e-mail address");
        return;
    }
    // One lock covers the check and the creation, so two invitations for the same address cannot
    // both find it free.
    auto lock = m_state.lock();
    if (m_state.account(address))
    {
        ex.sendCommand("0", "Profile already exists");
        return;
    }
    Account& inviter = *m_state.account(ex.accountName());
    auto share = inviter.extras.shares.find(ex.form().get("shareid"));
    // An unknown shareid is no error: the profile is still created, just without a share. A known
    // share gets the new user with download and sync rights only.
    if (share != inviter.extras.shares.end())
        share->second.users[address] = {{"download", "1"}, {"share", "0"}, {"sync", "1"}, {"write", "0"}};
    m_state.addAccount(address, m_state.newToken());
    ex.sendCommand("1", "Profile created");
}

} // namespace FerryTest

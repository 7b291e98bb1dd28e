#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;

// Mail the server sends for an account ("/core/sendemail",
// "/core/sendsharetoemail": the form is kept in the account's extras and one
// "emailstatus" record answers) and the profile it creates for an invited
// address ("/core/createprofileoninvite": a new account, added to the named
// share of the inviting account).
class MailEndpoints
{
public:
    explicit MailEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void send(Exchange& ex, const std::string& kind);
    void invite(Exchange& ex);

    ServerState& m_state;
};

} // namespace FerryTest

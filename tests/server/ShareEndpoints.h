#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;
struct Account;
struct Share;

// Share management: quick shares and their settings, the users and groups of
// a share with their permissions, public access, links, activity, upload
// forms, leaving a share, and the groups, profiles and profile settings of the
// share dialog. Shares live in the account's extras.
class ShareEndpoints
{
public:
    explicit ShareEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void quickShare(Exchange& ex);
    void deleteShare(Exchange& ex);
    void members(Exchange& ex, bool users);
    void privateUrl(Exchange& ex);
    void shareForId(Exchange& ex);
    void activity(Exchange& ex);
    void shareForPath(Exchange& ex);
    void shares(Exchange& ex);
    void uploadForm(Exchange& ex);
    void urlForEmail(Exchange& ex);
    void leaveShare(Exchange& ex);
    void searchGroups(Exchange& ex);
    void searchProfiles(Exchange& ex);
    void publicAccess(Exchange& ex);
    void addMember(Exchange& ex, bool user);
    void removeMember(Exchange& ex, bool user);
    void profileSettings(Exchange& ex);
    void changeLink(Exchange& ex);
    void memberAccess(Exchange& ex, bool user);
    void updateShare(Exchange& ex);
    void sharePassword(Exchange& ex);

    // The share named by the form's "shareid"; null (and a refusal sent) when
    // the account has none of that id.
    Share* share(Exchange& ex, Account& account);
    // The same for the requests that answer plain text: a 404 instead.
    const Share* textShare(Exchange& ex, Account& account);
    // The normalised path in the form's field when the account has an item
    // there; empty (and the refusal sent) otherwise.
    std::string itemPath(Exchange& ex, Account& account, const std::string& field, const std::string& refusal);

    ServerState& m_state;
};

} // namespace FerryTest

#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;
struct Account;

// Versions of a file ("/core/getversions", "deleteversion",
// "downloadversionedfile", "makeversionlive"), each a form with "filepath",
// "filename" and (but the list) "fileid". Versions live in the account's
// extras; making one live keeps the content it replaces as a new version.
class VersionEndpoints
{
public:
    explicit VersionEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

    // Adds an earlier content of the file at path; returns the version's id.
    // The state lock must be held.
    static std::string addVersion(ServerState& state, Account& account, const std::string& path,
                                  const std::string& content);

private:
    void list(Exchange& ex);
    void remove(Exchange& ex);
    void download(Exchange& ex);
    void makeLive(Exchange& ex);

    ServerState& m_state;
};

} // namespace FerryTest

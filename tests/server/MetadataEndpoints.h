#pragma once
#include <string>

namespace FerryTest {

class Exchange;
class HandlerRegistry;
class ServerState;
struct Account;
struct MetadataSet;

// Metadata sets of an account's items: the sets still attachable to a path,
// the attached ones with their values, every set for a search, and attaching,
// detaching and saving values. The sets an account may use are test data in
// its extras.
class MetadataEndpoints
{
public:
    explicit MetadataEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void available(Exchange& ex, bool forSearch);
    void values(Exchange& ex);
    void attach(Exchange& ex);
    void detach(Exchange& ex);
    void save(Exchange& ex);

    // The normalised "fullpath" of an existing item; empty (and a refusal sent)
    // otherwise.
    std::string itemPath(Exchange& ex, Account& account);
    static const MetadataSet* findSet(const Account& account, const std::string& id);

    ServerState& m_state;
};

} // namespace FerryTest

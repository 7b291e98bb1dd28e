#pragma once
#include <string>

namespace FerryTest {

struct Account;
class Exchange;
class HandlerRegistry;
class ServerState;

// Listings, item queries and operations on an account's tree:
// "/core/getfilelist", "/core/fileinfo", "/core/getfilelockinfo",
// "/core/getaccessdetailsforpath", the "/app/explorer/" operations, "/core/lock",
// "/core/unlock", access lists ("/core/getallaclsforpath", "/core/applyacl"),
// share links ("/core/getsharedlink") and favourites.
class TreeEndpoints
{
public:
    explicit TreeEndpoints(ServerState& state) : m_state(state) {}
    void install(HandlerRegistry& registry);

private:
    void fileList(Exchange& ex);
    void fileInfo(Exchange& ex);
    void lockInfo(Exchange& ex);
    void accessDetails(Exchange& ex);
    void createFolder(Exchange& ex);
    void deleteItem(Exchange& ex);
    void exists(Exchange& ex);
    void rename(Exchange& ex);
    void renameOrMove(Exchange& ex);
    void copy(Exchange& ex);
    void lock(Exchange& ex);
    void unlock(Exchange& ex);
    void aclList(Exchange& ex);
    void applyAcl(Exchange& ex);
    void sharedLink(Exchange& ex);
    void favoriteLists(Exchange& ex);
    void favoritesInList(Exchange& ex);

    // Answers the refusal and returns false when the session's account may
    // not read (or write) path.
    bool permitted(Exchange& ex, Account& account, const std::string& path, bool write);
    // Answers result 1 or the error of a tree operation.
    void answer(Exchange& ex, bool done, const std::string& success, const std::string& err);

    ServerState& m_state;
};

} // namespace FerryTest

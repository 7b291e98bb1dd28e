#pragma once
#include "server/AccountExtras.h"
#include "server/AccountTree.h"
#include "server/XmlAnswer.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace FerryTest {

// A remote-management command waiting for a client, and whether a client
// acknowledged it.
struct RmcCommand
{
    std::string rid;
    std::string commandId;  // "remote_command_id", e.g. "10000"
    std::string payload;
    std::string message;
    bool acknowledged = false;
};

// Who may do what below a path; the deepest entry that holds a path applies.
struct Permission
{
    bool read = true;
    bool write = true;
};

// One user of the server with everything the server keeps about it.
struct Account
{
    std::string name;
    std::string password;

    bool twoFactor = false;         // a password login answers "3" with a token
    std::string twoFactorCode;      // the code "/core/2falogin" accepts
    std::string twoFactorToken;     // the token handed out with the last "3"
    bool adminApproval = false;     // device access waits for an administrator
    std::map<std::string, bool> deviceCodes;    // code -> still valid (false: timed out)
    std::string securityQuestion;
    std::string securityAnswer;

    std::unique_ptr<AccountTree> tree;
    std::map<std::string, Permission> permissions;
    std::map<std::string, std::vector<Fields>> acls;                // path -> "acl" records
    std::vector<std::pair<std::string, std::string>> appliedAcls;   // path, body as received
    std::map<std::string, std::string> shareLinks;                  // path -> link
    std::map<std::string, std::vector<std::string>> favoriteLists;  // list id -> paths

    std::vector<RmcCommand> rmcCommands;
    std::vector<Fields> rmcRegistrations;   // the form fields of each registration
    std::vector<Fields> rmcPolls;           // client id, status and message of each poll
    std::vector<std::string> rmcAcks;       // acknowledged record ids, in order

    std::map<std::string, std::string> status;  // fields added to the "status" record

    AccountExtras extras;   // shares, versions, metadata sets, mail

    Permission permissionFor(const std::string& path) const;
    // Where the account's clients mirror the network and team folders, and
    // which "/SHARED" owner is the team folder: in the status record, in the
    // sync folder list and in the record ids alike.
    void setFolderNames(const std::string& networkFolderName, const std::string& teamFolderName,
                        const std::string& teamFolderAccount);
};

} // namespace FerryTest

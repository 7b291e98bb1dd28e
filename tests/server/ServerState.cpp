/*
 * Keeps accounts, sessions and settings in memory, while each account's tree also keeps its name
 * and password on disk. addAccount is the one way in for new and reloaded accounts alike, and
 * addKeptAccounts feeds it from the data folder. Sessions map random tokens to account names, with
 * the client name in a second map. The methods here take no lock themselves, so a caller can
 * combine several under one.
 */
#include "server/ServerState.h"
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/RandomStream.h>
#include <Poco/HexBinaryEncoder.h>
#include <cctype>
#include <sstream>

namespace FerryTest {

const char* ServerState::SESSION_COOKIE = "ferrysid";

// An unknown word leaves form as it was, so a caller keeps its earlier setting.
bool ServerState::checksumFormOf(const std::string& word, ChecksumForm& form)
{
    if (word == "crc32")
        form = ChecksumForm::Crc32;
    else if (word == "md5")
        form = ChecksumForm::Md5;
    else if (word == "none")
        form = ChecksumForm::None;
    else
        return false;
    return true;
}

bool ServerState::checksumRangeOf(const std::string& word, ChecksumRange& range)
{
    if (word == "honour")
        range = ChecksumRange::Honour;
    else if (word == "whole")
        range = ChecksumRange::Whole;
    else
        return false;
    return true;
}

namespace {
// Account names become folder names only when they are plainly safe ones.
std::string folderName(const std::string& account)
{
    // Refusing a leading dot keeps "." and ".." from becoming folder names. A name such as "a/b"
    // fails the character test and gets its MD5 as a UUID instead.
    bool plain = !account.empty() && account[0] != '.';
    for (char c : account)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '@'))
            plain = false;
    return plain ? account : ServerPathMap::md5Uuid(account);
}
} // namespace

ServerState::ServerState(const std::string& dataRoot) : m_dataRoot(dataRoot)
{
    status = {{"OS", "VARMEL_CLOUD"},
              {"apilevel", "4"},
              {"allownetworkfoldersync", "1"},
              {"disablemyfiles", "0"},
              {"networkfoldername", "Network Folders"},
              {"teamfoldername", "Team Folders"},
              {"dateformat", "%Y-%m-%d"},
              {"timeformat", "%H:%M:%S"}};
}

Account& ServerState::addAccount(const std::string& name, const std::string& password)
{
    // The lookup creates an empty slot for a new name, which is how a first call is told from a
    // repeated one.
    std::unique_ptr<Account>& slot = m_accounts[name];
    if (!slot)
    {
        slot.reset(new Account);
        slot->name = name;
        ServerPathMap map;
        // The account's own name is its profile, so "/ann/Docs" of account ann maps to "My
        // Files/Docs".
        map.profile = name;
        slot->tree.reset(new AccountTree(m_dataRoot + "/" + folderName(name), map, m_versions));
    }
    else if (slot->password == password)
        return *slot;
    // Reached for a new account or a changed password. An unchanged one has returned above, so it
    // is not written to disk again.
    slot->password = password;
    slot->tree->keepAccount(name, password);
    return *slot;
}

void ServerState::addKeptAccounts()
{
    if (!Poco::File(m_dataRoot).exists())
        return;
    for (Poco::DirectoryIterator it(m_dataRoot), end; it != end; ++it)
    {
        std::string name;
        std::string password;
        // A folder holds the account of its own name only: a file copied
        // into another account's folder is no account.
        if (it->isDirectory() && AccountTree::keptAccount(it->path(), name, password) &&
            folderName(name) == it.name() && !account(name))
            addAccount(name, password);
    }
}

Account* ServerState::account(const std::string& name)
{
    auto it = m_accounts.find(name);
    return it == m_accounts.end() ? nullptr : it->second.get();
}

std::vector<std::string> ServerState::accountNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : m_accounts) names.push_back(entry.first);
    return names;
}

std::string ServerState::newToken()
{
    std::ostringstream hex;
    Poco::HexBinaryEncoder encoder(hex);
    char bytes[16];
    // 16 random bytes become 32 hex digits.
    Poco::RandomInputStream().read(bytes, sizeof(bytes));
    encoder.write(bytes, sizeof(bytes));
    encoder.close();
    return hex.str();
}

std::string ServerState::openSession(const std::string& account, const std::string& client)
{
    std::string token = newToken();
    m_sessions[token] = account;
    // Only a named client is stored; sessionClient answers empty for the other tokens.
    if (!client.empty()) m_sessionClients[token] = client;
    return token;
}

std::string ServerState::sessionAccount(const std::string& token) const
{
    auto it = m_sessions.find(token);
    return it == m_sessions.end() ? std::string() : it->second;
}

std::string ServerState::sessionClient(const std::string& token) const
{
    auto it = m_sessionClients.find(token);
    return it == m_sessionClients.end() ? std::string() : it->second;
}

void ServerState::closeSessions(const std::string& account)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
    {
        if (it->second != account)
        {
            ++it;
            continue;
        }
        // The client entry goes first, because it->first dies with the session entry. erase then
        // returns the next position, so the loop does not advance itself.
        m_sessionClients.erase(it->first);
        it = m_sessions.erase(it);
    }
}

std::string ServerState::newRid()
{
    // The counter steps on with each call, so ids are not repeated within a run: "17", "18" and so
    // on. It starts over with a new ServerState.
    return std::to_string(m_nextRid++);
}

} // namespace FerryTest

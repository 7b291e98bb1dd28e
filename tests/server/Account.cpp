/*
 * Resolves an account's rights on a path from the most specific entry that holds it, and changes
 * folder names in the status fields and the tree together.
 */
#include "server/Account.h"
#include "server/ServerPathMap.h"

namespace FerryTest {

Permission Account::permissionFor(const std::string& path) const
{
    Permission best;
    std::size_t depth = 0;
    bool found = false;
    for (const auto& entry : permissions)
    {
        if (!ServerPathMap::within(path, entry.first)) continue;
        // Depth is the key's length: for /a/b/c the entry /a/b (4) beats /a (2). With no match,
        // read and write stay true.
        if (!found || entry.first.size() >= depth)
        {
            best = entry.second;
            depth = entry.first.size();
            found = true;
        }
    }
    return best;
}

void Account::setFolderNames(const std::string& networkFolderName, const std::string& teamFolderName,
                             const std::string& teamFolderAccount)
{
    status["networkfoldername"] = networkFolderName;
    status["teamfoldername"] = teamFolderName;
    status["teamfolderaccount"] = teamFolderAccount;
    tree->setFolderNames(networkFolderName, teamFolderName, teamFolderAccount);
}

} // namespace FerryTest

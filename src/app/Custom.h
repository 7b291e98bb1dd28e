#pragma once
// Names of the product as the console program shows them. Empty until the
// console entry point assigns them, before anything reads them.
#include <string>

namespace Varmel {
namespace Sync {
namespace Custom {

// In the console's failure lines ("Failed to connect to <product> Server. ...").
extern std::string gProductName;
// The default data folder is <home>/<gStoreData>/client.
extern std::string gStoreData;
// The default sync folder is <home>/<gUserData>.
extern std::string gUserData;
// Where checkForUpdates looks up the update manifest; empty: no update check.
extern std::string gUpdateURL;

// Gives the four texts their values.
void assignProductNames();

} // namespace Custom
} // namespace Sync
} // namespace Varmel

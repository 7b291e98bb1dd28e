#pragma once
// What the console entry point asks of a server before it stores an account.
#include <string>

#include "connector/QSConnector.h"
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

// True when the logged-in server lists a plug-in named "sync". The request
// goes through the connector, so it takes the connector's proxy (the settings
// record's proxy keys) and its TLS.
bool checkForSyncPlugin(Quellstor::QSConnector& connector, RecordList& settings);

// Whether remote-management commands may be taken from the server at this
// address: one reached over https, or over plain http on this machine
// ("localhost", 127.0.0.0/8 or ::1: the test server and the demo). Over plain
// http to anywhere else a command could be forged on the way.
bool isRemoteManagementAddress(const std::string& url);

// What keeps the server address of the console file from being read, as the
// end of a line that shows nothing of what stands before an "@" in it (a
// password may be written there); empty when it can be read. Only the
// address's scheme, host and port are ever used.
std::string serverAddressProblem(const std::string& url);

// The server's OS tag ("OS" of the first status record); empty on any failure
// or without a login.
std::string getBackendOS(Quellstor::QSConnector& connector);

} // namespace Sync
} // namespace Varmel

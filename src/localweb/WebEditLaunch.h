#pragma once
// Opening a server file for web edit: the file is downloaded into a fresh
// edit folder below the web-edit folder, its record "editinfo.xml" is written
// beside it, and the desktop's opener opens it. The web-edit worker takes the
// edit folder over from there.
#include <string>
#include "connector/QSConnector.h"
#include "core/Util.h"

namespace Varmel {
namespace Sync {

// Why a server file may not be opened for web edit; "" when it may. Only
// documents (the types an editor keeps open while the user works, which the
// in-use rules let through) are handed to a desktop application, so that a
// page cannot make the client open a program or script; and the name must be
// one an edit folder can hold beside its record.
std::string webEditRefusal(const std::string& serverPath);

// The server folder of a server path: every component before the last, each
// followed by "/", with one trailing separator removed ("/a/b.docx" gives
// "/a", "/b.docx" gives "/", "b.docx" gives "").
std::string webEditServerFolder(const std::string& serverPath);

// True when the file was downloaded and its record written; the connector
// must be logged in. A refused path, an edit folder that cannot be made and a
// failed download give false (the last leaves no edit folder behind). The
// file is opened with opener (empty: the real program), as one argument.
bool launchQuickEdit(Quellstor::QSConnectorPtr connector, const std::string& webEditFolder,
                     const std::string& serverPath, const Util::ProcessLauncher& opener = Util::ProcessLauncher());

} // namespace Sync
} // namespace Varmel

#pragma once
// Folder copies for the relocation of the sync folder: every file keeps its
// modification time, "desktop.ini" and "sync.ico" files stay behind, links
// are copied as links (never followed, so a loop of links ends), other
// special files (pipes, sockets) are left out, and the source is never changed.
#include <string>

namespace Varmel {
namespace Sync {

// Copies source into destinationParent under its own name: a plain file
// plainly (overwriting; its time is not kept), a folder with everything
// below it. False when source is missing or anything failed; what was copied
// stays.
bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent);

// Copies what the folder source holds into the folder destination (created
// one level when missing), the same way.
bool copyFolderContents(const std::string& source, const std::string& destination);

} // namespace Sync
} // namespace Varmel

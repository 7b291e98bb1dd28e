#pragma once
// File and path questions shared by the scan, the sync worker, the offline
// folders and the controller. None keeps state between calls.
#include <string>
#include <Poco/File.h>
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

// True when the entry itself is a symbolic link; a failed status query throws.
bool isLinkFile(Poco::File& file);

// Unicode NFC form of a UTF-8 text; false (out untouched) when the text is not
// valid UTF-8.
bool toNFC(const std::string& text, std::string& out);
// The NFC form of a text, or the text itself when it is not UTF-8: what
// names are compared by when either side may spell them in another form.
std::string nfcForm(const std::string& text);

// A settings value from the first map of the settings record, without adding
// the key to the map (the maps are shared with other threads); "" when missing.
std::string settingText(const RecordList& settings, const std::string& key);

class ScanFileSystem;

// What a direct look at the disk tells of one path.
enum class FilePresence
{
    Absent,
    Present,
    Unknown // the folder could not be listed: neither "there" nor "gone"
};

// The folder and the last component of a path as caseSensitivePresence reads
// them: "." for a bare name, "/" for an entry of the root.
void splitPresencePath(const std::string& path, std::string& parent, std::string& name);

// Whether the last component exists in its folder with exactly this spelling,
// compared in NFC form; a name that cannot be normalised is compared byte for
// byte. A folder that cannot be listed answers Unknown.
FilePresence caseSensitivePresence(const std::string& path, ScanFileSystem& fileSystem);
// Present on the real file system; Unknown answers false.
bool caseSensitiveFileExists(const std::string& path);

bool isUNCPath(const std::string& path);
std::string getLongPrefix(const std::string& path);
bool DeleteFileObjectWin32(const std::string& path, bool flag);

// name = the last "/" piece; every earlier piece plus "/" is appended to parent.
void FSUtilSplitFolder(const std::string& path, std::string& name, std::string& parent);
std::string FSUtilRemoveEndingSlash(const std::string& path);
std::string FSUtilRemoveDoubleSlash(const std::string& path);

// Removes a folder with everything below it; false for a plain file, a missing
// path or a failure.
bool greedyRecursiveWipe(const std::string& path);

// Restricts a tree to its owner: folders 0700, files keep only the owner's
// bits (read and write added, execute as it was). Links are not followed.
// Failures are skipped silently.
void setCustomPermissions(const std::string& path);

} // namespace Sync
} // namespace Varmel

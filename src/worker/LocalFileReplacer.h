#pragma once
// Puts a downloaded file in place of a local one without ever leaving a
// half-written file behind. When the download and the target lie on one file
// system the download itself takes the file's time and permissions and is
// renamed over the target; otherwise (or when that rename fails) the content
// is copied into a temporary file in the target's folder, which is then
// renamed over the target. Until the rename the old file stays whole; a
// failure removes the temporary file and leaves the target as it was.
#include <string>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include "worker/ReplaceFileSystem.h"

namespace Varmel {
namespace Sync {

class LocalFileReplacer
{
public:
    LocalFileReplacer() = delete;

    // Copies source over target (created or replaced) with the given
    // modification time and the source's permissions. why says what failed.
    // placedNs, when given, takes the time the file got, to the nanosecond
    // since 1970 as the file system keeps it (AttributeManager::NO_NANOS
    // when it could not be read): read before the file is in place, so that
    // no later write can be taken for it.
    // The temporary file is made through fileSystem.
    static bool replace(const std::string& source, const std::string& target, const Poco::Timestamp& modified,
                        std::string& why, Poco::Int64* placedNs = nullptr,
                        ReplaceFileSystem& fileSystem = ReplaceFileSystem::system());

    // The same result as replace for a source that is not needed afterwards:
    // renamed over target when both lie on one file system, which saves
    // reading and writing the whole content. moved tells whether the source
    // is gone; after a copy it stays for the caller to remove. sourceSynced:
    // the source's content, time and permissions were already flushed to
    // disk (fsync) after its last change, so the rename needs no flush of
    // its own.
    static bool moveOver(const std::string& source, const std::string& target, const Poco::Timestamp& modified,
                         std::string& why, bool& moved,
                         ReplaceFileSystem& fileSystem = ReplaceFileSystem::system(), bool sourceSynced = false,
                         Poco::Int64* placedNs = nullptr);

    // Creates a new, empty file of the caller's own in folder, under a name
    // no other file has: TEMP_PREFIX, a serial and suffix; mode as open(2)
    // takes it, made through fileSystem. Returns its open descriptor (write
    // only) and its path, or -1 with errno (and *error when given) set.
    static int createTemporary(const std::string& folder, const std::string& suffix, std::string& path,
                               int mode = 0600, ReplaceFileSystem& fileSystem = ReplaceFileSystem::system(),
                               int* error = nullptr);

    // rename(2) that never replaces: false, with the errno value (EEXIST when
    // the name is taken, by a file or a folder), when nothing was renamed.
    // On a file system without that form of rename, a hard link and the
    // removal of the old name do the same. Made through fileSystem.
    static bool renameNoReplace(const std::string& from, const std::string& to, int& error,
                                ReplaceFileSystem& fileSystem = ReplaceFileSystem::system());

    // The temporary files start with this text; the scan passes over names
    // that start with a dot.
    static const char* const TEMP_PREFIX;
};

} // namespace Sync
} // namespace Varmel

#pragma once
// Keeps the server's names from steering the worker's writes and deletions
// out of the folders they belong to. Every server record is checked before
// anything touches the disk, and every local path the worker writes, moves or
// deletes is checked to lie below the sync root or the download cache with
// no link on the way: a linked folder is not synced, and nothing is written
// or deleted behind it.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <sys/types.h>
#include "core/RecordList.h"

namespace Varmel {
namespace Sync {

class LocalPathGuard
{
public:
    LocalPathGuard() = delete;

    // Whether one record of a delta answer names one item at or below the
    // sync folder: a non-empty name and path components that are neither "."
    // nor "..", with no NUL and no backslash; the name equal to the path's
    // last component and the parent equal to the path's folder. A record the
    // server excludes ("SKIP") may come without paths. why names the fault.
    static bool isSafeDeltaRecord(const Record& fields, const std::string& syncFolder, std::string& why);

    // Whether path lies below root: the text after root and "/" is a relative
    // path without empty, "." or ".." components, the root resolves, and
    // every folder on the way below it that exists is a folder, not a link
    // (the root's own components may be links). The last component itself is
    // not followed: the worker replaces, renames or unlinks it, and none of
    // that goes through a link.
    static bool isInside(const std::string& root, const std::string& path);

    // The folders isInside found inside their root during a pass, so that the
    // many files of one folder do not walk the same folders up to the root
    // again and again. A later path in a remembered folder still costs one
    // lstat per folder on the way below the root, made when asked, right
    // before the caller writes, moves or removes there: the folder has to be
    // the very one found inside (device and inode), it and every folder above
    // it no link, or the whole check is made again; what it saves is the walk
    // through folders not made yet and the resolution of the root. A folder
    // swapped for a link, a folder above it moved out whole with a link in
    // its place, or a link that took the place of a folder above it, is
    // caught. A folder that did not exist is remembered by the deepest one on
    // its way that did, checked the same way, and a second lstat that still
    // finds nothing where the way went missing. Nothing is kept outside a
    // pass. Used by one thread at a time.
    class Verified
    {
    public:
        Verified() = default;
        Verified(const Verified&) = delete;
        Verified& operator=(const Verified&) = delete;

        // Folders are remembered from its start to its end; a pass begun
        // inside another one belongs to it.
        class Pass
        {
        public:
            explicit Pass(Verified& verified);
            ~Pass();
            Pass(const Pass&) = delete;
            Pass& operator=(const Pass&) = delete;

        private:
            Verified& m_verified;
        };

        // Many paths checked at one moment, with nothing written while it
        // lasts (records sorted out before a step): each folder is looked at
        // once in it. A pass has to be running.
        class Sweep
        {
        public:
            explicit Sweep(Verified& verified);
            ~Sweep();
            Sweep(const Sweep&) = delete;
            Sweep& operator=(const Sweep&) = delete;

        private:
            Verified& m_verified;
        };

        // What LocalPathGuard::isInside answers.
        bool isInside(const std::string& root, const std::string& path);

        // Whether folder is one this pass found to exist inside root, so with
        // nothing but folders on the way to it, and is still that very folder:
        // one lstat. False when it is not known so; the caller checks then.
        bool isKnownFolder(const std::string& root, const std::string& folder);

        // How many folders are remembered now; for tests.
        std::size_t remembered() const { return m_folders.size(); }

    private:
        struct Folder
        {
            std::string root;
            std::string existing; // the folder, or the deepest one on its way that existed
            std::string missing;  // the first folder below that one, when the folder did not exist
            dev_t device = 0;     // of existing, unless that is the root
            ino_t inode = 0;
        };
        static bool stillThere(const Folder& folder);
        int m_passes = 0;
        std::unordered_map<std::string, Folder> m_folders; // by the folder's path
        bool m_sweeping = false;
        std::unordered_set<std::string> m_swept; // folders found inside in the running sweep, with their root
    };
};

} // namespace Sync
} // namespace Varmel

#pragma once
// The files that transfer threads flushed to disk, known by their identity
// (device and inode) rather than by their path: 24 bytes a file instead of a
// tree node and a path, which a first sync of many small files keeps for
// every file at once. An identity also names only the very file that was
// flushed, not whatever was put at its path since.
//
// Threads may add at the same time; taking sorts the list once and then
// looks up by halving.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Varmel {
namespace Sync {

class FlushedFiles
{
public:
    // Remembers the open file fd as flushed; false when it cannot be told apart.
    bool add(int fd);
    // Whether the file at path was added since the last clear; asking forgets it.
    bool take(const std::string& path);
    void clear();
    std::size_t size();

private:
    struct Entry
    {
        std::uint64_t device;
        std::uint64_t inode;
        bool taken;
    };
    static bool before(const Entry& a, const Entry& b);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    std::size_t m_taken = 0;
    bool m_sorted = true;
};

} // namespace Sync
} // namespace Varmel

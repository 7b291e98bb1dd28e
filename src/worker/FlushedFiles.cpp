/*
 * Keeps a list of file identities that is appended to by add and marked off by take, all under one
 * mutex. add only notes whether the new entry broke the order; the sort waits for the next take,
 * which then finds its entry by binary search. Taken entries stay in place as marked until the
 * last one goes, so size subtracts them.
 */
#include "worker/FlushedFiles.h"

#include <sys/stat.h>
#include <algorithm>

namespace Varmel {
namespace Sync {

bool FlushedFiles::before(const Entry& a, const Entry& b)
{
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
}

bool FlushedFiles::add(int fd)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const Entry entry{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), false};
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding inodes 5 and 9 of one device keeps the order; 7 after them breaks it. An equal
    // identity also clears the flag, which costs one sort.
    if (m_sorted && !m_entries.empty() && !before(m_entries.back(), entry))
        m_sorted = false;
    m_entries.push_back(entry);
    return true;
}

bool FlushedFiles::take(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const Entry wanted{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), false};
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_sorted)
    {
        std::sort(m_entries.begin(), m_entries.end(), before);
        m_sorted = true;
    }
    auto found = std::lower_bound(m_entries.begin(), m_entries.end(), wanted, before);
    // The same file flushed twice in one step is there twice.
    for (; found != m_entries.end() && !before(wanted, *found); ++found)
    {
        // A duplicate already used up is passed over, so each add answers one take.
        if (found->taken)
            continue;
        found->taken = true;
        // Once all are taken the list goes at once, not only at the next clear.
        if (++m_taken == m_entries.size())
        {
            // Swapping with an empty vector gives the memory back, which clear() on the vector
            // would not.
            std::vector<Entry>().swap(m_entries);
            m_taken = 0;
        }
        return true;
    }
    return false;
}

void FlushedFiles::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry>().swap(m_entries);
    m_taken = 0;
    m_sorted = true;
}

std::size_t FlushedFiles::size()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size() - m_taken;
}

} // namespace Sync
} // namespace Varmel

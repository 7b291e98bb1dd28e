#pragma once
// A full disk for this process, without a disk: while it is full, no file the
// process writes can grow (its file-size limit is 0), so every write fails as
// on a full disk, with EFBIG where a disk says ENOSPC; the signal the kernel
// sends with it is ignored meanwhile. Creating, reading, renaming and removing
// files still work, as they do on a full disk. Pipes and terminals are not
// files: a test's own output still goes out.
//
// The same for a child process: fill(pid) and free(pid) set its limit from
// outside. The child must have been started with the signal ignored
// (IgnoreFileSizeSignal around its launch), or the first refused write ends it.
#include <sys/resource.h>
#include <sys/types.h>
#include <csignal>

namespace FerryTest {

class FullDisk
{
public:
    // Full at once.
    FullDisk();
    // Full once a file reaches fullAt bytes: a write that crosses that size
    // is cut there, as on a disk that fills up in the middle of it.
    explicit FullDisk(rlim_t fullAt);
    // Space is back.
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void fill(rlim_t fullAt = 0);
    void free();

    static bool fill(pid_t child);
    static bool free(pid_t child);

private:
    struct rlimit m_saved;
    struct sigaction m_savedSignal;
    bool m_full = false;
};

// Ignores SIGXFSZ while in scope; a child launched meanwhile keeps ignoring it.
class IgnoreFileSizeSignal
{
public:
    IgnoreFileSizeSignal();
    ~IgnoreFileSizeSignal();
    IgnoreFileSizeSignal(const IgnoreFileSizeSignal&) = delete;
    IgnoreFileSizeSignal& operator=(const IgnoreFileSizeSignal&) = delete;

private:
    struct sigaction m_saved;
};

} // namespace FerryTest

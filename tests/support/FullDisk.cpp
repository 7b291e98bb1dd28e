/*
 * Imitates a full disk by lowering the soft file-size limit, for this process with setrlimit and
 * for a child with prlimit. The limit and the signal handling found before are kept and put back
 * by free.
 */
#include "support/FullDisk.h"

namespace FerryTest {

namespace {

void ignoreSignal(struct sigaction& saved)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &saved);
}

bool setFileSizeLimit(pid_t pid, rlim_t soft)
{
    struct rlimit limit;
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0)
        return false;
    // A soft limit cannot exceed the hard one, so "unlimited" means raising it to the hard limit.
    limit.rlim_cur = soft == RLIM_INFINITY ? limit.rlim_max : soft;
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

} // namespace

FullDisk::FullDisk()
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    fill();
}

FullDisk::FullDisk(rlim_t fullAt)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    fill(fullAt);
}

FullDisk::~FullDisk()
{
    free();
}

void FullDisk::fill(rlim_t fullAt)
{
    // A second fill would save the ignored signal as the one to restore. It therefore changes
    // nothing, not even the size.
    if (m_full)
        return;
    ignoreSignal(m_savedSignal);
    // Keeps the hard limit, without which free could not raise the soft one again.
    struct rlimit none = m_saved;
    none.rlim_cur = fullAt;
    ::setrlimit(RLIMIT_FSIZE, &none);
    m_full = true;
}

void FullDisk::free()
{
    if (!m_full)
        return;
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::sigaction(SIGXFSZ, &m_savedSignal, nullptr);
    m_full = false;
}

bool FullDisk::fill(pid_t child)
{
    return setFileSizeLimit(child, 0);
}

bool FullDisk::free(pid_t child)
{
    return setFileSizeLimit(child, RLIM_INFINITY);
}

IgnoreFileSizeSignal::IgnoreFileSizeSignal()
{
    ignoreSignal(m_saved);
}

IgnoreFileSizeSignal::~IgnoreFileSizeSignal()
{
    ::sigaction(SIGXFSZ, &m_saved, nullptr);
}

} // namespace FerryTest

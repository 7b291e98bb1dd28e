#pragma once
// The overlay state words of recently asked paths, so that a file manager
// drawing many icons costs one computation per path per expiry period.
//
// An entry lives for the expiry period after it was added; reading it does
// not extend its life. An expired entry is dropped when it is read and when
// any entry is added. Adding a present key replaces its word and restarts its
// period. Every operation is atomic; the cache may be shared by any threads.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <Poco/Types.h>

namespace Varmel {
namespace Sync {

class StatusCache
{
public:
    // Milliseconds on a clock that never goes back.
    typedef std::function<Poco::Int64()> Clock;

    static const long DEFAULT_EXPIRY_MS = 10000;

    explicit StatusCache(long expiryMilliseconds = DEFAULT_EXPIRY_MS, Clock clock = Clock());

    bool get(const std::string& path, std::string& word);
    void add(const std::string& path, const std::string& word);
    void remove(const std::string& path);
    std::size_t size();

    // The monotonic system clock.
    static Poco::Int64 systemMilliseconds();

private:
    struct Entry
    {
        std::string word;
        Poco::Int64 added;
    };

    bool expired(const Entry& entry, Poco::Int64 now) const { return now - entry.added >= m_expiry; }

    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    long m_expiry;
    Clock m_clock;
};

} // namespace Sync
} // namespace Varmel

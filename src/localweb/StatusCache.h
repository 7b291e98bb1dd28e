#pragma once
// The overlay state words of recently asked paths, so that a file manager
// drawing many icons costs one computation per path per expiry period.
//
// An entry lives for the expiry period after it was added; reading it does
// not extend its life. An expired entry is dropped when it is read and when
// any entry is added. Adding a present key replaces its word and restarts its
// period. Every operation is atomic; the cache may be shared by any threads.
//
// The paths come from requests, so the cache holds at most a fixed number of
// entries and of key bytes; beyond either, the oldest entries leave first.
// Entries are kept in the order they were added, which is also the order in
// which they expire, so an add drops the expired ones from the front instead
// of looking at every entry.
#include <functional>
#include <list>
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
    // Enough for every icon of several large folders in view at once.
    static constexpr std::size_t DEFAULT_MAX_ENTRIES = 10000;
    static constexpr std::size_t DEFAULT_MAX_BYTES = 8 * 1024 * 1024;

    explicit StatusCache(long expiryMilliseconds = DEFAULT_EXPIRY_MS, Clock clock = Clock(),
                         std::size_t maxEntries = DEFAULT_MAX_ENTRIES, std::size_t maxBytes = DEFAULT_MAX_BYTES);

    bool get(const std::string& path, std::string& word);
    void add(const std::string& path, const std::string& word);
    void remove(const std::string& path);
    std::size_t size();
    // The bytes of the paths held.
    std::size_t bytes();

    // The monotonic system clock.
    static Poco::Int64 systemMilliseconds();

private:
    // Oldest first; each points at its entry's key, which a map node keeps in place.
    typedef std::list<const std::string*> AddOrder;

    struct Entry
    {
        std::string word;
        Poco::Int64 added;
        AddOrder::iterator order;
    };
    typedef std::map<std::string, Entry> Entries;

    bool expired(const Entry& entry, Poco::Int64 now) const { return now - entry.added >= m_expiry; }
    void erase(Entries::iterator it);

    std::mutex m_mutex;
    Entries m_entries;
    AddOrder m_order;
    std::size_t m_bytes = 0;
    long m_expiry;
    Clock m_clock;
    std::size_t m_maxEntries;
    std::size_t m_maxBytes;
};

} // namespace Sync
} // namespace Varmel

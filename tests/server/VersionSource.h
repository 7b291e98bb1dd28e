#pragma once
#include <functional>
#include <mutex>
#include <string>

namespace FerryTest {

// Issues the server peer's version stamps: clock readings in 100-ns ticks
// since 1582-10-15 UTC, each strictly greater than the one before. The clock
// can be replaced so tests control the stamps and the modification times.
// Counted, each stamp is the one before plus one (the first a clock
// reading), as a server that counts its changes issues them: no version
// between two stamps then goes unused.
class VersionSource
{
public:
    using Clock = std::function<long long()>;   // microseconds since 1970 UTC

    explicit VersionSource(const std::string& peer = "server");

    void setClock(Clock clock);
    void setCounted(bool counted);
    bool counted() const;
    // Only before the first stamp: records keep the peer they were stamped with.
    void setPeer(const std::string& peer) { m_peer = peer; }
    const std::string& peer() const { return m_peer; }
    long long next();
    // Every later stamp is greater than version (one kept from a run before).
    void advancePast(long long version);
    long long last() const;
    // Seconds since 1970 by the (possibly replaced) clock.
    long long nowSeconds() const;

    static const long long EPOCH_OFFSET = 122192928000000000LL;

private:
    mutable std::mutex m_mutex;
    std::string m_peer;
    Clock m_clock;
    bool m_counted = false;
    long long m_last = 0;
};

} // namespace FerryTest

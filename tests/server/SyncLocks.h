#pragma once
#include <map>
#include <string>

namespace FerryTest {

// The server-side sync locks: at most one client per account holds one, for
// a lease that a refresh renews and that lapses when it is not renewed.
// Not thread-safe: the server's state lock guards it.
class SyncLocks
{
public:
    static const long long LEASE_SECONDS = 180;

    // Grants or renews the lock of account for client; false with the reason
    // when another client holds it.
    bool take(const std::string& account, const std::string& client, const std::string& friendly, long long now,
              std::string& reason);
    // Renews a lock the client holds; false with the reason otherwise.
    bool refresh(const std::string& account, const std::string& client, long long now, std::string& reason);
    // Releases a lock the client holds.
    bool release(const std::string& account, const std::string& client, long long now);
    // The client holding the account's lock, or empty.
    std::string holder(const std::string& account, long long now) const;

private:
    struct Lease
    {
        std::string client;
        std::string friendly;
        long long expires = 0;
    };
    const Lease* current(const std::string& account, long long now) const;

    std::map<std::string, Lease> m_leases;
};

} // namespace FerryTest

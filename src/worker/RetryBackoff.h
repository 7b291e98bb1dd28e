#pragma once
// When an item that keeps failing (a file the server cannot serve, a folder
// whose changes cannot be merged) is tried again: after each failure the
// pause doubles, from a first pause up to a cap, so that one broken item
// neither costs a request every turn nor fills the logs. Safe to use from
// several threads (download jobs report their failures on their own).
#include <map>
#include <mutex>
#include <string>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace Sync {

class RetryBackoff
{
public:
    // Pauses in seconds; the first is at least one second, the cap at least the first.
    RetryBackoff(long long firstPauseSeconds, long long capSeconds);

    void setPauses(long long firstPauseSeconds, long long capSeconds);

    // Whether the item may be tried at `now`: it has no failure on record, or
    // its pause is over.
    bool due(const std::string& key, const Poco::Timestamp& now) const;
    // Records a failure at `now` and answers how many failures in a row the
    // item has had (1 for the first).
    // The same for an item whose failure may end with a change of its own (a
    // file that cannot be read): its state at the failure is kept, and it is
    // due at once when its state is another one than then.
    bool due(const std::string& key, const Poco::Timestamp& now, const std::string& state) const;
    int failed(const std::string& key, const Poco::Timestamp& now, const std::string& state = std::string());
    // The item worked: its record is gone.
    void succeeded(const std::string& key);
    // Failures in a row on record for the item (0 when none).
    int failures(const std::string& key) const;
    // When the item may be tried again (now or earlier when it may already).
    Poco::Timestamp nextTry(const std::string& key) const;
    // The pause that follows the given number of failures in a row.
    long long pauseAfter(int failures) const;

private:
    struct Entry
    {
        int failures = 0;
        Poco::Timestamp nextTry;
        std::string state;
    };

    mutable std::mutex m_mutex;
    long long m_first;
    long long m_cap;
    std::map<std::string, Entry> m_entries;
};

} // namespace Sync
} // namespace Varmel

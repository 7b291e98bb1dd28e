#pragma once
#include <list>
#include <map>
#include <string>
#include <Poco/Types.h>
#include "core/DataSyncStatusDelta.h"

namespace Varmel {
namespace DataSync {

// A version vector: for each peer, the newest version stamp of that peer taken in.
// Text form: "peer,version;" per entry in byte-wise peer order, e.g. "alpha,5;beta,17;".
class DataSyncStatusSet
{
public:
    // 100-ns ticks between 1582-10-15 00:00 UTC and the Unix epoch.
    static const Poco::Int64 EPOCH_OFFSET_TICKS = 122192928000000000LL;

    DataSyncStatusSet() = default;
    // Throws boost::bad_lexical_cast when the text does not parse.
    explicit DataSyncStatusSet(const std::string& text);

    // Adds the entries of the text to the set; a peer already held keeps its version,
    // and of a peer named twice the first entry wins. A text with a bad entry
    // (no comma, a version that is no signed 64-bit decimal) is logged and
    // changes nothing: the result is false.
    bool init(const std::string& text);

    std::string toString() const;

    // -1 when the set holds no entry for the peer.
    Poco::Int64 getVersion(const std::string& peer) const;

    // A new stamp for the peer: the current clock in ticks, or the held version
    // plus one when the clock is not ahead of it. The set is not changed.
    Poco::Int64 getNextVersion(const std::string& peer) const;
    Poco::Int64 getNextVersion(const std::string& peer, Poco::Int64 nowTicks) const;

    // Sets the peer's entry to exactly this version, also when it is lower.
    void updateStatusSet(const std::string& peer, Poco::Int64 version);
    // Merges: every peer keeps the larger of the two versions.
    void updateStatusSet(const DataSyncStatusSet& other);

    // The peers at which this set is ahead of the other, in peer order.
    std::list<DataSyncStatusDelta> getDelta(const DataSyncStatusSet& other) const;

    bool operator==(const DataSyncStatusSet& other) const;
    bool operator!=(const DataSyncStatusSet& other) const { return !(*this == other); }

    // The current UTC time in 100-ns ticks since 1582-10-15.
    static Poco::Int64 currentTicks();
    static Poco::Int64 ticksFromEpochMicroseconds(Poco::Int64 micros);

private:
    std::map<std::string, Poco::Int64> m_versions;
};

} // namespace DataSync
} // namespace Varmel

/*
 * Tracks how far each peer's changes have been taken in, and issues new version stamps. Text goes
 * in through init and out through toString, whose fixed order also serves as the comparison of two
 * sets. Stamps come from the clock but are held above the peer's last entry; the caller must store
 * a new stamp with updateStatusSet, or the next request may return the same one. getDelta turns
 * the difference between two sets into the version ranges that DataSyncStore uses to select
 * records.
 */
#include "core/DataSyncStatusSet.h"

#include <sstream>
#include <utility>
#include <vector>
#include <boost/lexical_cast.hpp>
#include <Poco/Logger.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

namespace Varmel {
namespace DataSync {

DataSyncStatusSet::DataSyncStatusSet(const std::string& text)
{
    if (!init(text))
        throw boost::bad_lexical_cast();
}

bool DataSyncStatusSet::init(const std::string& text)
{
    // Parse everything first so that a bad entry leaves the set as it was.
    std::vector<std::pair<std::string, Poco::Int64>> parsed;
    // Skipping empty tokens accepts the closing semicolon that toString writes. A text without
    // entries is therefore valid and adds nothing.
    Poco::StringTokenizer entries(text, ";",
        Poco::StringTokenizer::TOK_IGNORE_EMPTY | Poco::StringTokenizer::TOK_TRIM);
    for (const std::string& entry : entries)
    {
        // The fields are not trimmed, so "alpha, 5" is refused because of the space before the
        // number. Fields after the second are ignored.
        Poco::StringTokenizer fields(entry, ",");
        try
        {
            if (fields.count() < 2)
                throw boost::bad_lexical_cast();
            parsed.emplace_back(fields[0], boost::lexical_cast<long>(fields[1]));
        }
        catch (const boost::bad_lexical_cast&)
        {
            Poco::Logger::get("DataSync").error("[DataSync] Bad status set entry '" + entry + "'");
            return false;
        }
    }
    for (const auto& p : parsed)
        m_versions.insert(p);
    return true;
}

std::string DataSyncStatusSet::toString() const
{
    std::ostringstream out;
    // The map iterates in key order, so equal sets give equal text however they were filled;
    // operator== depends on this.
    for (const auto& entry : m_versions)
        out << entry.first << ',' << entry.second << ';';
    return out.str();
}

Poco::Int64 DataSyncStatusSet::getVersion(const std::string& peer) const
{
    auto it = m_versions.find(peer);
    return it == m_versions.end() ? -1 : it->second;
}

Poco::Int64 DataSyncStatusSet::getNextVersion(const std::string& peer) const
{
    return getNextVersion(peer, currentTicks());
}

Poco::Int64 DataSyncStatusSet::getNextVersion(const std::string& peer, Poco::Int64 nowTicks) const
{
    auto it = m_versions.find(peer);
    // Keeps stamps rising when the clock stands still or goes back: with 100 held, a clock at 150
    // gives 150, while a clock at 100 or 90 gives 101.
    if (it == m_versions.end() || it->second < nowTicks)
        return nowTicks;
    return it->second + 1;
}

void DataSyncStatusSet::updateStatusSet(const std::string& peer, Poco::Int64 version)
{
    m_versions[peer] = version;
}

void DataSyncStatusSet::updateStatusSet(const DataSyncStatusSet& other)
{
    for (const auto& entry : other.m_versions)
    {
        // When the peer is already held, insert changes nothing and returns the position of the
        // held entry, so one search serves both the insertion and the comparison.
        auto inserted = m_versions.insert(entry);
        if (!inserted.second && inserted.first->second < entry.second)
            inserted.first->second = entry.second;
    }
}

std::list<DataSyncStatusDelta> DataSyncStatusSet::getDelta(const DataSyncStatusSet& other) const
{
    std::list<DataSyncStatusDelta> gaps;
    for (const auto& entry : m_versions)
    {
        // Example: "alpha,5;beta,17;" against "alpha,5;beta,12;" gives one gap, beta from 12 to
        // 17; with no beta on the other side it runs from 0 to 17. Peers that only the other side
        // knows yield nothing.
        auto theirs = other.m_versions.find(entry.first);
        if (theirs == other.m_versions.end())
            gaps.push_back(DataSyncStatusDelta{entry.first, 0, entry.second});
        else if (theirs->second < entry.second)
            gaps.push_back(DataSyncStatusDelta{entry.first, theirs->second, entry.second});
    }
    return gaps;
}

bool DataSyncStatusSet::operator==(const DataSyncStatusSet& other) const
{
    return toString() == other.toString();
}

Poco::Int64 DataSyncStatusSet::currentTicks()
{
    return ticksFromEpochMicroseconds(Poco::Timestamp().epochMicroseconds());
}

Poco::Int64 DataSyncStatusSet::ticksFromEpochMicroseconds(Poco::Int64 micros)
{
    // One microsecond is ten ticks, so one second after the Unix epoch gives 1000000 * 10 +
    // 122192928000000000 = 122192928010000000.
    return micros * 10 + EPOCH_OFFSET_TICKS;
}

} // namespace DataSync
} // namespace Varmel

#include "worker/LoneWriter.h"

#include <algorithm>
#include <Poco/NumberParser.h>
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

// A status set text of exactly one peer: "peer,version;".
bool onePeer(const std::string& text, std::string& peer, Poco::Int64& version)
{
    const std::string::size_type comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || text.find(';') != text.size() - 1)
        return false;
    peer = text.substr(0, comma);
    return Poco::NumberParser::tryParse64(text.substr(comma + 1, text.size() - comma - 2), version) && version >= 0;
}

// Read for every record of an answer: no copy.
const std::string& field(const Record& fields, const char* name)
{
    static const std::string none;
    const auto found = fields.find(name);
    return found == fields.end() ? none : found->second;
}

} // namespace

void LoneWriter::folderPassStarts()
{
    m_answers = 0;
    giveUp();
    m_sent.clear();
    m_counting = m_counted = false;
}

void LoneWriter::giveUp()
{
    m_gathering = false;
    m_told = false;
    std::vector<Poco::Int64>().swap(m_versions);
}

void LoneWriter::answerStarts(const std::string& posted, const std::set<std::string>& sent)
{
    giveUp();
    m_sent.clear();
    m_counting = m_counted = false;
    if (++m_answers != 1 || sent.empty())
        return;
    for (const std::string& path : sent)
        m_sent.emplace(path, 0);
    m_counting = true;
    // The empty status set: the client holds nothing, and the window opens
    // at the server's first version, of whichever peer the answer names.
    m_peer.clear();
    m_from = 0;
    if (!posted.empty() && !onePeer(posted, m_peer, m_from))
        return;
    m_gathering = true;
}

void LoneWriter::record(const Record& fields)
{
    if (!m_counting)
        return;
    const auto sent = m_sent.find(FSSyncDB::convertToLinuxPath(field(fields, "fullpath")));
    if (sent != m_sent.end())
        ++sent->second;
    if (!m_gathering)
        return;
    const std::string& peer = field(fields, "updatepeer");
    Poco::Int64 version = 0;
    if (peer.empty() || (!m_peer.empty() && peer != m_peer) ||
        !Poco::NumberParser::tryParse64(field(fields, "updateversion"), version, ','))
    {
        giveUp();
        return;
    }
    m_peer = peer;
    m_versions.push_back(version);
}

void LoneWriter::answerEnds(const std::string& remoteStatus, const std::string& fullStatus,
                            const std::string& remotePeer)
{
    if (!m_counting)
        return;
    m_counting = false;
    // The whole of what changed in this answer, not its first page.
    m_counted = remoteStatus == fullStatus;
    if (!m_gathering)
        return;
    m_gathering = false;
    std::string peer;
    Poco::Int64 to = 0;
    if (!m_counted || !onePeer(remoteStatus, peer, to) || (!m_peer.empty() && peer != m_peer) ||
        (!remotePeer.empty() && remotePeer != peer) || to < m_from ||
        static_cast<Poco::Int64>(m_versions.size()) != to - m_from)
    {
        giveUp();
        return;
    }
    std::sort(m_versions.begin(), m_versions.end());
    // As many versions as the window spans, all in it and none twice: every one of them.
    if (!m_versions.empty() && (m_versions.front() <= m_from || m_versions.back() > to ||
                                std::adjacent_find(m_versions.begin(), m_versions.end()) != m_versions.end()))
    {
        giveUp();
        return;
    }
    std::vector<Poco::Int64>().swap(m_versions);
    m_told = true;
}

int LoneWriter::recordsOf(const std::string& path) const
{
    if (!m_counted)
        return 0;
    const auto sent = m_sent.find(path);
    return sent == m_sent.end() ? 0 : sent->second;
}

bool LoneWriter::onlyChangeSincePosted(const std::string& path) const
{
    return m_told && recordsOf(path) == 1;
}

bool LoneWriter::madeByItsOnlyWrite(const std::string& path, const DataSync::DataSyncRecord& echo) const
{
    return recordsOf(path) == 1 && !echo.createPeer.empty() && echo.createPeer == echo.updatePeer &&
           echo.createVersion > 0 && echo.createVersion == echo.updateVersion;
}

} // namespace Sync
} // namespace Varmel

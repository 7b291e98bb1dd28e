/*
 * Answers from an in-memory map, keyed by server path, whether a version on the server is one an
 * upload left with other bytes than it sent. Stored, ended and renamed change the map and, when a
 * database is set, its rows under the same lock, so load has to run first for anything to outlast
 * the process. Told compares a server version by checksum and leaves its stamp in the entry;
 * cameAs later recognises that version by the stamp alone. The stamp is not written to the row, so
 * after a load cameAs answers false until told has matched again.
 */
#include "worker/MixedVersions.h"

#include <sstream>
#include <Poco/Logger.h>
#include <Poco/String.h>
#include "core/ContentDigest.h"
#include "scan/AttributeManager.h"
#include "store/FSSyncDB.h"

namespace Varmel {
namespace Sync {

namespace {

using Verdict = VersionMatch::Verdict;
using Form = Util::ContentDigest::Form;

// The bytes a server's checksum of a file of that size names, in its form;
// unknown for a form the client cannot read.
Util::ContentDigest digestNamedBy(const std::string& checksum, Poco::Int64 size)
{
    Util::ContentDigest named;
    const std::string text = Poco::trim(checksum);
    switch (Util::ContentDigest::formOf(text))
    {
    case Form::Crc32Decimal:
        named.crc32 = text;
        break;
    case Form::Md5Hex:
        // Lower case, so that one MD5 sent in either case gives one text.
        named.md5 = Poco::toLower(text);
        break;
    case Form::Unknown:
        // Returned before the size is set, so the digest stays as constructed; read refuses a row
        // on this.
        return named;
    }
    named.size = size;
    return named;
}

} // namespace

const char* const MixedVersions::CONFIG_KEY = "mixedversion";

std::string MixedVersions::text(const Mix& mix)
{
    // The order is the one read extracts in. Spaces separate the values, so a checksum with a
    // space inside would not read back.
    return std::to_string(mix.size) + " " + std::to_string(mix.modified) + " " + mix.checksum;
}

bool MixedVersions::read(const std::string& text, Mix& mix)
{
    std::istringstream in(text);
    Mix read;
    std::string more;
    // "120 99" fails for want of a checksum, and a fourth word fails too.
    if (!(in >> read.size >> read.modified >> read.checksum) || (in >> more) || read.size < 0 ||
        !digestNamedBy(read.checksum, read.size).known())
        return false;
    // Assigned only after every check, so the caller's mix is untouched when false is returned.
    mix = read;
    return true;
}

void MixedVersions::load(FSSyncDB* db)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_db = db;
    m_mixes.clear();
    if (!db)
        return;
    for (const auto& row : db->getConfigValues(CONFIG_KEY))
    {
        Mix mix;
        // A row the client cannot read (written by a later version, say)
        // tells nothing: the server's version at that path comes down as any.
        if (read(row.second, mix))
            m_mixes[row.first] = mix;
        else
            Poco::Logger::get("Sync").information("What was kept of a version of " + row.first +
                                                  " that an upload made of other bytes than it sent (\"" +
                                                  row.second + "\") cannot be read: it is forgotten");
    }
}

Verdict MixedVersions::compare(const Mix& mix, const KnownVersion& server)
{
    KnownVersion made;
    made.size = mix.size;
    made.modified = mix.modified;
    made.digest = digestNamedBy(mix.checksum, mix.size);
    return VersionMatch::compare(made, server);
}

void MixedVersions::stored(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified,
                          const std::string& checksum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Mix& mix = m_mixes[serverPath];
    mix.size = size;
    mix.modified = modified;
    mix.checksum = Poco::trim(checksum);
    // A stamp told for an earlier mix at this path does not belong to the new one.
    mix.told = KnownVersion();
    if (m_db)
        m_db->setConfigValue(CONFIG_KEY, serverPath, text(mix));
}

bool MixedVersions::mayBe(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_mixes.find(serverPath);
    return found != m_mixes.end() && found->second.size == size &&
           AttributeManager::wholeSeconds(found->second.modified) == AttributeManager::wholeSeconds(modified);
}

Verdict MixedVersions::told(const std::string& serverPath, const KnownVersion& server)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_mixes.find(serverPath);
    if (found == m_mixes.end())
        return Verdict::CannotTell;
    const Verdict verdict = compare(found->second, server);
    // An empty peer is how cameAs knows that nothing was told, so a version without one is not
    // remembered.
    if (verdict == Verdict::Same && !server.stampPeer.empty())
        found->second.told = server;
    return verdict;
}

bool MixedVersions::cameAs(const std::string& serverPath, const KnownVersion& incoming) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_mixes.find(serverPath);
    if (found == m_mixes.end())
        return false;
    const KnownVersion& told = found->second.told;
    return !told.stampPeer.empty() && told.stampPeer == incoming.stampPeer &&
           told.stampVersion == incoming.stampVersion;
}

void MixedVersions::ended(const std::string& serverPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The row is deleted only if the map held the path, which spares a database call for files
    // without a mix.
    if (m_mixes.erase(serverPath) != 0 && m_db)
        m_db->deleteConfigValue(CONFIG_KEY, serverPath);
}

void MixedVersions::renamed(const std::string& from, const std::string& to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Collected apart, because an entry put back during the loop could be met again: renaming "/a"
    // to "/a/b" would move it twice.
    std::map<std::string, Mix> moved;
    for (auto entry = m_mixes.begin(); entry != m_mixes.end();)
    {
        const std::string& path = entry->first;
        // With from "/docs/a", both "/docs/a" and "/docs/a/x" move, while "/docs/ab" stays, as its
        // next character is no slash.
        if (path.compare(0, from.size(), from) != 0 || (path.size() > from.size() && path[from.size()] != '/'))
        {
            ++entry;
            continue;
        }
        // The version told for it came with the old path's stamp.
        Mix mix = entry->second;
        mix.told = KnownVersion();
        moved[to + path.substr(from.size())] = mix;
        if (m_db)
            m_db->deleteConfigValue(CONFIG_KEY, path);
        // Erased last, since path refers to the key inside this entry.
        entry = m_mixes.erase(entry);
    }
    for (const auto& entry : moved)
    {
        // A mix already kept at the new path is replaced.
        m_mixes[entry.first] = entry.second;
        if (m_db)
            m_db->setConfigValue(CONFIG_KEY, entry.first, text(entry.second));
    }
}

} // namespace Sync
} // namespace Varmel

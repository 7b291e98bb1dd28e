/*
 * Rebuilds a full sent version from its compact kept form, and compares a sent version with a
 * server record. The checksum asked of the server joins the comparison only if the record is still
 * the version it was asked of.
 */
#include "worker/SentVersion.h"

#include "store/FSSyncRecord.h"

namespace Varmel {
namespace Sync {

VersionMatch::Verdict SentVersion::against(FSSyncRecord& record) const
{
    KnownVersion incoming = KnownVersion::ofRecord(record);
    if (askedOf(record))
        incoming.serverChecksum = server.serverChecksum;
    return VersionMatch::compare(version, incoming);
}

bool SentVersion::askedOf(FSSyncRecord& record) const
{
    return server.sameStamp(record);
}

SentVersion KeptSentVersion::whole() const
{
    SentVersion sent;
    sent.version.size = size;
    sent.version.modified = modified;
    sent.version.digest = digest;
    sent.confirmed = confirmed;
    sent.localModified = localModified;
    sent.localNs = localNs;
    if (server)
        sent.server = *server;
    return sent;
}

} // namespace Sync
} // namespace Varmel

/*
 * Two KnownVersion values are filled from what is at hand and compared until one piece of evidence
 * decides. The builders leave a field at its default when their source does not give it, and
 * compare skips a check for which a side lacks the value. Stamp, size and times come first, as
 * they need no reading; byBytes follows and may read files. Contents are read when compare runs,
 * not when onDisk fills the value, so the file has to stay as it was in between.
 */
#include "worker/VersionMatch.h"

#include "scan/AttributeManager.h"
#include "store/FSSyncRecord.h"
#include "worker/LocalFileState.h"

namespace Varmel {
namespace Sync {

namespace {

using Verdict = VersionMatch::Verdict;
using Form = Util::ContentDigest::Form;

bool known(Poco::Int64 value)
{
    return value != KnownVersion::UNKNOWN;
}

// The digest a side can give for comparing with another one: its own, or
// one read from its file (with the MD5 only when it is to be compared with
// one); unknown when it has neither.
Util::ContentDigest digestOf(const KnownVersion& side, bool withMd5)
{
    // When an MD5 is asked for, a digest without one does not do: the file is read if there is
    // one, else the digest goes back as it is.
    if (side.digest.known() && (!withMd5 || !side.digest.md5.empty()))
        return side.digest;
    if (side.file.empty())
        return side.digest;
    return Util::ContentDigest::ofFile(side.file, withMd5);
}

bool hasBytes(const KnownVersion& side)
{
    return side.digest.known() || !side.file.empty();
}

Verdict againstServer(const KnownVersion& side, const std::string& serverChecksum)
{
    // The form is settled first, so that no file is read for a checksum that cannot be compared.
    const Form form = Util::ContentDigest::formOf(serverChecksum);
    if (form == Form::Unknown || !hasBytes(side))
        return Verdict::CannotTell;
    return digestOf(side, form == Form::Md5Hex).against(serverChecksum);
}

} // namespace

KnownVersion KnownVersion::ofRecord(FSSyncRecord& record, const std::string& checksum)
{
    KnownVersion version;
    version.size = record.getSize();
    version.modified = record.getModified();
    if (record.deleted != 1)
    {
        version.stampVersion = record.updateVersion;
        version.stampPeer = record.updatePeer;
    }
    // A checksum in any form but decimal CRC32 is dropped, and the digest stays unknown.
    if (!checksum.empty() && Util::ContentDigest::formOf(checksum) == Form::Crc32Decimal)
    {
        version.digest.size = record.getSize();
        version.digest.crc32 = checksum;
    }
    return version;
}

KnownVersion KnownVersion::placed(FSSyncRecord& record)
{
    KnownVersion version = ofRecord(record);
    // With zero nanoseconds, a version placed at second 12 differs from a file found at 12.3,
    // though their whole seconds agree.
    const Poco::Int64 ns = AttributeManager::nanosOf(AttributeManager::getUTCTimestamp(record.getModified()), 0);
    if (ns != AttributeManager::NO_NANOS)
        version.writtenNs = ns;
    return version;
}

KnownVersion KnownVersion::onDisk(const std::string& path, const LocalFileState& state)
{
    KnownVersion version;
    // A missing item, a folder or a link leaves every field unknown, so compare answers
    // CannotTell, not Differs.
    if (!state.exists || state.folder || state.link)
        return version;
    version.size = state.size;
    version.modified = state.modified;
    if (state.modifiedNs != AttributeManager::NO_NANOS)
        version.writtenNs = state.modifiedNs;
    version.file = path;
    return version;
}

bool KnownVersion::sameStamp(FSSyncRecord& record) const
{
    // Without the test for an empty peer, two versions without a stamp would match on their
    // defaults.
    return !stampPeer.empty() && stampPeer == record.updatePeer && stampVersion == record.updateVersion;
}

Verdict VersionMatch::compare(const KnownVersion& a, const KnownVersion& b)
{
    // Only equal stamps decide; unequal ones prove nothing here, and the other checks go on.
    if (!a.stampPeer.empty() && a.stampPeer == b.stampPeer && a.stampVersion == b.stampVersion)
        return Verdict::Same;
    if (known(a.size) && known(b.size) && a.size != b.size)
        return Verdict::Differs;
    if (known(a.modified) && known(b.modified) &&
        AttributeManager::wholeSeconds(a.modified) != AttributeManager::wholeSeconds(b.modified))
        return Verdict::Differs;
    if (known(a.writtenNs) && known(b.writtenNs) && a.writtenNs != b.writtenNs)
        return Verdict::Differs;
    return byBytes(a, b);
}

Verdict VersionMatch::byBytes(const KnownVersion& a, const KnownVersion& b)
{
    if (!a.file.empty() && !b.file.empty())
    {
        const Verdict files = sameFiles(a.file, b.file);
        // An unreadable file is no verdict: the next kind of evidence is tried.
        if (files != Verdict::CannotTell)
            return files;
    }
    if (a.digest.known() && b.digest.known())
    {
        const Verdict digests = a.digest.against(b.digest);
        if (digests != Verdict::CannotTell)
            return digests;
    }
    if (!b.serverChecksum.empty())
    {
        const Verdict told = againstServer(a, b.serverChecksum);
        if (told != Verdict::CannotTell)
            return told;
    }
    if (!a.serverChecksum.empty())
    {
        const Verdict told = againstServer(b, a.serverChecksum);
        if (told != Verdict::CannotTell)
            return told;
    }
    // One side known by a digest, the other by a file.
    if (a.digest.known() != b.digest.known() && hasBytes(a) && hasBytes(b))
    {
        // Just one side has a digest here; the other's file is hashed with MD5 only if that digest
        // carries one.
        const bool withMd5 = !(a.digest.known() ? a.digest : b.digest).md5.empty();
        return digestOf(a, withMd5).against(digestOf(b, withMd5));
    }
    return Verdict::CannotTell;
}

Verdict VersionMatch::sameFiles(const std::string& first, const std::string& second)
{
    bool readable = false;
    const bool same = LocalFileState::sameContent(first, second, &readable);
    // Tested before same, which says nothing about the contents when a file could not be read.
    if (!readable)
        return Verdict::CannotTell;
    return same ? Verdict::Same : Verdict::Differs;
}

} // namespace Sync
} // namespace Varmel

#pragma once
// Read-only access to the members of one ZIP archive on disk. The archive's
// directory is read once when it is loaded and the file stays open between
// reads; one lock serialises loading, listing and reading because every read
// repositions the shared archive stream.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>
#include <boost/shared_ptr.hpp>
#include <Poco/FileStream.h>
#include <Poco/Mutex.h>
#include <Poco/Zip/ZipArchive.h>

namespace Quellstor {

class VirtualFS
{
public:
    // A member is inflated into memory, so one that would grow beyond this is
    // refused rather than allowed to exhaust memory; real catalogues are a
    // small fraction of it.
    static constexpr std::size_t DEFAULT_INFLATE_LIMIT = 64u * 1024u * 1024u;

    VirtualFS();
    ~VirtualFS();
    VirtualFS(const VirtualFS&) = delete;
    VirtualFS& operator=(const VirtualFS&) = delete;

    // The loaded archive's path; empty when none is loaded.
    const std::string& getArchive() const { return m_archivePath; }

    // Loads the archive at path (nothing happens when it is the one loaded).
    // The previous archive is dropped first, so a failure leaves none loaded.
    // Throws std::runtime_error("VFS Load Failed") for a missing or unreadable
    // file and the ZIP reader's exception for a file that is no archive. An
    // archive with ZIP64 records, or with an entry that declares more bytes
    // than the inflate limit, is refused with Poco::Zip::ZipException before
    // the reader sees it.
    void setArchive(const std::string& path);

    // Appends the names that match the wildcard pattern (empty = every
    // member); appends nothing when no archive is loaded.
    void getArchiveMembers(std::vector<std::string>& members, const std::string& pattern);

    // Appends the member's bytes (as stored, after the archive's own
    // decompression) to out and sets size to the length of out's content.
    // Throws "VFS Not Loaded", "VFS File Not Found", "VFS File Too Large", or
    // Poco's assertion exception when the length read differs from the
    // length the archive records.
    void readFile(const std::string& member, std::ostringstream& out, unsigned int& size);
    // As readFile, with the member's bytes un-gzipped as well.
    void readFileGZ(const std::string& member, std::ostringstream& out, unsigned int& size);

    // Bytes one read may produce before it fails with "VFS File Too Large".
    void setInflateLimit(std::size_t limit);
    std::size_t getInflateLimit() const;

private:
    void dropArchive();
    Poco::Zip::ZipArchive::FileHeaders::const_iterator findMember(const char* operation,
                                                                  const std::string& member) const;
    // Copies the stream into out in 8192-byte steps, failing once more than
    // the limit has been produced.
    void copyCapped(std::istream& in, std::ostringstream& out, const std::string& member) const;

    std::string m_archivePath;
    boost::shared_ptr<Poco::Zip::ZipArchive> m_archive;
    boost::shared_ptr<Poco::FileInputStream> m_archiveStream;
    mutable Poco::Mutex m_lock;
    std::size_t m_inflateLimit = DEFAULT_INFLATE_LIMIT;
};

} // namespace Quellstor

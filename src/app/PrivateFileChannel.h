#pragma once
// A rotating log file that stays readable by its owner only: the file is made
// with mode 0600 before the first line, and the fresh file that a rotation
// starts gets the same mode (the log names servers, folders and files). A
// link at the log's name is never followed: open then throws.
//
// Archives are purged by age and by count together. The framework's channel
// keeps only the purge rule set last, so a count set after an age would
// keep week-old archives for ever; this channel applies the count itself
// after each rotation and leaves the age to the framework.
//
// Writing a line never throws, whatever the disk does: a line that cannot be
// written (a full disk) is dropped and counted, and the first line written
// once there is room again is preceded by one that says how many were lost.
// The file is then opened afresh, so a stream that failed is never asked
// for its size (it answers -1, which the framework's size check reads as a
// huge file and rotates into one empty file after another). Rotation is by
// size only, and this channel does it itself for that reason.
#include <atomic>
#include <mutex>
#include <string>
#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/Formatter.h>

namespace Varmel {
namespace Sync {

class PrivateFileChannel : public Poco::FileChannel
{
public:
    PrivateFileChannel() = default;

    void open() override;
    void close() override;
    void log(const Poco::Message& message) override;
    // "rotation" takes a size only: "<n>", "<n> K" or "<n> M" bytes, or
    // "never"; any other value throws Poco::InvalidArgumentException.
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

    // Puts the channel's own lines (the count of lost lines) in the form of
    // the others; without one they are written as bare text.
    void setFormatter(Poco::Formatter* formatter);

protected:
    ~PrivateFileChannel() override = default;

private:
    // Writes one line; false when it could not be, with the file closed.
    bool write(const Poco::Message& message);
    void rotate();
    void purgeByCount();
    // The line that says how many lines were lost, in the others' form.
    Poco::Message lostLinesNotice();

    std::atomic<bool> m_open{false};
    std::string m_purgeCountText;
    // Archives kept at most; 0 keeps all.
    int m_purgeCount = 0;
    std::string m_rotationText;
    // Size in bytes at which the file is rotated; 0 never.
    Poco::UInt64 m_rotateAt = 0;
    Poco::AutoPtr<Poco::Formatter> m_formatter;
    // Serialises the lines, the rotation and the count below.
    std::mutex m_writing;
    // Lines lost since the last one written.
    unsigned long m_lost = 0;
};

// Creates the file with mode 0600 when it is missing and narrows an existing
// one to 0600, never through a link; false when the name holds no file of
// its own (a link, a folder) or the file cannot be made.
bool makePrivate(const std::string& path);

} // namespace Sync
} // namespace Varmel

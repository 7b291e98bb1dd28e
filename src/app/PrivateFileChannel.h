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
#include <atomic>
#include <string>
#include <Poco/FileChannel.h>

namespace Varmel {
namespace Sync {

class PrivateFileChannel : public Poco::FileChannel
{
public:
    PrivateFileChannel() = default;

    void open() override;
    void close() override;
    void log(const Poco::Message& message) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

protected:
    ~PrivateFileChannel() override = default;

private:
    void purgeByCount();

    std::atomic<Poco::UInt64> m_lastSize{0};
    std::atomic<bool> m_open{false};
    std::string m_purgeCountText;
    // Archives kept at most; 0 keeps all.
    int m_purgeCount = 0;
};

// Creates the file with mode 0600 when it is missing and narrows an existing
// one to 0600, never through a link; false when the name holds no file of
// its own (a link, a folder) or the file cannot be made.
bool makePrivate(const std::string& path);

} // namespace Sync
} // namespace Varmel

#pragma once
// A rotating log file that stays readable by its owner only: the file is made
// with mode 0600 before the first line, and the fresh file that a rotation
// starts gets the same mode (the log names servers, folders and files).
#include <atomic>
#include <Poco/FileChannel.h>

namespace Varmel {
namespace Sync {

class PrivateFileChannel : public Poco::FileChannel
{
public:
    PrivateFileChannel() = default;

    void open() override;
    void log(const Poco::Message& message) override;

protected:
    ~PrivateFileChannel() override = default;

private:
    std::atomic<Poco::UInt64> m_lastSize{0};
};

// Creates the file with mode 0600 when it is missing and narrows an existing
// one to 0600. Failures are ignored: the log is a help, not a duty.
void makePrivate(const std::string& path);

} // namespace Sync
} // namespace Varmel

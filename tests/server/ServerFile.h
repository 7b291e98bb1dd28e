#pragma once
#include <string>

namespace FerryTest {

// A file descriptor owned for one transfer: contents move between the socket
// and the disk in large blocks, never whole in memory.
class ServerFile
{
public:
    enum class Mode { Read, Truncate, Append };

    ServerFile() = default;
    ~ServerFile();
    ServerFile(const ServerFile&) = delete;
    ServerFile& operator=(const ServerFile&) = delete;

    bool open(const std::string& path, Mode mode);
    bool isOpen() const { return m_fd >= 0; }
    long long size() const;
    // Reads up to n bytes at offset; -1 on an error.
    long read(char* buffer, std::size_t n, long long offset) const;
    bool writeAll(const char* data, std::size_t n);
    bool close();

    static const std::size_t BLOCK = 256 * 1024;

private:
    int m_fd = -1;
};

} // namespace FerryTest

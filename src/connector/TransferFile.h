#pragma once
// A local file as the transfers move it: unbuffered reads and writes of
// whole blocks (the transfers bring their own large buffer), 64-bit
// positions, and open failures raised as the file exceptions of Poco.
#include <string>

struct stat;

namespace Quellstor {

class TransferFile
{
public:
    enum class Mode
    {
        Read,
        Truncate,   // write from the start; created or emptied
        Keep        // write at a position; created when missing, nothing cut off
    };

    TransferFile(const std::string& path, Mode mode);
    ~TransferFile();
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    // False when the position cannot be reached.
    bool seek(long offset);
    // Up to n bytes; 0 at the end, -1 on an error.
    long read(char* buffer, long n);
    // All n bytes or false.
    bool write(const char* buffer, long n);
    // False when the data could not be stored.
    bool close();
    // The status of the open file (fstat); false when not known.
    bool status(struct stat& st) const;

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace Quellstor

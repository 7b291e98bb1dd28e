#pragma once
#include <string>
#include <vector>

namespace FerryTest {

class Exchange;
class ServerFile;

// Reads a multipart/form-data body as it streams in: finds the file part,
// takes its file name from the part header and copies its data to a file,
// looking for the closing boundary in a sliding window.
class MultipartUpload
{
public:
    MultipartUpload(Exchange& exchange, const std::string& boundary);

    // The boundary parameter of a multipart Content-Type, or empty.
    static std::string boundaryOf(const std::string& contentType);

    // Advances to the first part that carries a file name; false when the body
    // holds none or is malformed.
    bool nextFilePart(std::string& fileName);
    // Copies the current part's data to out; false when the body ends before
    // the part's boundary or the file cannot be written.
    bool copyData(ServerFile& out, long long& bytes);

private:
    bool fill();
    bool skipPast(const std::string& marker);
    static std::string fileNameOf(const std::string& headers);

    Exchange& m_exchange;
    std::string m_delimiter;    // "--" + boundary
    std::string m_pending;      // bytes read and not yet consumed
    std::vector<char> m_buffer;
    bool m_ended = false;
};

} // namespace FerryTest

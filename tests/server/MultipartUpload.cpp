/*
 * Reads a multipart body as a stream, so a large upload never has to fit in memory. fill appends
 * blocks from the exchange to m_pending, and the other steps search that buffer and erase what
 * they have used. A caller first gets the boundary from boundaryOf, then calls nextFilePart to
 * move to the start of a file's data, then copyData to write it out up to the next boundary.
 */
#include "server/MultipartUpload.h"
#include "server/Exchange.h"
#include "server/FormFields.h"
#include "server/ServerFile.h"
#include <Poco/String.h>

namespace FerryTest {

MultipartUpload::MultipartUpload(Exchange& exchange, const std::string& boundary)
    : m_exchange(exchange), m_delimiter("--" + boundary), m_buffer(ServerFile::BLOCK)
{
}

std::string MultipartUpload::boundaryOf(const std::string& contentType)
{
    // Type and parameter names are matched in lower case, but the value is cut from the original
    // text because boundaries are case-sensitive.
    std::string lower = Poco::toLower(contentType);
    if (lower.compare(0, 19, "multipart/form-data") != 0) return std::string();
    std::size_t at = lower.find("boundary=");
    if (at == std::string::npos) return std::string();
    std::string value = contentType.substr(at + 9);
    if (!value.empty() && value[0] == '"')
    {
        std::size_t close = value.find('"', 1);
        return close == std::string::npos ? std::string() : value.substr(1, close - 1);
    }
    std::size_t end = value.find_first_of("; \t");
    return value.substr(0, end);
}

bool MultipartUpload::fill()
{
    // Once the body has ended, it is not read again.
    if (m_ended) return false;
    std::size_t got = m_exchange.readBody(m_buffer.data(), m_buffer.size());
    if (got == 0)
    {
        m_ended = true;
        return false;
    }
    m_pending.append(m_buffer.data(), got);
    return true;
}

bool MultipartUpload::skipPast(const std::string& marker)
{
    for (;;)
    {
        std::size_t at = m_pending.find(marker);
        if (at != std::string::npos)
        {
            m_pending.erase(0, at + marker.size());
            return true;
        }
        // Keeps the last marker.size() - 1 bytes, since a marker may be split between two blocks;
        // anything before them cannot begin a match.
        if (m_pending.size() >= marker.size()) m_pending.erase(0, m_pending.size() - marker.size() + 1);
        if (!fill()) return false;
    }
}

std::string MultipartUpload::fileNameOf(const std::string& headers)
{
    std::string lower = Poco::toLower(headers);
    // The extended form wins over a plain filename when both are present. Its charset and language
    // before the two quotes are dropped and the rest is decoded.
    std::size_t extended = lower.find("filename*=");
    if (extended != std::string::npos)
    {
        std::string value = headers.substr(extended + 10);
        value = value.substr(0, value.find_first_of(";\r\n"));
        std::size_t quote = value.find("''");
        if (quote != std::string::npos) value = value.substr(quote + 2);
        return FormFields::decode(value);
    }
    std::size_t at = lower.find("filename=\"");
    if (at == std::string::npos) return std::string();
    std::string name;
    for (std::size_t i = at + 10; i < headers.size(); ++i)
    {
        char c = headers[i];
        if (c == '"') return name;
        // A backslash makes the next character literal, so an escaped quote doesn't end the name.
        if (c == '\\' && i + 1 < headers.size()) c = headers[++i];
        name += c;
    }
    return std::string();
}

bool MultipartUpload::nextFilePart(std::string& fileName)
{
    if (!skipPast(m_delimiter)) return false;
    for (;;)
    {
        // Two bytes are needed to tell the closing "--" from the line break before a part's
        // headers.
        while (m_pending.size() < 2 && fill())
        {
        }
        if (m_pending.compare(0, 2, "--") == 0) return false;    // closing delimiter
        std::size_t headEnd;
        while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (m_pending.size() > 65536 || !fill()) return false;
        std::string headers = m_pending.substr(0, headEnd);
        m_pending.erase(0, headEnd + 4);
        if (Poco::toLower(headers).find("filename") != std::string::npos)
        {
            fileName = fileNameOf(headers);
            return true;
        }
        // Not a file: its data is skipped up to the next boundary, and the loop looks at the part
        // after it.
        if (!skipPast("\r\n" + m_delimiter)) return false;
    }
}

bool MultipartUpload::copyData(ServerFile& out, long long& bytes)
{
    const std::string marker = "\r\n" + m_delimiter;
    bytes = 0;
    for (;;)
    {
        std::size_t at = m_pending.find(marker);
        if (at != std::string::npos)
        {
            if (!out.writeAll(m_pending.data(), at)) return false;
            bytes += static_cast<long long>(at);
            m_pending.erase(0, at + marker.size());
            return true;
        }
        // Keep a tail that may hold the start of the boundary.
        std::size_t safe = m_pending.size() >= marker.size() ? m_pending.size() - marker.size() + 1 : 0;
        // With a 10-byte marker and 100 pending bytes, 91 are written and 9 stay for the next
        // search.
        if (safe > 0)
        {
            if (!out.writeAll(m_pending.data(), safe)) return false;
            bytes += static_cast<long long>(safe);
            m_pending.erase(0, safe);
        }
        // The body ended before the boundary, so the part is incomplete; what was written stays in
        // out, and bytes tells how much.
        if (!fill()) return false;
    }
}

} // namespace FerryTest

/*
 * Stores recorded requests behind one mutex and hands out copies, so a test can read them while
 * server threads go on adding. The body limit is only held here; add stores a request as it is
 * given, without trimming.
 */
#include "server/RequestRecorder.h"
#include <Poco/String.h>

namespace FerryTest {

std::string RecordedRequest::header(const std::string& name) const
{
    // An absent header and an empty one both give empty text; hasHeader tells them apart.
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0) return h.second;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    for (const auto& h : headers)
        if (Poco::icompare(h.first, name) == 0) return true;
    return false;
}

void RequestRecorder::add(RecordedRequest request)
{
    // The time is set here, over any value the caller left in at.
    request.at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestRecorder::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> RequestRecorder::forPath(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_requests)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t RequestRecorder::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void RequestRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The body limit stays as it was.
    m_requests.clear();
}

void RequestRecorder::setBodyLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bodyLimit = bytes;
}

std::size_t RequestRecorder::bodyLimit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bodyLimit;
}

} // namespace FerryTest

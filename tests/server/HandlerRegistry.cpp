/*
 * Maps request paths to handlers through two tables under one mutex, one for exact paths and one
 * for prefixes. A lookup copies the route out, so the caller can run the handler without holding
 * the lock, even if the route is removed meanwhile.
 */
#include "server/HandlerRegistry.h"

namespace FerryTest {

void HandlerRegistry::add(const std::string& path, Handler handler, bool needsSession)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding a path again replaces its route.
    m_exact[path] = Route{std::move(handler), needsSession};
}

void HandlerRegistry::addPrefix(const std::string& prefix, Handler handler, bool needsSession)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefixes[prefix] = Route{std::move(handler), needsSession};
}

void HandlerRegistry::remove(const std::string& pathOrPrefix)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exact.erase(pathOrPrefix);
    m_prefixes.erase(pathOrPrefix);
}

bool HandlerRegistry::find(const std::string& path, Route& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto exact = m_exact.find(path);
    if (exact != m_exact.end())
    {
        out = exact->second;
        return true;
    }
    std::size_t best = 0;
    bool found = false;
    for (const auto& entry : m_prefixes)
    {
        // With prefixes "/a/" and "/a/b/", the path "/a/b/c" takes the second, 5 characters
        // against 3. Starting best at 0 lets an empty prefix serve as a catch-all.
        if (path.compare(0, entry.first.size(), entry.first) == 0 && entry.first.size() >= best)
        {
            out = entry.second;
            best = entry.first.size();
            found = true;
        }
    }
    return found;
}

} // namespace FerryTest

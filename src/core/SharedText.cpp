#include "core/SharedText.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace Varmel {
namespace Data {

struct SharedText::Entry
{
    explicit Entry(std::string_view value) : text(value) {}

    std::atomic<std::size_t> holders{1};
    const std::string text;
};

struct SharedText::Pool
{
    std::mutex mutex;
    // Keyed by a view of the entry's own text, which never moves.
    std::unordered_map<std::string_view, Entry*> entries;
};

// Never destroyed: records held by static objects may drop their texts after
// the end of main.
SharedText::Pool& SharedText::pool()
{
    static Pool* const instance = new Pool;
    return *instance;
}

namespace {

const std::string& emptyText()
{
    static const std::string* const instance = new std::string;
    return *instance;
}

} // namespace

SharedText::SharedText(std::string_view text)
{
    if (text.empty())
        return;
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto found = p.entries.find(text);
    if (found != p.entries.end())
    {
        // Under the lock no holder can drop the last count of a pooled entry.
        found->second->holders.fetch_add(1, std::memory_order_relaxed);
        m_entry = found->second;
        return;
    }
    Entry* entry = new Entry(text);
    try
    {
        p.entries.emplace(std::string_view(entry->text), entry);
    }
    catch (...)
    {
        delete entry;
        throw;
    }
    m_entry = entry;
}

SharedText::SharedText(const SharedText& other) noexcept : m_entry(other.m_entry)
{
    if (m_entry)
        m_entry->holders.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(const SharedText& other) noexcept
{
    if (other.m_entry)
        other.m_entry->holders.fetch_add(1, std::memory_order_relaxed);
    Entry* previous = m_entry;
    m_entry = other.m_entry;
    release(previous);
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept
{
    if (this != &other)
    {
        Entry* previous = m_entry;
        m_entry = other.m_entry;
        other.m_entry = nullptr;
        release(previous);
    }
    return *this;
}

SharedText::~SharedText()
{
    release(m_entry);
}

const std::string& SharedText::str() const noexcept
{
    return m_entry ? m_entry->text : emptyText();
}

void SharedText::release(Entry* entry) noexcept
{
    if (!entry)
        return;
    // A count above one drops without the lock. The last one drops under the
    // lock, where the pool cannot hand the entry out again in between.
    std::size_t holders = entry->holders.load(std::memory_order_relaxed);
    while (holders > 1)
    {
        if (entry->holders.compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel))
            return;
    }
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (entry->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    p.entries.erase(std::string_view(entry->text));
    delete entry;
}

std::size_t SharedText::poolSize()
{
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.entries.size();
}

} // namespace Data
} // namespace Varmel

#pragma once
// Records every user-interface event posted while it is in scope (from any
// thread) and drops the events again when it goes.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>
#include "worker/UiEvent.h"

namespace FerryTest {

class UiEventRecorder : public Varmel::Sync::ScanEventSink
{
public:
    struct Event
    {
        int code;
        std::string message;
        int level;
        bool flag;
    };

    UiEventRecorder() { Varmel::Sync::setUiEventSink(this); }
    ~UiEventRecorder() override { Varmel::Sync::setUiEventSink(nullptr); }
    UiEventRecorder(const UiEventRecorder&) = delete;
    UiEventRecorder& operator=(const UiEventRecorder&) = delete;

    void uiPostEvent(int code, const std::string& message, int level, bool flag) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(Event{code, message, level, flag});
    }

    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // The messages of the events with this code, in posting order.
    std::vector<std::string> texts(int code) const
    {
        std::vector<std::string> out;
        for (const Event& event : events())
            if (event.code == code) out.push_back(event.message);
        return out;
    }
    int count(int code) const { return static_cast<int>(texts(code).size()); }
    bool contains(int code, const std::string& message) const
    {
        std::vector<std::string> all = texts(code);
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace FerryTest

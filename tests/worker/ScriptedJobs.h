#pragma once
// A job starter for pool tests: each job runs on the default thread pool,
// named by its remote path, and waits until the test releases it; then it
// succeeds, reports failure or throws, as scripted for that name.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <Poco/ActiveMethod.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include "worker/SimulCallbackBase.h"

namespace FerryTest {

class ScriptedJobs : public Varmel::Sync::SimulCallbackBase
{
public:
    enum Outcome { SUCCEED, FAIL, THROW };

    ScriptedJobs() : m_method(this, &ScriptedJobs::run) {}

    Poco::ActiveResult<Varmel::Sync::ActiveThreadContext> startJob(
        const Varmel::Sync::ActiveThreadContext& job) override
    {
        if (m_refuseStart) throw Poco::NoThreadAvailableException("scripted");
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started.push_back(job.remotePath);
            gateLocked(job.remotePath);
        }
        return m_method(job);
    }

    // A job with this name ends this way once released (default: succeeds).
    void script(const std::string& name, Outcome outcome)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes[name] = outcome;
    }
    // Lets the job of this name (started or not yet) run to its end.
    void release(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gateLocked(name).set();
    }
    std::vector<std::string> started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    int ended() const { return m_ended; }
    void refuseStart(bool refuse) { m_refuseStart = refuse; }

private:
    Varmel::Sync::ActiveThreadContext run(const Varmel::Sync::ActiveThreadContext& job)
    {
        Poco::Event* gate;
        Outcome outcome = SUCCEED;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            gate = &gateLocked(job.remotePath);
            auto it = m_outcomes.find(job.remotePath);
            if (it != m_outcomes.end()) outcome = it->second;
        }
        gate->wait();
        Varmel::Sync::ActiveThreadContext out(job);
        out.success = outcome == SUCCEED;
        out.result = outcome == SUCCEED ? "" : "Failed: scripted";
        ++m_ended;
        if (outcome == THROW) throw Poco::IOException("scripted failure");
        return out;
    }

    Poco::Event& gateLocked(const std::string& name)
    {
        std::unique_ptr<Poco::Event>& gate = m_gates[name];
        if (!gate) gate.reset(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
        return *gate;
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Poco::Event>> m_gates;
    std::map<std::string, Outcome> m_outcomes;
    std::vector<std::string> m_started;
    std::atomic<int> m_ended{0};
    std::atomic<bool> m_refuseStart{false};
    Poco::ActiveMethod<Varmel::Sync::ActiveThreadContext, Varmel::Sync::ActiveThreadContext, ScriptedJobs> m_method;
};

} // namespace FerryTest

#pragma once
// Offline jobs for manager tests. Each job runs on the default thread pool,
// named by its local folder, and holds until the test releases that folder
// or the manager kills it; then it finishes, throws or ends unfinished, as
// scripted for that folder's next run. The registry records which jobs were
// built (with their notify flag), the order of their starts and how many ran
// at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <Poco/Event.h>
#include <Poco/Exception.h>

#include "core/PooledActivity.h"
#include "offline/OfflineJobHandle.h"

namespace FerryTest {

// Polls the condition for up to 10 s (or the given limit); true once it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ScriptedOfflineJobs
{
public:
    enum Ending
    {
        Finish,        // the run ends and sets its finished flag
        Throw,         // the run throws out of its body; the flag stays clear
        EndUnfinished  // the run returns without setting the flag
    };

    Varmel::Sync::OfflineJobFactory factory()
    {
        return [this](const RecordList&, const Varmel::Sync::FOOfflineJobData& job,
                      const boost::shared_ptr<Varmel::Sync::FOOfflineDB>&,
                      bool notify) -> Varmel::Sync::OfflineJobHandlePtr {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_built.emplace_back(job.localLinkPath, notify);
            }
            return std::make_shared<Job>(*this, job.localLinkPath);
        };
    }

    // The endings of the folder's next runs, in order (Finish once they are used up).
    void script(const std::string& folder, std::initializer_list<Ending> endings)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endings[folder].assign(endings.begin(), endings.end());
    }
    void refuseStart(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.insert(folder);
    }
    void throwOnKill(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throwOnKill.insert(folder);
    }
    // Lets every run of the folder, started or not, go to its end.
    void release(const std::string& folder) { gate(folder).set(); }

    std::vector<std::pair<std::string, bool>> built()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_built;
    }
    std::vector<std::string> builtFolders()
    {
        std::vector<std::string> folders;
        for (const auto& entry : built())
            folders.push_back(entry.first);
        return folders;
    }
    // Folders in the order the manager started their runs (once per run).
    std::vector<std::string> started()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }
    std::vector<std::string> killed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_killed;
    }
    int ended() const { return m_ended; }
    int running() const { return m_running; }
    int mostAtOnce() const { return m_mostAtOnce; }

private:
    class Job : public Varmel::Sync::OfflineJobHandle
    {
    public:
        Job(ScriptedOfflineJobs& owner, const std::string& folder)
            : m_owner(owner), m_folder(folder), m_activity(this, &Job::run)
        {
        }
        // Like the program's job: a run still in progress is stopped and waited for.
        ~Job() override
        {
            m_activity.stop();
            m_owner.gate(m_folder).set();
            m_activity.wait();
        }

        void start(Poco::ThreadPool& pool) override
        {
            if (m_owner.refuses(m_folder))
                throw Poco::NoThreadAvailableException("scripted: no thread for " + m_folder);
            if (!m_activity.isRunning())
                m_owner.noteStart(m_folder);
            m_activity.start(pool);
        }
        bool isRunning() const override { return m_activity.isRunning(); }
        bool isFinished() const override { return m_finished; }
        void wait() override { m_activity.wait(); }
        void killJob() override
        {
            m_owner.noteKill(m_folder);
            m_activity.stop();
            m_owner.gate(m_folder).set();
            if (m_owner.throwsOnKill(m_folder))
                throw Poco::IllegalStateException("scripted: kill of " + m_folder);
        }

    private:
        void run()
        {
            m_owner.began();
            m_owner.gate(m_folder).wait();
            const Ending ending = m_activity.isStopped() ? Finish : m_owner.nextEnding(m_folder);
            if (ending == Finish)
                m_finished = true;
            m_owner.finished();
            if (ending == Throw)
                throw Poco::IOException("scripted failure of " + m_folder);
        }

        ScriptedOfflineJobs& m_owner;
        const std::string m_folder;
        std::atomic<bool> m_finished{false};
        Varmel::Sync::PooledActivity<Job> m_activity;
    };

    Poco::Event& gate(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<Poco::Event>& gate = m_gates[folder];
        if (!gate)
            gate.reset(new Poco::Event(Poco::Event::EVENT_MANUALRESET));
        return *gate;
    }
    bool refuses(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused.count(folder) > 0;
    }
    bool throwsOnKill(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_throwOnKill.count(folder) > 0;
    }
    void noteKill(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_killed.push_back(folder);
    }
    void noteStart(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started.push_back(folder);
    }
    void began()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mostAtOnce = std::max(m_mostAtOnce.load(), ++m_running);
    }
    void finished()
    {
        --m_running;
        ++m_ended;
    }
    Ending nextEnding(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<Ending>& endings = m_endings[folder];
        if (endings.empty())
            return Finish;
        const Ending ending = endings.front();
        endings.pop_front();
        return ending;
    }

    std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<Poco::Event>> m_gates;
    std::map<std::string, std::deque<Ending>> m_endings;
    std::set<std::string> m_refused;
    std::set<std::string> m_throwOnKill;
    std::vector<std::pair<std::string, bool>> m_built;
    std::vector<std::string> m_started;
    std::vector<std::string> m_killed;
    std::atomic<int> m_running{0};
    std::atomic<int> m_mostAtOnce{0};
    std::atomic<int> m_ended{0};
};

} // namespace FerryTest

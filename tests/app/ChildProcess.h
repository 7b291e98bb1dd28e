#pragma once
// A program run as a child process: its standard output read line by line on
// a thread of its own, waits with time-outs, and signals by process id. The
// destructor kills a child that is still running and reaps it.
#include <sys/types.h>
#include <sys/wait.h>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

namespace FerryTest {

class ChildProcess
{
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
                 const std::map<std::string, std::string>& env)
    {
        Poco::Process::Env environment(env.begin(), env.end());
        m_handle.reset(new Poco::ProcessHandle(
            Poco::Process::launch(program, args, directory, nullptr, &m_out, &m_out, environment)));
        m_reader = std::thread([this] {
            Poco::PipeInputStream in(m_out);
            for (std::string line; std::getline(in, line);)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
                m_changed.notify_all();
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_eof = true;
            m_changed.notify_all();
        });
    }

    ~ChildProcess()
    {
        if (running())
        {
            signal(SIGKILL);
            exitCode(std::chrono::seconds(30));
        }
        // The child's end closed with it, so the reader has seen the end.
        if (m_reader.joinable())
            m_reader.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_handle->id(); }
    void signal(int number) { ::kill(pid(), number); }

    bool running()
    {
        if (m_exited)
            return false;
        int status = 0;
        const pid_t done = ::waitpid(pid(), &status, WNOHANG);
        if (done == pid())
            record(status);
        return !m_exited;
    }
    // The exit code (128 + signal for a signalled end); -1 when the child
    // did not end in time.
    int exitCode(std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_code;
    }

    // True once a line equal to `text` has been written.
    bool waitForLine(const std::string& text, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const std::string& line : m_lines)
                if (line == text)
                    return true;
            return m_eof;
        }) && contains(text);
    }
    // The first line that begins with `prefix`, once written; empty when the
    // output ended or the time-out passed first.
    std::string waitForLineStartingWith(const std::string& prefix, std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, timeout, [&] {
            for (const std::string& line : m_lines)
                if (line.compare(0, prefix.size(), prefix) == 0)
                {
                    found = line;
                    return true;
                }
            return m_eof;
        });
        return found;
    }
    // The lines written so far, without waiting.
    std::vector<std::string> linesSoFar()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Every line once the output has ended (after the exit).
    std::vector<std::string> lines(std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_eof; });
        return m_lines;
    }

private:
    bool contains(const std::string& text) const
    {
        for (const std::string& line : m_lines)
            if (line == text)
                return true;
        return false;
    }
    void record(int status)
    {
        m_exited = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    Poco::Pipe m_out;
    std::unique_ptr<Poco::ProcessHandle> m_handle;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_eof = false;
    bool m_exited = false;
    int m_code = -1;
};

} // namespace FerryTest

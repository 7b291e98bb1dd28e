#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

namespace FerryTest {

// Sets an environment variable for one scope, then restores it.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// Switches the process's local time zone for one scope.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* tz) : m_env("TZ", tz) { ::tzset(); }

private:
    // Members go in reverse order: TZ is restored first, then re-read.
    struct Reload
    {
        ~Reload() { ::tzset(); }
    } m_reload;
    ScopedEnv m_env;
};

} // namespace FerryTest

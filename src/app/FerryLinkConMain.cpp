// The console program "ferrylink". It takes no arguments besides "--help" and
// "--version", which answer without touching a folder; SIGINT, SIGTERM or
// SIGHUP (the terminal closing) cuts the server requests under way, stops
// the workers, closes the databases and ends it with exit code 0 within
// seconds, also in the middle of the start.
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/ConsoleProgram.h"

namespace {

// Written by the handler on whichever thread takes the signal and read by
// the console's watcher thread: only a lock-free atomic may be shared so.
static_assert(ATOMIC_BOOL_LOCK_FREE == 2, "the stop flag must be lock-free to be set in a signal handler");
std::atomic<bool> gStopRequested{false};

extern "C" void requestStop(int)
{
    gStopRequested.store(true);
}

void stopOn(int number)
{
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
}

// A program started with SIGHUP ignored (nohup) was asked to outlive its
// terminal: that stays so.
bool ignoredAtStart(int number)
{
    struct sigaction current = {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

int main(int argc, char** argv)
{
    const int answered =
        Varmel::Sync::answerArguments(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (answered >= 0)
        return answered;

    stopOn(SIGINT);
    stopOn(SIGTERM);
    if (!ignoredAtStart(SIGHUP))
        stopOn(SIGHUP);
    // A server that closes a connection while a request is being sent fails
    // that request; it must not end the program.
    signal(SIGPIPE, SIG_IGN);

    Varmel::Sync::ConsoleEnvironment env;
    env.out = &std::cout;
    env.stopRequested = [] { return gStopRequested.load(); };
    return Varmel::Sync::runConsole(env);
}

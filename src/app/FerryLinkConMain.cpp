// The console program "ferrylink". It takes no arguments besides "--help" and
// "--version", which answer without touching a folder; SIGINT or SIGTERM
// cuts the server requests under way, stops the workers, closes the
// databases and ends it with exit code 0 within seconds, also in the middle
// of the start.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/ConsoleProgram.h"

namespace {

volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void requestStop(int)
{
    gStopRequested = 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int answered =
        Varmel::Sync::answerArguments(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    if (answered >= 0)
        return answered;

    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A server that closes a connection while a request is being sent fails
    // that request; it must not end the program.
    signal(SIGPIPE, SIG_IGN);

    Varmel::Sync::ConsoleEnvironment env;
    env.out = &std::cout;
    env.stopRequested = [] { return gStopRequested != 0; };
    return Varmel::Sync::runConsole(env);
}

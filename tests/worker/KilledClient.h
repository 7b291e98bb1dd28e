#pragma once
// A client of the two-client tests killed as the system kills a program: it
// runs in a process of its own (sync_client_host) on its folders and
// database, and gets SIGKILL at a chosen point, with no stop and no clean-up.
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include "ManualWorkerClock.h"
#include "RequestGate.h"
#include "TwoClientFixture.h"

extern char** environ;

namespace FerryTest {

// Stops the client here, runs it in a process of its own for two rounds of
// its loop from the clock's time on, and kills that process: when the server
// has taken its killAt-th request that moves data (an upload, a download, a
// delta, a change of the tree), which is then handled without it; or
// (atRequest false) right after its killAt-th change of the sync folder.
// The client stays stopped, its database closed. Says how it went.
// pieceSize: the size of the pieces its uploads go in (0: the program's).
// FERRY_SYNC_CLIENT_HOST names another sync_client_host than the build's.
inline std::string runAndKill(TestServer& server, SyncClient& client, ManualWorkerClock& clock, bool atRequest,
                              int killAt, long long pieceSize = 0)
{
    client.stop();
    client.db()->closeDB();
    client.db().reset();
    std::vector<std::string> paths;
    std::set<std::string> known = {"/app/sync/getsyncdelta", "/upload", "/core/downloadfile"};
    for (const auto& request : server.recorder().all())
        known.insert(request.path);
    for (const std::string& path : known)
        if (path.compare(0, 7, "/admin/") != 0 && path != "/core/loginguest" &&
            path.find("folderlist") == std::string::npos && path.find("statusset") == std::string::npos)
            paths.push_back(path);

    RequestGate gate(server, paths, atRequest ? killAt : 0);
    const std::string base = client.syncRoot().substr(0, client.syncRoot().rfind('/'));
    const char* host = std::getenv("FERRY_SYNC_CLIENT_HOST");
    std::vector<std::string> args = {host ? host : SYNC_CLIENT_HOST, base,
                                     std::to_string(clock.now().epochMicroseconds()), "2",
                                     atRequest ? "0" : std::to_string(killAt)};
    if (pieceSize > 0)
        args.push_back("--piece-size=" + std::to_string(pieceSize));
    for (const auto& setting : client.settings())
        args.push_back(setting.first + "=" + setting.second);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = base + "/host.log";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "could not be started";

    int status = 0;
    bool ended = false;
    const bool held = gate.waitHeld(std::chrono::seconds(300), [&] {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return ended;
    });
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string where = atRequest ? "request " + std::to_string(killAt) + " that moves data"
                                        : std::to_string(killAt) + ". change of the sync folder";
    if (held)
        return "killed at its " + where + " (" + gate.heldPath() + ")";
    if (ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && !atRequest)
        return "killed right after its " + where;
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "its run ended before its " + where;
    if (ended)
        return "ended with status " + std::to_string(status) + " (see " + output + ")";
    return "killed after 300 s without reaching its " + where;
}

} // namespace FerryTest

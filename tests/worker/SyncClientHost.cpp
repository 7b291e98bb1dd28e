// One client of the two-client tests in a process of its own, so that a test
// can kill it at any point, as the system kills a program: no stop, no
// clean-up, the database and the sync folder left as they are at that moment.
// It starts the worker on the client's folders and settings, with a clock of
// its own set to the test's time, and runs a few rounds as the tests' loops
// do (every poll interval passes, the change monitor reports a change, the
// loop turns until it has nothing left to do). With a number n other than 0
// it kills itself right after the worker's n-th change of the sync folder
// (a file or folder made, renamed or removed), in the middle of applying
// the server's changes.
//
//   sync_client_host <client folder> <time, microseconds since 1970> <rounds> <n>
//                    [--piece-size=<bytes>] <key=value>...
//
// The client folder holds "sync" and "data" as a SyncClient's does. With
// --piece-size, files above that size go up in pieces of it (as the test's
// clients send them), not in the program's pieces of 20 MiB.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include "TwoClientFixture.h"

namespace {

// The real file system, until its n-th change.
class DyingFileSystem : public Varmel::Sync::ReplaceFileSystem
{
public:
    explicit DyingFileSystem(int dieAt) : m_dieAt(dieAt) {}

    bool rename(const std::string& from, const std::string& to, int& error) override
    {
        return changed(ReplaceFileSystem::rename(from, to, error));
    }
    bool renameExclusive(const std::string& from, const std::string& to, int& error) override
    {
        return changed(ReplaceFileSystem::renameExclusive(from, to, error));
    }
    bool link(const std::string& from, const std::string& to, int& error) override
    {
        return changed(ReplaceFileSystem::link(from, to, error));
    }
    bool remove(const std::string& path, bool folder, int& error) override
    {
        return changed(ReplaceFileSystem::remove(path, folder, error));
    }
    int createFile(const std::string& path, int flags, mode_t mode, int& error) override
    {
        const int fd = ReplaceFileSystem::createFile(path, flags, mode, error);
        changed(fd >= 0);
        return fd;
    }
    bool makeFolder(const std::string& path, int& error) override
    {
        return changed(ReplaceFileSystem::makeFolder(path, error));
    }

private:
    bool changed(bool done)
    {
        if (done && m_dieAt > 0 && ++m_changes == m_dieAt)
            ::kill(::getpid(), SIGKILL);
        return done;
    }

    const int m_dieAt;
    std::atomic<int> m_changes{0};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
    {
        std::cerr << "usage: sync_client_host <client folder> <time in microseconds> <rounds> <n> "
                     "[--piece-size=<bytes>] <key=value>...\n";
        return 2;
    }
    RecordList settings{RecordPtr(new Record)};
    long long pieceSize = 0;
    const std::string pieceFlag = "--piece-size=";
    for (int i = 5; i < argc; ++i)
    {
        const std::string pair = argv[i];
        if (pair.compare(0, pieceFlag.size(), pieceFlag) == 0)
        {
            pieceSize = std::stoll(pair.substr(pieceFlag.size()));
            continue;
        }
        const std::string::size_type equals = pair.find('=');
        if (equals == std::string::npos)
        {
            std::cerr << "not a setting: " << pair << "\n";
            return 2;
        }
        (*settings.front())[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    FerryTest::ManualWorkerClock clock;
    clock.advanceMs(static_cast<long>((std::stoll(argv[2]) - clock.now().epochMicroseconds()) / 1000));
    DyingFileSystem fileSystem(std::atoi(argv[4]));
    FerryTest::SyncClient client(argv[1], settings, clock);
    client.useFileSystem(&fileSystem);
    // The test dates the users' saves by its clock.
    client.tuneServices = [&clock, pieceSize](Varmel::Sync::WorkerServices& services) {
        services.fileClock = &clock;
        if (pieceSize > 0)
            services.uploadPieceSize = pieceSize;
    };
    client.restart();
    const int rounds = std::atoi(argv[3]);
    for (int round = 0; round < rounds; ++round)
    {
        clock.advance(20 * 120 + 1);
        client.worker().checkForFSChanges();
        client.settle();
    }
    client.stop();
    return 0;
}

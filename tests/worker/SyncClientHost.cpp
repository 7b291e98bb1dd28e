// One client of the two-client tests in a process of its own, so that a test
// can kill it at any point, as the system kills a program: no stop, no
// clean-up, the database and the sync folder left as they are at that moment.
// It starts the worker on the client's folders and settings, with a clock of
// its own set to the test's time, and runs a few rounds as the tests' loops
// do (every poll interval passes, the change monitor reports a change, the
// loop turns until it has nothing left to do).
//
//   sync_client_host <client folder> <time, microseconds since 1970> <rounds> <key=value>...
//
// The client folder holds "sync" and "data" as a SyncClient's does.
#include <cstdlib>
#include <iostream>
#include <string>
#include "TwoClientFixture.h"

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: sync_client_host <client folder> <time in microseconds> <rounds> <key=value>...\n";
        return 2;
    }
    RecordList settings{RecordPtr(new Record)};
    for (int i = 4; i < argc; ++i)
    {
        const std::string pair = argv[i];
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
    FerryTest::SyncClient client(argv[1], settings, clock);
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

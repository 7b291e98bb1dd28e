#pragma once
// Two clients of the two-client tests that send files in pieces: each
// through a bandwidth limiter of its own that only the test refills, and
// their upload passes on threads of their own, so that a test lets their
// pieces take turns at the server (ChunkTurns).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include "connector/BandwidthLimiter.h"
#include "ChunkTurns.h"
#include "TwoClientFixture.h"

namespace FerryTest {

enum class Sending
{
    // Both clients under an upload limit of 100 KB/s: pieces of one refill.
    UnderALimit,
    // No limit; pieces of a few hundred KiB stand for the 20 MiB pieces of a
    // large file.
    LargeFileInPieces
};

class ChunkSenders
{
public:
    ChunkSenders(SyncClient& a, SyncClient& b) : m_clients{&a, &b} {}
    ChunkSenders(const ChunkSenders&) = delete;
    ChunkSenders& operator=(const ChunkSenders&) = delete;

    // Each client from its next start on (both restart now) sends through a
    // limiter of its own, or, for large files, in pieces of `piece` bytes;
    // `more` tunes the services further.
    void tune(Sending sending, long piece,
              const std::function<void(Varmel::Sync::WorkerServices&)>& more = {})
    {
        for (SyncClient* client : m_clients)
        {
            m_limiters.emplace_back(new Quellstor::BandwidthLimiter);
            Quellstor::BandwidthLimiter* limiter = m_limiters.back().get();
            client->tuneServices = [limiter, sending, piece, more](Varmel::Sync::WorkerServices& services) {
                services.bandwidthLimiter = limiter;
                if (sending == Sending::LargeFileInPieces)
                    services.uploadPieceSize = piece;
                if (more)
                    more(services);
            };
            client->restart();
        }
    }
    void limit(long kb)
    {
        for (auto& limiter : m_limiters)
            limiter->setMaxBWLimitForUpload(kb);
    }
    // A refill for every client that waits for one; never says stop.
    bool refillWaiting()
    {
        for (auto& limiter : m_limiters)
            if (limiter->waitingForUpload() > 0)
                limiter->resetAvlblBW_forUpload();
        return false;
    }

    // The client's upload pass on a thread of its own.
    void send(SyncClient& client)
    {
        std::atomic<bool>& over = doneFlag(client);
        over = false;
        m_threads.emplace_back([&client, &over] {
            client.worker().doSendFiles();
            over = true;
        });
    }
    // Whether the last pass of the client sent on a thread has ended.
    bool done(SyncClient& client) { return doneFlag(client); }

    // Both upload passes to their end, every piece let through (turns, when
    // given, holds none any more).
    void finish(ChunkTurns* turns)
    {
        if (turns)
            turns->open();
        while (!m_done[0] || !m_done[1])
        {
            refillWaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        limit(-1);
    }

private:
    std::atomic<bool>& doneFlag(SyncClient& client) { return m_done[&client == m_clients[0] ? 0 : 1]; }

    SyncClient* m_clients[2];
    std::vector<std::unique_ptr<Quellstor::BandwidthLimiter>> m_limiters;
    std::vector<std::thread> m_threads;
    std::atomic<bool> m_done[2] = {{true}, {true}};
};

} // namespace FerryTest

#pragma once
// The loopback HTTP service for desktop companions (file-manager overlays and
// menu entries, pages of the server's web interface): a worker thread that
// starts an HTTP server on 127.0.0.1 and stops it again. Requests run on the
// server's threads, at most 10 at once with 20 more waiting.
//
// Every connection passes the ConnectionGate (the service's own account only,
// tested as it is accepted, so that another account's connections never take
// a request thread; a deadline for the request head) and every request the
// guard of RequestGuard before any route sees it.
#include <atomic>
#include <memory>
#include <string>
#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include "core/ThreadJoin.h"
#include "localweb/PeerOwner.h"
#include "localweb/WebServiceContext.h"

namespace Poco { namespace Net { class TCPServer; } }

namespace Varmel {
namespace Sync {

class LocalWebController;

class FSWebServerWorker : public Poco::Runnable
{
public:
    // The seams and hooks of a service; each empty member keeps the default.
    struct Options
    {
        // Opens the browser (default: the real program, one argument, no shell).
        Util::ProcessLauncher browserLauncher;
        // Clock of the overlay status cache (default: the monotonic clock).
        StatusCache::Clock clock;
        // The web-edit request's handler (default: not found).
        WebEditHandlerMaker webEdit;
        // The server origin web edit may come from (default: the origin of
        // the controller's server URL).
        std::function<std::string()> serverOrigin;
        // Who holds the client's socket (default: the kernel's socket tables).
        PeerOwner::Lookup socketOwner;
        // Milliseconds a request head may take to arrive (0: the default).
        long headDeadlineMs = 0;
    };

    // controller must not be null and must outlive the service.
    FSWebServerWorker(const std::string& firstPath, const std::string& webEditPath, LocalWebController* controller);
    FSWebServerWorker(const std::string& firstPath, const std::string& webEditPath, LocalWebController* controller,
                      const Options& options);
    // Stops and joins first (shutdown may already have run).
    ~FSWebServerWorker() override;
    FSWebServerWorker(const FSWebServerWorker&) = delete;
    FSWebServerWorker& operator=(const FSWebServerWorker&) = delete;

    // Starts the thread and waits until the server listens or has failed to;
    // true only when it listens.
    bool startup();
    // Stops the server and joins the thread; may be called any number of times.
    bool shutdown();
    // True while the thread sits in its wait loop.
    bool isIdle();
    void run() override;

    // The listening port ("ipcport" 0 lets the system choose); 0 when not listening.
    unsigned short port() const { return m_listening ? m_context->port.load() : 0; }
    StatusCache& statusCache() { return m_context->statusCache; }

    // The port of an "ipcport" text: empty means 34320; otherwise its leading
    // decimal number (none: 0) modulo 65536.
    static unsigned short portOf(const std::string& text);

private:
    bool listen();

    Poco::Thread m_thread;
    ThreadJoin m_threadJoin{m_thread};
    Poco::Event m_ready;
    Poco::NotificationQueue m_queue;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    Poco::FastMutex m_lifecycle;
    std::string m_firstPath;
    std::string m_webEditPath;
    LocalWebController* m_controller;
    WebServiceContextPtr m_context;
    PeerOwner::Lookup m_socketOwner;
    long m_headDeadlineMs;
};

// Registration with a desktop's IPC broker; this platform has none, so it
// does nothing.
void RegisterIPC(const std::string& name, const std::string& path, const std::string& port, std::string& result);

} // namespace Sync
} // namespace Varmel

/*
 * Runs the HTTP server of the loopback service from a worker thread of its own. startup launches
 * that thread and blocks until run has tried to open the socket, so its answer tells whether the
 * server listens. run then waits on a notification queue until shutdown sets the stop flag and
 * posts a notification, stops the server and lets running requests drain. The server object is
 * created, stopped and destroyed on the worker thread; other threads see its state through
 * atomics. The context built in the constructor is handed to the request handler factory.
 */
#include "localweb/FSWebServerWorker.h"
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <unistd.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Notification.h>
#include "localweb/ConnectionGate.h"
#include "localweb/LocalWebController.h"
#include "localweb/LoopbackConnectionFactory.h"
#include "localweb/RequestHandlerFactory.h"
#include "scan/FSUtil.h"

namespace Varmel {
namespace Sync {

namespace {

Poco::Logger& syncLog()
{
    return Poco::Logger::get("Sync");
}

// Requests still running when the server stops may take this long to end
// before the service goes on without them.
const long CONNECTION_DRAIN_MS = 10000;

} // namespace

FSWebServerWorker::FSWebServerWorker(const std::string& firstPath, const std::string& webEditPath,
                                     LocalWebController* controller)
    : FSWebServerWorker(firstPath, webEditPath, controller, Options())
{
}

// A negative head deadline counts like 0 and gives the gate's default.
FSWebServerWorker::FSWebServerWorker(const std::string& firstPath, const std::string& webEditPath,
                                     LocalWebController* controller, const Options& options)
    : m_thread("Sync"), m_ready(Poco::Event::EVENT_AUTORESET), m_firstPath(firstPath), m_webEditPath(webEditPath),
      m_controller(controller), m_socketOwner(options.socketOwner),
      m_headDeadlineMs(options.headDeadlineMs > 0 ? options.headDeadlineMs : ConnectionGate::DEFAULT_HEAD_DEADLINE_MS)
{
    if (!controller)
        throw Poco::InvalidArgumentException("FSWebServerWorker needs a controller");
    m_context = std::make_shared<WebServiceContext>(controller, webEditPath, options.clock);
    // The hooks are filled in here, before startup can create a request thread that reads them.
    m_context->launcher = options.browserLauncher;
    m_context->serverOrigin = options.serverOrigin;
    m_context->webEdit = options.webEdit;
}

FSWebServerWorker::~FSWebServerWorker()
{
    // An exception leaving a destructor would end the process, so one from the shutdown is
    // swallowed.
    try
    {
        shutdown();
    }
    catch (...)
    {
    }
}

unsigned short FSWebServerWorker::portOf(const std::string& text)
{
    if (text.empty())
        return 34320;
    // The remainder is taken at each digit, which gives the same result as taking it once at the
    // end but cannot overflow on a long text. "70000" becomes 7, 70, 700, 7000 and then 70000 %
    // 65536 = 4464; "80a" gives 80, and " 80" gives 0 because the blank ends the number.
    unsigned long port = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            break;
        port = (port * 10 + static_cast<unsigned long>(c - '0')) % 65536;
    }
    return static_cast<unsigned short>(port);
}

bool FSWebServerWorker::startup()
{
    // Held through the wait and the join, so starts and stops cannot overlap. run must not take
    // this mutex, or both would block for good.
    Poco::FastMutex::ScopedLock lock(m_lifecycle);
    syncLog().debug("Starting FSWebServerWorker Thread");
    if (m_listening)
        return true;
    // The thread of a start that could not listen ends by itself.
    m_threadJoin.join();
    // Clears the flag of an earlier shutdown, so the worker can be started again. A notification
    // left over from that shutdown costs one extra turn of the wait loop and no more.
    m_stop = false;
    m_threadJoin.start(*this);
    m_ready.wait();
    return m_listening;
}

bool FSWebServerWorker::shutdown()
{
    Poco::FastMutex::ScopedLock lock(m_lifecycle);
    syncLog().debug("Shutdown FSWebServerWorker Thread");
    // The flag goes up before the notification is posted. In the other order the thread could
    // discard the notification, still find the flag down and wait up to 5 seconds more.
    m_stop = true;
    // A notification, not only a wake-up: it is still there when the thread
    // reaches its wait after the stop flag was set.
    m_queue.enqueueNotification(new Poco::Notification);
    m_queue.wakeUpAll();
    m_threadJoin.join();
    syncLog().debug("FSWebServerWorker Thread exited");
    return true;
}

bool FSWebServerWorker::isIdle()
{
    return m_queue.hasIdleThreads();
}

bool FSWebServerWorker::listen()
{
    try
    {
        Poco::AutoPtr<Poco::Net::HTTPServerParams> params(new Poco::Net::HTTPServerParams);
        params->setKeepAlive(false);
        params->setMaxQueued(20);
        params->setMaxThreads(10);

        const unsigned short port = portOf(settingText(m_controller->getSettings(), "ipcport"));
        // Without port sharing, so that a port another program holds fails
        // the start instead of splitting the companions' connections.
        Poco::Net::ServerSocket socket;
        // Address reuse is on, so that a restart can bind while old connections on the port are
        // still in their closing wait.
        socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
        socket.listen(64);
        socket.setLinger(false, 0);
        // Read back from the socket, because with a configured port of 0 the number is known only
        // after the bind.
        m_context->port = socket.address().port();

        auto gate = std::make_shared<ConnectionGate>(m_socketOwner, static_cast<unsigned>(::geteuid()),
                                                     m_headDeadlineMs);
        m_server = LoopbackConnectionFactory::newServer(gate, params, new RequestHandlerFactory(m_context), socket);
        syncLog().information("Starting IPC Server on " + socket.address().toString());
        m_server->start();
        return true;
    }
    catch (const Poco::Exception& e)
    {
        syncLog().error("run " + e.displayText());
    }
    catch (...)
    {
        syncLog().error("run: Unknown Exception starting IPC server ");
    }
    // Reached after a failure only; drops a server that was built but could not start.
    m_server.reset();
    return false;
}

void FSWebServerWorker::run()
{
    // The result must be stored before the event is set, since startup reads it as soon as it
    // wakes.
    m_listening = listen();
    m_ready.set();
    if (!m_listening)
        return;

    while (!m_stop)
        Poco::AutoPtr<Poco::Notification> discarded(m_queue.waitDequeueNotification(5000));

    // Ends the accepting of connections; handlers already running go on and are waited for below
    // in steps of 10 ms.
    m_server->stop();
    // Handlers use the controller; let those still running finish first.
    for (long waited = 0; m_server->currentConnections() > 0 && waited < CONNECTION_DRAIN_MS; waited += 10)
        Poco::Thread::sleep(10);
    m_server.reset();
    m_listening = false;
}

void RegisterIPC(const std::string&, const std::string&, const std::string&, std::string&)
{
}

} // namespace Sync
} // namespace Varmel

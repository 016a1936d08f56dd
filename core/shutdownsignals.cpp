#include "shutdownsignals.h"
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_fds[2] = {-1, -1};
} // namespace

ShutdownSignals &ShutdownSignals::instance()
{
    // Lives as long as the process: a signal may come at any moment of it.
    static ShutdownSignals *theOne = new ShutdownSignals;
    return *theOne;
}

void ShutdownSignals::handle(int signalNumber)
{
    const char byte = char(signalNumber);
    // Nothing else is safe in a signal handler; a full pipe loses only a repeated signal.
    [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
}

bool ShutdownSignals::install()
{
    if (m_notifier)
        return true;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0)
        return false;
    ::fcntl(g_fds[0], F_SETFL, ::fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(g_fds[1], &byte, 1) == 1)
            emit shutdownRequested(int(static_cast<unsigned char>(byte)));
    });
    ::fcntl(g_fds[1], F_SETFL, ::fcntl(g_fds[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = &ShutdownSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
    return ok;
}

#pragma once
#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (the end of the session) into a signal of the program's own
// thread, so that they end the program through its normal shut-down instead of on the spot.
// The handler only writes the signal's number into a pipe; the window thread reads it there.
class ShutdownSignals : public QObject
{
    Q_OBJECT
public:
    static ShutdownSignals &instance();
    // Installs the handlers (once; later calls do nothing). False when they could not be.
    bool install();

signals:
    void shutdownRequested(int signalNumber);

private:
    ShutdownSignals() = default;
    static void handle(int signalNumber);
    QSocketNotifier *m_notifier = nullptr;
};

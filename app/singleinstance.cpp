#include "singleinstance.h"
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent), m_name(serverName(programFolder)), m_lockPath(lockFilePath(programFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket
    delete m_server;
    m_server = nullptr;
    if (m_lock)
        m_lock->unlock();
    delete m_lock;
}

QString SingleInstance::serverName(const QString &programFolder)
{
    const QByteArray folder = QDir(programFolder).canonicalPath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder.isEmpty() ? programFolder.toUtf8() : folder,
                                                     QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("paxscan-") + QString::fromLatin1(hash);
}

QString SingleInstance::lockFilePath(const QString &programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral(".instance.lock"));
}

bool SingleInstance::claim()
{
    if (m_lock)
        return true;
    auto *lock = new QLockFile(m_lockPath);
    // Stale only when the process that wrote it is gone: a running instance never loses it to
    // age, however long it runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        const QLockFile::LockError error = lock->error();
        delete lock;
        if (error == QLockFile::LockFailedError) {
            askRunningInstance();
            return false;
        }
        // No lock can be taken here (a folder that cannot be written): the program still runs,
        // unguarded, as it would without the lock.
        listen();
        return true;
    }
    m_lock = lock;
    listen();
    return true;
}

void SingleInstance::listen()
{
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        // The lock is ours, so a socket of that name is what an ended run left behind.
        QLocalServer::removeServer(m_name);
        if (!server->listen(m_name)) {
            delete server;
            return; // later starts cannot bring this one forward, but they still end
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("show"))
                    emit activationRequested();
            });
        }
    });
}

void SingleInstance::askRunningInstance()
{
    // The holder of the lock may be starting at this very moment and not listen yet.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500)) {
            probe.write("show\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return;
        }
        QThread::msleep(50);
    }
}

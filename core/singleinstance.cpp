/*
 * Guards one program folder with a local socket. claim() first plays the client: if another
 * instance answers, it sends "show" and gives up. Otherwise it becomes the server, and the message
 * of a later start comes out as activationRequested().
 */
#include "singleinstance.h"
#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

SingleInstance::SingleInstance(const QString &programFolder, QObject *parent)
    : QObject(parent), m_name(serverName(programFolder))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString &programFolder)
{
    // Links and ".." are resolved, so one folder reached by two paths gets one name. A folder that
    // does not exist has an empty canonical path, and its raw text is hashed instead.
    const QByteArray folder = QDir(programFolder).canonicalPath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(folder.isEmpty() ? programFolder.toUtf8() : folder,
                                                     QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("paxscan-") + QString::fromLatin1(hash);
}

bool SingleInstance::claim()
{
    // Another probe would reach this object's own server and ask itself to show.
    if (m_server)
        return true;
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(1000)) {
            probe.write("show\n");
            probe.waitForBytesWritten(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        // Nobody answered: what is left is a stale socket of an ended run.
        QLocalServer::removeServer(m_name);
        if (!server->listen(m_name)) {
            delete server;
            return true; // cannot guard, but the program still runs
        }
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        // One newConnection may stand for several waiting connections.
        while (QLocalSocket *s = m_server->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (s->readAll().contains("show"))
                    emit activationRequested();
            });
        }
    });
    return true;
}

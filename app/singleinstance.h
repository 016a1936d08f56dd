#pragma once
#include <QObject>
#include <QString>

class QLocalServer;
class QLockFile;

// One instance per program folder. The first start takes a lock file in the program folder and
// then listens on a local socket whose name is derived from the folder; a later start finds the
// lock taken, asks the running instance over the socket to come to the front and ends. The lock
// decides alone, so two starts at the same moment cannot both run; a lock left by a run that
// ended without unlocking (its process is gone) counts as free.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override; // stops listening (the socket goes) and frees the lock

    // True when this is the only instance (it then listens for later starts). False when another
    // instance runs; that instance has been asked to bring its window to the front.
    bool claim();

    static QString serverName(const QString &programFolder);
    static QString lockFilePath(const QString &programFolder);

signals:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    void listen();
    void askRunningInstance();

    QString m_name;
    QString m_lockPath;
    QLockFile *m_lock = nullptr;
    QLocalServer *m_server = nullptr;
};

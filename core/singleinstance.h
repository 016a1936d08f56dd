#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

// One instance per program folder. The first start listens on a local socket whose name is
// derived from the program folder; a later start finds it, asks it to come to the front and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only instance (it then listens for later starts). False when another
    // instance runs; that instance has been asked to bring its window to the front.
    bool claim();

    static QString serverName(const QString &programFolder);

signals:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};

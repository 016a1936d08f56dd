#pragma once
#include <QObject>
#include <QString>
#include <memory>

// The toolkit's log control: DCMTK's messages (association traffic, queries, answers) as lines
// delivered to the program and, once started, written to a log file.
//
// LogLevel (the first setting) is a bit mask: 0 = off, 1 to 31 the informational messages, any bit
// of 32 or more adds the debug messages (every request and answer in full). While it is not 0
// the control receives the toolkit's messages of every thread and emits each as one line
// through messageLogged (queued to the receiver's thread when it comes from a worker).
// MaxLogSize (the second setting) is the size in kB after which the file is begun again (one
// older file is kept beside it as ".1"); it applies to the next StartLog.
class LibDicomLog : public QObject
{
    Q_OBJECT
public:
    explicit LibDicomLog(QObject *parent = nullptr);
    ~LibDicomLog() override;

    int LogLevel() const { return m_level; }
    void setLogLevel(int level);
    int MaxLogSize = 1000;

    // Starts writing to the file (appended; a missing folder is made). A file that was being
    // written is closed first. False when the file cannot be opened.
    bool StartLog(const QString &path);
    void StopLog();
    bool IsLogging() const { return m_fileActive; }
    QString LogFile() const { return m_filePath; }

signals:
    // One message of the toolkit: time, level and text.
    void messageLogged(const QString &line);

public:
    struct Sink;

private:
    void attach();
    void detach();

    int m_level = 0;
    bool m_attached = false;
    bool m_fileActive = false;
    QString m_filePath;
    QString m_captureName;
    QString m_fileName;
    std::shared_ptr<Sink> m_sink;
};

#pragma once
#include <QString>

// The toolkit's log control: DCMTK's messages (association traffic, queries) written to a log file.
// LogLevel follows the caller's bit mask (0 = off, any bit of 32 or more adds the debug messages);
// MaxLogSize is the size in kB after which the file is cut and begun again.
class LibDicomLog
{
public:
    int LogLevel = 0;
    int MaxLogSize = 1000;
    // Starts writing to the file (appended); false when it cannot be opened.
    bool StartLog(const QString &path);
    void StopLog();
    bool IsLogging() const { return m_active; }
    ~LibDicomLog() { StopLog(); }

private:
    bool m_active = false;
};

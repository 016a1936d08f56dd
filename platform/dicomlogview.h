#pragma once
#include "platform/libdicomlog.h"
#include <QPlainTextEdit>

// The visible log control: the toolkit's messages as read-only plain text, one line each, the
// newest at the bottom. Its settings and the log file are those of Log().
class DicomLogView : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit DicomLogView(QWidget *parent = nullptr);

    LibDicomLog &Log() { return m_log; }
    // The lines shown so far.
    QStringList Lines() const;

private:
    void addLine(const QString &line);
    LibDicomLog m_log;
};

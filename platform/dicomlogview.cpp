/*
 * Shows the lines m_log signals in a read-only box that keeps the latest 20000.
 */
#include "platform/dicomlogview.h"
#include <QTextBlock>

DicomLogView::DicomLogView(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setMaximumBlockCount(20000);
    connect(&m_log, &LibDicomLog::messageLogged, this, &DicomLogView::addLine);
}

void DicomLogView::addLine(const QString &line)
{
    appendPlainText(line);
}

QStringList DicomLogView::Lines() const
{
    QStringList lines;
    // An empty document still has one empty block, so an empty last block is skipped.
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next())
        if (!b.text().isEmpty() || b.next().isValid())
            lines << b.text();
    return lines;
}

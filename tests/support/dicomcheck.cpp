#include "tests/support/dicomcheck.h"
#include <QProcess>
#include <QStandardPaths>

QStringList DicomIodErrors(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("dciodvfy"));
    if (tool.isEmpty())
        return {QStringLiteral("dciodvfy is not installed (dicom3tools; scripts/setup.sh installs it)")};
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {path});
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {QStringLiteral("dciodvfy did not finish")};
    }
    // The group has no private creator: dciodvfy takes its elements for creators and finds their
    // values invalid, and then sums that up in one line without a tag.
    QStringList errors;
    bool invalidValueElsewhere = false;
    const QStringList lines = QString::fromLocal8Bit(p.readAll()).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (!line.contains(QLatin1String("Error")))
            continue;
        if (line.contains(QLatin1String("(0x0019,")))
            continue;
        if (line.contains(QLatin1String("Value invalid for this VR")))
            invalidValueElsewhere = true;
        errors << line;
    }
    if (!invalidValueElsewhere)
        errors.removeAll(QStringLiteral("Error - Dicom dataset contains invalid data values for Value Representations"));
    return errors;
}

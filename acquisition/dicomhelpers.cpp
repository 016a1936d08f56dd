/*
 * Supplies the UIDs and clock texts that go into DICOM attributes, and creates a marker file once
 * per installation at start-up. GetDicomDate and GetDicomTime each read the clock on their own.
 */
#include "acquisition/dicomhelpers.h"
#include "core/errorlog.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include <QFile>

QString GetNewUID()
{
    LibUidGenerator generator;
    return generator.NewUID();
}

QString GetDicomDate()
{
    return DicomClock::date(QDateTime::currentDateTime());
}

QString GetDicomTime()
{
    return DicomClock::time(QDateTime::currentDateTime());
}

DicomDateTime GetDicomDateTime(const QDateTime &moment)
{
    // Both texts come from one moment, so a call at midnight cannot pair the old day with
    // "000000".
    return {DicomClock::date(moment), DicomClock::time(moment)};
}

DicomDateTime GetDicomDateTime()
{
    return GetDicomDateTime(QDateTime::currentDateTime());
}

bool RegTifLibrary()
{
    // libtiff is linked into the toolkit layer; there is nothing to register.
    return true;
}

bool EnsureTiffImportRegistered()
{
    const QString marker = ProgramFolder::file(QStringLiteral("tiff.done"));
    if (QFile::exists(marker))
        return true;
    if (!RegTifLibrary())
        return false;
    const QString source = ProgramFolder::file(QStringLiteral("tiff.reg"));
    QFile::remove(marker + QStringLiteral(".part"));
    // The copy grows under ".part" and takes the marker's name only when complete, so an
    // interrupted copy is not mistaken for a finished one at the next start.
    if (!QFile::copy(source, marker + QStringLiteral(".part"))) {
        LogError(75, QStringLiteral("Cannot copy %1 to %2").arg(source, marker), QStringLiteral("MainForm_RegTifLibrary"));
        return false;
    }
    // QFile::rename does not overwrite an existing file.
    QFile::remove(marker);
    if (!QFile::rename(marker + QStringLiteral(".part"), marker)) {
        QFile::remove(marker + QStringLiteral(".part"));
        LogError(75, QStringLiteral("Cannot write %1").arg(marker), QStringLiteral("MainForm_RegTifLibrary"));
        return false;
    }
    return true;
}

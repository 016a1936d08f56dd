/*
 * Keeps one number in a small text file: format and parse convert between number and bytes, read
 * and write add the file access, and CreateIfMissing seeds the file.
 */
#include "patientidfile.h"
#include "platform/programfolder.h"
#include "platform/textcodec.h"
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace PatientIdFile {

QString path() { return ProgramFolder::file("PatID.txt"); }

QByteArray format(qint32 number)
{
    // The old writer put a blank where a positive number has no sign.
    const QString sign = number < 0 ? QString() : QStringLiteral(" ");
    // 110 becomes " 110 \r\n" and -5 becomes "-5 \r\n".
    return TextCodec::toCp1252(sign + QString::number(number) + QStringLiteral(" \r\n"));
}

std::optional<qint32> parse(const QByteArray &content)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    std::optional<qint32> last;
    const QStringList tokens = TextCodec::fromCp1252(content).split(separators, Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        bool ok = false;
        const qint32 n = token.toInt(&ok);
        // "12, x 7" gives 7; a token such as 3000000000 overflows and leaves the earlier number
        // standing.
        if (ok)
            last = n;
    }
    return last;
}

bool exists() { return QFileInfo(path()).isFile(); }

std::optional<qint32> read()
{
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first 4096 bytes count.
    return parse(f.read(4096));
}

bool write(qint32 number)
{
    QSaveFile f(path());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(format(number)) < 0)
        return false;
    // Until this succeeds the existing file keeps its old content.
    return f.commit();
}

bool CreateIfMissing()
{
    if (exists())
        return true;
    return write(kFirstNumber);
}

} // namespace PatientIdFile

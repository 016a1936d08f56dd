/*
 * Turns a body-part name into paths below the LUT folder and reads and writes the preset, region
 * and enhancement files there. Names pass through BodyPartFolder, which refuses those that are not
 * one plain path component, and findEntry then matches the spelling on disk. A refused name gives
 * an empty path, which readers answer with default values and writers with false. Preset text runs
 * from readPresetLines through readPair or readOne to ParsePresetNumber, and a bad number costs
 * just its own value. Nothing is cached here, so each call looks at the disk again.
 */
#include "bodypartpresets.h"
#include "core/errorlog.h"
#include "platform/inifile.h"
#include "platform/programfolder.h"
#include "platform/textcodec.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <cmath>
#include <limits>

namespace {

// An entry of folder whose name equals name without regard to case; the exact name first.
QString findEntry(const QString &folder, const QString &name, QDir::Filters kind)
{
    // The exact path is returned whatever kind of entry it is, and also when nothing matches, so
    // that a caller can create it. Callers that need an existing file or folder therefore test
    // with isFile or isDir.
    const QString exact = folder + "/" + name;
    if (QFileInfo::exists(exact))
        return exact;
    const QDir dir(folder);
    // Without Hidden, a hidden entry would be found by its exact spelling but not by a differing
    // one.
    const QStringList entries = dir.entryList(kind | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return folder + "/" + e;
    return exact;
}

QStringList readPresetLines(const QString &path, bool *opened)
{
    QFile f(path);
    *opened = f.open(QIODevice::ReadOnly);
    // The flag tells an unreadable file from an empty one, since both return an empty list.
    if (!*opened)
        return {};
    QString text = TextCodec::fromCp1252(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the line end of the last line opens no further line
    return lines;
}

// Splits "a | b" at the vertical bar and converts the first two pieces. A failure is logged
// and leaves that value 0.
void readPair(const QString &line, int lineNo, qint32 *first, qint32 *second, const QString &source)
{
    // "-20 | 35" gives -20 and 35. "12" gives 12 and a logged 0, and pieces after a second bar are
    // ignored.
    const QStringList pieces = line.split('|');
    if (!BodyPartPresets::ParsePresetNumber(pieces.value(0), first)) {
        *first = 0;
        LogError(13, QString("Type mismatch in line %1: \"%2\"").arg(lineNo).arg(line), source);
    }
    if (pieces.size() < 2) {
        *second = 0;
        LogError(9, QString("No separator in line %1: \"%2\"").arg(lineNo).arg(line), source);
    } else if (!BodyPartPresets::ParsePresetNumber(pieces.at(1), second)) {
        *second = 0;
        LogError(13, QString("Type mismatch in line %1: \"%2\"").arg(lineNo).arg(line), source);
    }
}

void readOne(const QString &line, int lineNo, qint32 *value, const QString &source)
{
    if (!BodyPartPresets::ParsePresetNumber(line, value)) {
        *value = 0;
        LogError(13, QString("Type mismatch in line %1: \"%2\"").arg(lineNo).arg(line), source);
    }
}

// A number of lines 3 to 8: a blank in the sign position of a number that is not negative,
// the digits, a blank.
QString printedNumber(qint32 v)
{
    // 5 becomes " 5 " and -5 becomes "-5 "; ParsePresetNumber trims the blanks again when the file
    // is read.
    return (v < 0 ? QString::number(v) : " " + QString::number(v)) + " ";
}

} // namespace

namespace BodyPartPresets {

bool IsPlainBodyPartName(const QString &name)
{
    // The name is joined into a path, so separators and the dot names would lead out of the body
    // part's own folder. The backslash is refused on every platform, even where it is an ordinary
    // character in file names.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
           && !name.contains(QChar(0));
}

QString BodyPartFolder(const QString &name)
{
    if (!IsPlainBodyPartName(name))
        return QString();
    return findEntry(ProgramFolder::file("LUT"), name, QDir::Dirs);
}

bool BodyPartFolderExists(const QString &name)
{
    const QString folder = BodyPartFolder(name);
    // BodyPartFolder returns a path even when nothing exists there, or when a file has that name,
    // hence the isDir test.
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

QString BodyPartFile(const QString &name, const QString &fileName)
{
    const QString folder = BodyPartFolder(name);
    if (folder.isEmpty())
        return QString();
    return findEntry(folder, fileName, QDir::Files);
}

QString PresetFile(const QString &name) { return BodyPartFile(name, "defaultwl.ini"); }
QString RoiFile(const QString &name) { return BodyPartFile(name, "bodyroi.ini"); }

QString BodypartsIniPath() { return findEntry(ProgramFolder::file("LUT"), "Bodyparts.ini", QDir::Files); }

QStringList ReadBodypartsIni(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = TextCodec::fromCp1252(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList pieces = text.split('\n');
    // split returns at least one piece, so this is valid for an empty file too. Unlike
    // readPresetLines, it drops the last piece even when it holds text: "A", line end, "B" lists A
    // alone.
    pieces.removeLast(); // what follows the last line end is no entry
    return pieces;
}

QStringList ListedBodyParts()
{
    QStringList out;
    // Names without a folder are left out, so a position in this list can differ from the line
    // number in the file. Empty lines drop out the same way, as an empty name has no folder.
    for (const QString &name : ReadBodypartsIni(BodypartsIniPath()))
        if (BodyPartFolderExists(name))
            out << name;
    return out;
}

bool ParsePresetNumber(const QString &text, qint32 *value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // Whole numbers are tried first; one outside the 32-bit range, such as 3000000000, is refused
    // at once. On every false return *value is left untouched, so callers set their own fallback.
    const qlonglong whole = t.toLongLong(&ok);
    if (ok) {
        if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max())
            return false;
        *value = qint32(whole);
        return true;
    }
    // The C locale keeps the decimal point a "." whatever the system language is.
    const double d = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(d))
        return false;
    // 2.5 becomes 2 and 3.5 becomes 4. The range is tested after rounding, so 2147483647.4 is
    // accepted and 2147483647.6 is not.
    const double r = std::nearbyint(d); // the default rounding mode: half to even
    if (r < double(std::numeric_limits<qint32>::min()) || r > double(std::numeric_limits<qint32>::max()))
        return false;
    *value = qint32(r);
    return true;
}

BodyPartPreset ReadPreset(const QString &name, const QString &logSource)
{
    BodyPartPreset p;
    const QString path = PresetFile(name);
    // A missing file is no error and is not logged, whereas a file that exists but cannot be
    // opened is.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return p;
    bool opened = false;
    const QStringList lines = readPresetLines(path, &opened);
    if (!opened) {
        LogError(75, "Cannot open " + path, logSource);
        return p;
    }
    // Set once the file has been read, so an empty Name in the result tells that no preset was
    // loaded.
    p.Name = name;
    // A shorter file leaves the remaining fields at their defaults without a log entry; lines
    // after the eighth are ignored.
    for (int i = 0; i < lines.size() && i < 8; ++i) {
        const int lineNo = i + 1;
        const QString &line = lines.at(i);
        switch (lineNo) {
        case 1: readPair(line, lineNo, &p.WidthOffset, &p.LevelOffset, logSource); break;
        case 2: readPair(line, lineNo, &p.EdgeStrength, &p.EdgeLength, logSource); break;
        case 5: readOne(line, lineNo, &p.Rotation, logSource); break;
        case 6: readOne(line, lineNo, &p.Flip, logSource); break;
        case 7: readOne(line, lineNo, &p.AutoFilter, logSource); break;
        case 8: readOne(line, lineNo, &p.HistoValue, logSource); break;
        default: break; // lines 3 and 4 hold the item data of the dialog's lists
        }
    }
    return p;
}

std::pair<qint32, qint32> ReadEdgeValues(const QString &name, const QString &logSource)
{
    const QString path = PresetFile(name);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {0, 0};
    bool opened = false;
    const QStringList lines = readPresetLines(path, &opened);
    if (!opened) {
        LogError(75, "Cannot open " + path, logSource);
        return {0, 0};
    }
    // A file without a second line is logged here, while ReadPreset passes over it silently.
    if (lines.size() < 2) {
        LogError(62, "Input past end of file: " + path, logSource);
        return {0, 0};
    }
    qint32 strength = 0, length = 0;
    readPair(lines.at(1), 2, &strength, &length, logSource);
    return {strength, length};
}

QStringList ReadPresetLines(const QString &name, bool *opened)
{
    const QString path = PresetFile(name);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        *opened = false;
        return {};
    }
    return readPresetLines(path, opened);
}

qint32 RotationItemData(qint32 position)
{
    // Positions 1 and 3 swap while 0 and 2 stay, so applying this twice to 0..3 gives the position
    // back.
    switch (position) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    default: return 0;
    }
}

QByteArray FormatPresetFile(const PresetFileValues &v)
{
    QString text;
    // The two offset texts are written unchecked; one that is no number is logged and read as 0 by
    // ReadPreset.
    text += v.WidthOffsetText + " | " + v.LevelOffsetText + "\r\n";
    text += QString::number(v.EdgeStrength) + " | " + QString::number(v.EdgeLength) + "\r\n";
    text += printedNumber(RotationItemData(v.RotationPosition)) + "\r\n";
    text += printedNumber(v.FlipPosition) + "\r\n";
    text += printedNumber(v.RotationPosition) + "\r\n";
    text += printedNumber(v.FlipPosition) + "\r\n";
    text += printedNumber(v.AutoFilter) + "\r\n";
    text += printedNumber(v.HistoValue) + "\r\n";
    return TextCodec::toCp1252(text);
}

bool WritePresetFile(const QString &name, const PresetFileValues &values)
{
    const QString folder = BodyPartFolder(name);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    // The path is looked up after the folder exists, so a file already there under another
    // spelling, such as DefaultWL.ini, is replaced instead of getting a second one beside it.
    QSaveFile f(PresetFile(name));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(FormatPresetFile(values));
    // QSaveFile writes to a temporary file and remembers a failed write, so commit reports it and
    // the old preset stays in place.
    return f.commit();
}

bool WriteBodyRoi(const QString &name, const QRect &rect)
{
    const QString folder = BodyPartFolder(name);
    // Unlike WritePresetFile, this does not create the folder; a region needs a body part that
    // already exists on disk.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    const QString file = RoiFile(name);
    // X1 and Y1 are sizes, not corners: a rectangle at (10, 20) of 100 by 50 stores 10, 20, 100,
    // 50. The chain stops at the first failed write, so false can mean that some keys were already
    // written.
    return IniFile::WritePrivateProfileString("ROIRECT", "X", QString::number(rect.left()), file)
           && IniFile::WritePrivateProfileString("ROIRECT", "Y", QString::number(rect.top()), file)
           && IniFile::WritePrivateProfileString("ROIRECT", "X1", QString::number(rect.width()), file)
           && IniFile::WritePrivateProfileString("ROIRECT", "Y1", QString::number(rect.height()), file);
}

bool ClearBodyRoi(const QString &name)
{
    const QString file = RoiFile(name);
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    QFile f(file);
    // Windows refuses to delete a read-only file, so the write permission is set first.
    f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
    return f.remove();
}

QString EnhancementParameterFileName(int index)
{
    switch (index) {
    case 0: return "enhancement_weak.par";
    case 1: return "enhancement_medium.par";
    case 2: return "enhancement_strong.par";
    default: return QString();
    }
}

QString EnhancementParameterFile(const QString &name, int index)
{
    const QString file = EnhancementParameterFileName(index);
    // Needed before the lookup: with an empty file name findEntry would return the body part's
    // folder itself.
    if (file.isEmpty())
        return QString();
    return BodyPartFile(name, file);
}

EnhancementParameters ReadEnhancementParameters(const QString &file)
{
    EnhancementParameters p;
    // The defaults come from the struct's own initial values. Text that is missing, unreadable or
    // not finite gives the default, while a number out of range is moved to the nearest limit: an
    // EdgeGain of 12 becomes 10.
    const auto real = [&](const char *key, double def, double lo, double hi) {
        bool ok = false;
        const double v = QLocale::c().toDouble(IniFile::GetPrivateProfileString("Enhancement", key, QString(), file), &ok);
        return ok && std::isfinite(v) ? qBound(lo, v, hi) : def;
    };
    p.EdgeGain = real("EdgeGain", p.EdgeGain, 0.0, 10.0);
    p.NoiseReduction = real("NoiseReduction", p.NoiseReduction, 0.0, 1.0);
    p.LatitudeCompression = real("LatitudeCompression", p.LatitudeCompression, 0.0, 1.0);
    bool ok = false;
    const int k = IniFile::GetPrivateProfileString("Enhancement", "KernelSize", QString(), file).toInt(&ok);
    if (ok) {
        // The size must be odd so that the kernel has a centre pixel. Limiting comes first, and as
        // 99 is odd the step up cannot pass it: 8 becomes 9, 98 becomes 99 and 200 becomes 99.
        p.KernelSize = qBound(3, k, 99);
        if (p.KernelSize % 2 == 0)
            ++p.KernelSize;
    }
    return p;
}

} // namespace BodyPartPresets

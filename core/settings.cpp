/*
 * Keeps the program's settings in one shared object, which LoadSettings fills from the settings
 * store and an INI file and SaveSettings writes back. Values are stored as text, so reading passes
 * through tolerant conversions that report failure instead of changing their output. LoadSettings
 * also repairs some values that are out of range, which makes the order of its reads matter.
 * Window positions and registry-style paths go to the same store directly, without passing through
 * the shared object.
 */
#include "settings.h"
#include "errorlog.h"
#include "platform/inifile.h"
#include "platform/libuidgenerator.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include <QLocale>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <limits>

// The object is created at the first call and lives until the program ends. LoadSettings changes
// it in place, so references taken earlier see the new values.
ProgramSettings &Settings()
{
    static ProgramSettings settings;
    return settings;
}

// ---- conversions -------------------------------------------------------------------------------

namespace {

// Application name for the settings and window positions in the store. With another name, entries
// already stored would no longer be found.
const QString App = QStringLiteral("PaxScan");

// Common first step of the conversions: turns text into a finite double, or returns false and
// leaves out unchanged. Blank text counts as a failure, not as 0.
bool parseNumber(const QString &raw, double &out)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return false;
    // True becomes -1, so "True" read as an integer gives -1, while ConvertToBool accepts any
    // number other than 0 as true.
    if (text.compare("True", Qt::CaseInsensitive) == 0) { out = -1; return true; }
    if (text.compare("False", Qt::CaseInsensitive) == 0) { out = 0; return true; }
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    if (ok) { out = double(whole); return true; }
    // The C locale comes first, so "1.5" has the same value on every system; the user's locale is
    // tried only for text the C locale refuses.
    double d = QLocale::c().toDouble(text, &ok);
    if (!ok)
        d = QLocale().toDouble(text, &ok);
    if (!ok || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

// Rounds before the range check, so 32767.4 still fits a qint16 as 32767, while "40000" is refused
// rather than wrapped. "2.5" gives 2 and "3.5" gives 4.
template <typename T>
bool toInteger(const QString &text, T &out)
{
    double d = 0;
    if (!parseNumber(text, d))
        return false;
    const double r = std::nearbyint(d); // halves go to the even neighbour
    // The limits of both types used here, qint16 and qint32, are exact as doubles, so the
    // comparison has no rounding gap at the ends.
    if (r < double(std::numeric_limits<T>::min()) || r > double(std::numeric_limits<T>::max()))
        return false;
    out = T(r);
    return true;
}

} // namespace

bool ConvertToInt16(const QString &text, qint16 &out) { return toInteger(text, out); }
bool ConvertToInt32(const QString &text, qint32 &out) { return toInteger(text, out); }

bool ConvertToSingle(const QString &text, float &out)
{
    double d = 0;
    // The size is checked before the cast, because a double such as 1e39 has no float value.
    if (!parseNumber(text, d) || std::fabs(d) > double(std::numeric_limits<float>::max()))
        return false;
    out = float(d);
    return true;
}

bool ConvertToBool(const QString &text, bool &out)
{
    double d = 0;
    if (!parseNumber(text, d))
        return false;
    out = d != 0;
    return true;
}

QString BoolToText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// ---- load and save -----------------------------------------------------------------------------

namespace {

QString get(const char *section, const char *key, const QString &def = QString())
{
    return SettingsStore::instance().get(App, QString::fromLatin1(section), QString::fromLatin1(key), def);
}
void put(const char *section, const char *key, const QString &value)
{
    SettingsStore::instance().set(App, QString::fromLatin1(section), QString::fromLatin1(key), value);
}
// def stands in for a missing entry only. Stored text that does not convert, such as "abc", leaves
// out with the value it had before the call; readInt32 and readBool work the same way.
void readInt16(const char *section, const char *key, const char *def, qint16 &out)
{
    ConvertToInt16(get(section, key, QString::fromLatin1(def)), out);
}
void readInt32(const char *section, const char *key, const char *def, qint32 &out)
{
    ConvertToInt32(get(section, key, QString::fromLatin1(def)), out);
}
void readBool(const char *section, const char *key, const char *def, bool &out)
{
    ConvertToBool(get(section, key, QString::fromLatin1(def)), out);
}
void readText(const char *section, const char *key, const char *def, QString &out)
{
    out = get(section, key, QString::fromLatin1(def));
}
void putNumber(const char *section, const char *key, qint64 value) { put(section, key, QString::number(value)); }

QString rozivadePath() { return ProgramFolder::file("rozivade.dat"); }

} // namespace

// Fills the shared settings; mainForm may be null, and then no window is moved. Fields whose text
// does not convert keep their present value, so a second load does not reset them to the defaults.
void LoadSettings(QWidget *mainForm)
{
    ProgramSettings &s = Settings();

    readInt16("Default", "BodypartIndex", "0", s.BodypartIndex);

    readInt16("Image", "StudyDelete", "3", s.StudyDelete);
    readInt16("Image", "AutoDelete", "0", s.AutoDelete);
    readInt16("Image", "RequestAutoDelete", "0", s.RequestAutoDelete);
    readInt16("Image", "AutoCheckSend", "0", s.AutoCheckSend);
    readInt16("Image", "UniquePatientID", "0", s.UniquePatientID);
    readText("Image", "Institution", "", s.Institution);
    readInt16("Image", "Modality_Index", "4", s.Modality_Index);
    readInt16("Image", "OneStudyMode", "0", s.OneStudyMode);
    readInt16("Image", "PermanentOrientation", "0", s.PermanentOrientation);
    // These two are fixed here and have no entry in the store, so each load sets them again.
    s.SOPClassUID = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1");
    s.Modality_Handle = QStringLiteral("DX");
    readInt16("Image", "DontKeepPatient", "0", s.DontKeepPatient);
    readInt16("Image", "ExEdge", "0", s.ExEdge);
    readText("Image", "PixelPitch", "0.127", s.PixelPitch);
    readText("Image", "UIDRoot", "", s.UIDRoot);
    // A refused root is logged but stays in UIDRoot as it was read, and loading goes on.
    if (!LibUidGenerator::setOrganisationRoot(s.UIDRoot))
        LogError(0, QStringLiteral("The UID root \"%1\" is not a usable UID root; new UIDs use the root 2.25.").arg(s.UIDRoot),
                 QStringLiteral("LoadSettings"));

    readInt16("Scanner", "PaxScanIndex", "-1", s.PaxScanIndex);
    readText("Scanner", "FrameRate", "1.000", s.FrameRate);
    readText("Scanner", "VarianPath", "", s.VarianPath);
    readInt32("Scanner", "crntModeSelect", "0", s.crntModeSelect);
    readInt16("Scanner", "Debug", "0", s.Debug);
    {
        qint32 passes = 0;
        // The entry is multiplied by 100: "30" gives 3000. The product is formed in 64 bits, since
        // 21474837 passes would give 2147483700, above the qint32 limit; such a value leaves
        // TimeOutMax unchanged.
        if (ConvertToInt32(get("Scanner", "TimeOutMax", "30"), passes)) {
            const qint64 product = qint64(passes) * 100;
            if (product >= std::numeric_limits<qint32>::min() && product <= std::numeric_limits<qint32>::max())
                s.TimeOutMax = qint32(product);
        }
    }
    readBool("Scanner", "AutoCalibrate", "0", s.AutoCalibrate);
    readInt32("Scanner", "CaliTimeOutMax", "0", s.CaliTimeOutMax);
    readInt16("Scanner", "TimerDelay", "0", s.TimerDelay);
    // Values from 10 to 500 are kept. Others, including the default 0, are replaced according to
    // the panel model: 250 for index 0, 100 for index 1 and 200 for the rest, also for -1.
    // PaxScanIndex must therefore be read before this line.
    if (s.TimerDelay < 10 || s.TimerDelay > 500)
        s.TimerDelay = s.PaxScanIndex == 0 ? 250 : s.PaxScanIndex == 1 ? 100 : 200;

    readText("Corvalink", "LocalAET", "", s.LocalAET);
    readText("Corvalink", "Remote1_AET", "", s.Remote1_AET);
    readText("Corvalink", "Remote1_IP", "", s.Remote1_IP);
    readText("Corvalink", "Remote1_Port", "", s.Remote1_Port);
    readText("Corvalink", "Remote2_AET", "", s.Remote2_AET);
    readText("Corvalink", "Remote2_IP", "", s.Remote2_IP);
    readText("Corvalink", "Remote2_Port", "", s.Remote2_Port);
    readText("Corvalink", "Remote3_AET", "", s.Remote3_AET);
    readText("Corvalink", "Remote3_IP", "", s.Remote3_IP);
    readText("Corvalink", "Remote3_Port", "", s.Remote3_Port);
    readInt32("Corvalink", "ReceivingPort", "0", s.ReceivingPort);
    readInt16("Corvalink", "AutoListen", "0", s.AutoListen);
    readInt32("Corvalink", "MaxReceiveMB", "1024", s.MaxReceiveMB);
    // Zero or a negative number does not mean "no limit"; it brings back the default.
    if (s.MaxReceiveMB < 1)
        s.MaxReceiveMB = 1024;

    // The key LocalAET occurs in the sections Corvalink, Query and Worklist, and each fills a
    // field of its own.
    readInt16("Query", "ServerSettings", "0", s.ServerSettings);
    readText("Query", "LocalAET", "", s.QueryLocalAET);
    readText("Query", "RemoteIP", "", s.QueryRemoteIP);
    readText("Query", "RemoteAET", "", s.QueryRemoteAET);
    readText("Query", "RemotePort", "", s.QueryRemotePort);
    readInt16("Query", "DicomQuery", "0", s.DicomQuery);
    readText("Query", "DB-Server", "", s.DBServer);
    readInt16("Query", "SearchByPatient", "0", s.SearchByPatient);

    readText("Worklist", "LocalAET", "", s.WorklistLocalAET);
    readText("Worklist", "RemoteAET", "", s.WorklistRemoteAET);
    readText("Worklist", "RemoteIP", "", s.WorklistRemoteIP);
    readText("Worklist", "RemotePort", "", s.WorklistRemotePort);
    readText("Worklist", "Station", "", s.WorklistStation);
    readText("Worklist", "Modality", "", s.WorklistModality);
    readInt16("Worklist", "Debug", "0", s.WorklistDebug);

    readInt16("GUI", "InitTab", "0", s.InitTab);
    readInt16("GUI", "SecDisp", "0", s.SecDisp);
    readInt16("GUI", "UpdateSecDisp", "0", s.UpdateSecDisp);
    readBool("GUI", "VerticalRuler", "1", s.VerticalRuler);
    readInt16("GUI", "TouchScreen", "0", s.TouchScreen);
    readInt16("GUI", "PanelIndex", "0", s.PanelIndex);

    readText("Printers", "FontType", "Arial", s.FontType);
    readInt16("Printers", "FontSize", "48", s.FontSize);
    readBool("Printers", "FontBold", "0", s.FontBold);
    readBool("Printers", "FontItalic", "0", s.FontItalic);

    if (mainForm) {
        float x = 0, y = 0;
        const bool okX = ConvertToSingle(get("Position", "x", "0"), x);
        const bool okY = ConvertToSingle(get("Position", "y", "0"), y);
        // Each coordinate stands alone: if only x converts, the window moves sideways and keeps
        // its present y.
        if (okX || okY)
            mainForm->move(okX ? TwipsToPixels(x) : mainForm->x(), okY ? TwipsToPixels(y) : mainForm->y());
    }

    // An empty stored folder means the default one, never the root of the file system.
    QString dir = get("Position", "ImageStorageDir", ProgramFolder::file("dcmimg"));
    // Trimming serves this test only; a folder name with blanks around it is otherwise kept as
    // stored.
    if (dir.trimmed().isEmpty())
        dir = ProgramFolder::file("dcmimg");
    dir = ProgramFolder::mapWindowsPath(dir);
    // Added after the mapping, so ImageStorageDir ends with '/' after a load and a file name can
    // be appended directly.
    if (!dir.endsWith('/'))
        dir += '/';
    s.ImageStorageDir = dir;

    const QString lockFile = rozivadePath();
    // These four numbers live in rozivade.dat instead of the store, each with "1" as its default.
    ConvertToInt16(GetIniString("Rozivade", "T1bUc", "1", lockFile, 256), s.T1bUc);
    ConvertToInt16(GetIniString("Rozivade", "T2bCu", "1", lockFile, 256), s.T2bCu);
    ConvertToInt16(GetIniString("Rozivade", "T3CbU", "1", lockFile, 256), s.T3CbU);
    ConvertToInt16(GetIniString("Rozivade", "T4rs4", "1", lockFile, 256), s.T4rs4);
}

// Writes the shared settings back; with a null mainForm the stored window position stays as it is.
// TimeOutMax is left out: the field holds the entry times 100, so saving it would multiply the
// value again at each start.
void SaveSettings(QWidget *mainForm)
{
    const ProgramSettings &s = Settings();
    // Every setting goes into the store in one write: a crash keeps the old set or the new one.
    SettingsStore &store = SettingsStore::instance();
    // The puts that follow belong to this batch until endBatch. A return added in between would
    // leave the batch open.
    store.beginBatch();

    putNumber("Image", "StudyDelete", s.StudyDelete);
    putNumber("Image", "AutoDelete", s.AutoDelete);
    putNumber("Image", "RequestAutoDelete", s.RequestAutoDelete);
    putNumber("Image", "AutoCheckSend", s.AutoCheckSend);
    putNumber("Image", "UniquePatientID", s.UniquePatientID);
    put("Image", "Institution", s.Institution);
    putNumber("Image", "Modality_Index", s.Modality_Index);
    putNumber("Image", "OneStudyMode", s.OneStudyMode);
    putNumber("Image", "PermanentOrientation", s.PermanentOrientation);
    putNumber("Image", "DontKeepPatient", s.DontKeepPatient);
    putNumber("Image", "ExEdge", s.ExEdge);

    putNumber("Scanner", "PaxScanIndex", s.PaxScanIndex);
    put("Scanner", "VarianPath", s.VarianPath);
    putNumber("Scanner", "Debug", s.Debug);
    // Written as "1" or "0", unlike the flags that use BoolToText; readBool takes both forms,
    // since "1" and "True" are both non-zero.
    put("Scanner", "AutoCalibrate", s.AutoCalibrate ? "1" : "0");
    putNumber("Scanner", "CaliTimeOutMax", s.CaliTimeOutMax);

    put("Corvalink", "LocalAET", s.LocalAET);
    put("Corvalink", "Remote1_AET", s.Remote1_AET);
    put("Corvalink", "Remote1_IP", s.Remote1_IP);
    put("Corvalink", "Remote1_Port", s.Remote1_Port);
    put("Corvalink", "Remote2_AET", s.Remote2_AET);
    put("Corvalink", "Remote2_IP", s.Remote2_IP);
    put("Corvalink", "Remote2_Port", s.Remote2_Port);
    put("Corvalink", "Remote3_AET", s.Remote3_AET);
    put("Corvalink", "Remote3_IP", s.Remote3_IP);
    put("Corvalink", "Remote3_Port", s.Remote3_Port);
    putNumber("Corvalink", "ReceivingPort", s.ReceivingPort);
    putNumber("Corvalink", "AutoListen", s.AutoListen);

    putNumber("Query", "DicomQuery", s.DicomQuery);
    putNumber("Query", "ServerSettings", s.ServerSettings);
    put("Query", "DB-Server", s.DBServer);
    put("Query", "LocalAET", s.QueryLocalAET);
    put("Query", "RemoteIP", s.QueryRemoteIP);
    put("Query", "RemoteAET", s.QueryRemoteAET);
    put("Query", "RemotePort", s.QueryRemotePort);

    if (mainForm) {
        // Stored in twips, the unit LoadSettings converts back to pixels. QString::number writes a
        // point as decimal sign in any locale, which parseNumber reads first.
        put("Position", "x", QString::number(double(float(PixelsToTwips(mainForm->x())))));
        put("Position", "y", QString::number(double(float(PixelsToTwips(mainForm->y())))));
    }

    put("Worklist", "LocalAET", s.WorklistLocalAET);
    put("Worklist", "RemoteAET", s.WorklistRemoteAET);
    put("Worklist", "RemoteIP", s.WorklistRemoteIP);
    put("Worklist", "RemotePort", s.WorklistRemotePort);
    put("Worklist", "Station", s.WorklistStation);
    put("Worklist", "Modality", s.WorklistModality);
    putNumber("Worklist", "Debug", s.WorklistDebug);

    putNumber("GUI", "Language", s.Language);
    putNumber("GUI", "InitTab", s.InitTab);
    putNumber("GUI", "SecDisp", s.SecDisp);
    putNumber("GUI", "UpdateSecDisp", s.UpdateSecDisp);
    put("GUI", "VerticalRuler", BoolToText(s.VerticalRuler));
    putNumber("GUI", "TouchScreen", s.TouchScreen);
    putNumber("GUI", "PanelIndex", s.PanelIndex);

    put("Printers", "FontType", s.FontType);
    putNumber("Printers", "FontSize", s.FontSize);
    put("Printers", "FontBold", BoolToText(s.FontBold));
    put("Printers", "FontItalic", BoolToText(s.FontItalic));

    put("Position", "ImageStorageDir", s.ImageStorageDir);
    // A failed write is only logged, and the values of the INI file are still written afterwards.
    if (!store.endBatch())
        LogError(75, "The settings could not be written to " + store.filePath(), "SaveSettings");

    const QString lockFile = rozivadePath();
    // Written separately after the batch, so the single write of the store does not cover these
    // four values.
    IniFile::WritePrivateProfileString("Rozivade", "T1bUc", QString::number(s.T1bUc), lockFile);
    IniFile::WritePrivateProfileString("Rozivade", "T2bCu", QString::number(s.T2bCu), lockFile);
    IniFile::WritePrivateProfileString("Rozivade", "T3CbU", QString::number(s.T3CbU), lockFile);
    IniFile::WritePrivateProfileString("Rozivade", "T4rs4", QString::number(s.T4rs4), lockFile);
}

// ---- window positions --------------------------------------------------------------------------

WindowSettings GetWindowSettings(const QString &windowKey)
{
    // Without a stored entry the caller gets this structure with its initial values.
    WindowSettings w;
    const QString value = SettingsStore::instance().get(App, "Position", windowKey);
    if (value.isEmpty())
        return w;
    const QStringList parts = value.split(',');
    // The order must match the text written by SaveWindowSettings: left, top, width, height.
    qint32 *fields[4] = {&w.Left, &w.Top, &w.Width, &w.Height};
    for (int i = 0; i < 4; ++i) {
        // A short entry is read as far as it goes: "100,200,800" fills three fields, logs error 9
        // and leaves Height at its initial value. Parts after the fourth are ignored.
        if (i >= parts.size()) {
            LogError(9, "Subscript out of range", "Global GetWindowSettings");
            continue;
        }
        // An unreadable part becomes 0 and is logged, and the parts after it are still read.
        if (!ConvertToInt32(parts[i], *fields[i])) {
            *fields[i] = 0;
            LogError(13, "Type mismatch", "Global GetWindowSettings");
        }
    }
    return w;
}

// Stores the four numbers as one text, such as "100,200,800,600", which GetWindowSettings splits
// at the commas. This is a write of its own, separate from SaveSettings.
void SaveWindowSettings(const QString &windowKey, qint32 left, qint32 top, qint32 width, qint32 height)
{
    SettingsStore::instance().set(App, "Position", windowKey,
                                  QStringLiteral("%1,%2,%3,%4").arg(left).arg(top).arg(width).arg(height));
}

// ---- INI files and registry paths --------------------------------------------------------------

QString GetIniString(const QString &section, const QString &key, const QString &def, const QString &file,
                     qint16 bufferSize)
{
    return IniFile::GetPrivateProfileString(section, key, def, file, bufferSize);
}

namespace {

// Both spellings of the same registry root, each ending in a backslash so that the remainder
// starts with the application name. RegSettingsKeyPath uses the first, so the order matters.
const QStringList &userRoots()
{
    static const QStringList roots = {
        QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\"),
        QStringLiteral("HKCU\\Software\\VB and VBA Program Settings\\"),
    };
    return roots;
}

// Splits a registry path into the store's application and section and, for a value path, key.
bool splitRegistryPath(const QString &path, bool isKey, QString &app, QString &section, QString &key)
{
    // With the root removed, "PaxScan\GUI\InitTab" gives application PaxScan, section GUI and key
    // InitTab. A path under neither root is not refused but split as a whole.
    QString rest = path;
    for (const QString &root : userRoots()) {
        if (rest.startsWith(root, Qt::CaseInsensitive)) {
            rest = rest.mid(root.size());
            break;
        }
    }
    QStringList parts = rest.split('\\');
    if (isKey) {
        // A key path ends in a backslash, so its last part is empty: "PaxScan\GUI\" splits into
        // three parts, the third being "". That part is dropped before the section is taken.
        if (parts.size() < 3 || !parts.last().isEmpty())
            return false;
        parts.removeLast();
    } else {
        // A value path needs a name at the end, besides at least an application and a section.
        if (parts.size() < 3 || parts.last().isEmpty())
            return false;
        key = parts.takeLast();
    }
    // The section is the last remaining level and everything before it is the application, so
    // "A\B\GUI\x" gives application "A\B" and section GUI.
    section = parts.takeLast();
    app = parts.join('\\');
    // Doubled backslashes leave empty parts and are refused. The outputs are already filled at
    // this point, so callers may use them only after a true result.
    return !section.isEmpty() && !app.isEmpty() && !parts.contains(QString());
}

} // namespace

// Writes to the settings store, not to the Windows registry. The type is checked against three
// names and then dropped: the value is stored as the text given, also for REG_DWORD. Returns false
// for another type, an unusable path or a failed write.
bool RegWriteValue(const QString &path, const QString &value, const QString &type)
{
    if (type.compare("REG_SZ", Qt::CaseInsensitive) != 0 && type.compare("REG_EXPAND_SZ", Qt::CaseInsensitive) != 0
        && type.compare("REG_DWORD", Qt::CaseInsensitive) != 0)
        return false;
    QString app, section, key;
    if (!splitRegistryPath(path, false, app, section, key))
        return false;
    return SettingsStore::instance().set(app, section, key, value);
}

// The end of the path decides how much goes: with a final backslash the whole section is deleted,
// without one only the single value.
bool RegDeleteKey(const QString &path)
{
    QString app, section, key;
    if (path.endsWith('\\')) {
        if (!splitRegistryPath(path, true, app, section, key))
            return false;
        return SettingsStore::instance().deleteSection(app, section);
    }
    if (!splitRegistryPath(path, false, app, section, key))
        return false;
    // Deleting a value that does not exist is reported as false.
    if (!SettingsStore::instance().contains(app, section, key))
        return false;
    return SettingsStore::instance().deleteKey(app, section, key);
}

// Builds a key path with its final backslash, ready for a value name to be appended. Passed to
// RegDeleteKey unchanged, it deletes the whole section.
QString RegSettingsKeyPath(const QString &app, const QString &section)
{
    return userRoots().first() + app + "\\" + section + "\\";
}

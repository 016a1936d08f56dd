/*
 * Reads and writes film printer entries in the settings store and turns the small numeric codes
 * they hold into list texts and back. A code is a position in one of three fixed lists. The list
 * of names and the entries are stored apart, so adding or removing a printer takes a call for
 * each.
 */
#include "printerrecord.h"
#include "platform/settingsstore.h"

PrinterRecord &SharedPrinterRecord()
{
    static PrinterRecord record;
    return record;
}

// The position of a text is what an entry stores, so "14IN x 17IN" is kept as 2. Inserting or
// reordering texts would change the meaning of entries already saved; the same holds for the two
// lists below.
QStringList FilmSizeTexts()
{
    return {QStringLiteral("8IN x 10IN"), QStringLiteral("10IN x 14IN"), QStringLiteral("14IN x 17IN"),
            QStringLiteral("Paper A3/A4")};
}

QStringList BitDepthTexts()
{
    return {QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("12")};
}

QStringList MagnificationTexts()
{
    return {QStringLiteral("NONE"), QStringLiteral("CUBIC"), QStringLiteral("LINEAR")};
}

namespace {

// Codes can come from stored settings, so both ends are checked: in a list of three, 2 gives the
// last text, while 3 and -1 give an empty one.
QString textAt(const QStringList &list, int code)
{
    return code >= 0 && code < list.size() ? list.at(code) : QString();
}

qint16 readCode(const QString &name, const QString &key)
{
    bool ok = false;
    const int value = GetSetting(kPrinterApplication, name, key, QStringLiteral("0")).trimmed().toInt(&ok);
    // Text that is no number and values that do not fit qint16 both become 0: "40000" reads as 0
    // instead of wrapping to a negative code.
    return ok && value >= -32768 && value <= 32767 ? qint16(value) : qint16(0);
}

} // namespace

QString FilmSizeText(int code) { return textAt(FilmSizeTexts(), code); }
QString BitDepthText(int code) { return textAt(BitDepthTexts(), code); }
QString MagnificationText(int code) { return textAt(MagnificationTexts(), code); }

int FilmSizeCode(const QString &text) { return int(FilmSizeTexts().indexOf(text)); }
int BitDepthCode(const QString &text) { return int(BitDepthTexts().indexOf(text)); }
int MagnificationCode(const QString &text) { return int(MagnificationTexts().indexOf(text)); }

// A doubled or trailing separator adds nothing: "A;;B;" gives A and B.
QStringList SplitPrinterNames(const QString &keyNames)
{
    QStringList names;
    for (const QString &name : keyNames.split(QLatin1Char(';')))
        if (!name.isEmpty())
            names << name;
    return names;
}

QStringList ReadPrinterNames()
{
    return SplitPrinterNames(GetSetting(QStringLiteral("PaxScan"), kPrintersSection, QStringLiteral("KeyNames")));
}

bool WritePrinterNames(const QStringList &names)
{
    return SaveSetting(QStringLiteral("PaxScan"), kPrintersSection, QStringLiteral("KeyNames"), names.join(QLatin1Char(';')));
}

PrinterRecord ReadPrinterEntry(const QString &name)
{
    PrinterRecord r;
    r.Name = name;
    r.IP = GetSetting(kPrinterApplication, name, QStringLiteral("IP"));
    r.Port = GetSetting(kPrinterApplication, name, QStringLiteral("Port"));
    r.AET = GetSetting(kPrinterApplication, name, QStringLiteral("AET"));
    r.FilmSize = readCode(name, QStringLiteral("FilmSize"));
    r.Bit = readCode(name, QStringLiteral("Bit"));
    r.Magnification = readCode(name, QStringLiteral("Magnification"));
    return r;
}

bool WritePrinterEntry(const PrinterRecord &r)
{
    bool ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("IP"), r.IP);
    // The call stands before "&& ok", so one failed write does not keep the later values from
    // being written; the result is still false.
    ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("Port"), r.Port) && ok;
    ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("AET"), r.AET) && ok;
    ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("FilmSize"), QString::number(r.FilmSize)) && ok;
    ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("Bit"), QString::number(r.Bit)) && ok;
    ok = SaveSetting(kPrinterApplication, r.Name, QStringLiteral("Magnification"), QString::number(r.Magnification)) && ok;
    return ok;
}

// Leaves "KeyNames" alone; the name leaves that list through WritePrinterNames.
bool DeletePrinterEntry(const QString &name)
{
    return SettingsStore::instance().deleteSection(kPrinterApplication, name);
}

bool IsStorablePrinterName(const QString &name)
{
    const QString trimmed = name.trimmed();
    return !trimmed.isEmpty() && !trimmed.contains(QLatin1Char(';'));
}

#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

// One DICOM film printer as the settings store keeps it:
//   "PaxScan"/"Printers"/"KeyNames"     the printer names joined by ";"
//   "PaxScan"/"Printers"/"LastUsed"     the printer the print dialog chose last
//   "PaxScan\Printers"/<name>/"IP", "Port", "AET"               trimmed texts
//   "PaxScan\Printers"/<name>/"FilmSize", "Bit", "Magnification" list positions as decimal text
// The three codes are positions in the lists below; every writer and reader uses these lists.
struct PrinterRecord
{
    QString Name;
    QString IP;
    QString Port;
    QString AET;
    qint16 FilmSize = 0;
    qint16 Bit = 0;
    qint16 Magnification = 0;
};

// The record the options dialog and the printer editor hand each other: the editor fills it on
// OK; a non-empty Name after the editor closed means the entry was saved, and the options dialog
// clears Name once it has taken the record over.
PrinterRecord &SharedPrinterRecord();

// Store names of the entries.
inline const QString kPrinterApplication = QStringLiteral("PaxScan\\Printers");
inline const QString kPrintersSection = QStringLiteral("Printers");

// The lists behind the codes, in code order.
QStringList FilmSizeTexts();     // "8IN x 10IN", "10IN x 14IN", "14IN x 17IN", "Paper A3/A4"
QStringList BitDepthTexts();     // "8", "10", "12"
QStringList MagnificationTexts(); // "NONE", "CUBIC", "LINEAR"

// Text of a code; "" for a code outside its list.
QString FilmSizeText(int code);
QString BitDepthText(int code);
QString MagnificationText(int code);

// Code of a text (exact comparison); -1 when the list has no such text.
int FilmSizeCode(const QString &text);
int BitDepthCode(const QString &text);
int MagnificationCode(const QString &text);

// "KeyNames" split at ";" (one name when there is no ";"); empty names are left out.
QStringList SplitPrinterNames(const QString &keyNames);
QStringList ReadPrinterNames();
// Stores the names joined by ";" as "KeyNames" ("" for none).
bool WritePrinterNames(const QStringList &names);

// The entry of name: missing texts are "", a missing or unreadable code is 0.
PrinterRecord ReadPrinterEntry(const QString &name);
// Writes the six values of the entry under its Name. False when the store could not be written.
bool WritePrinterEntry(const PrinterRecord &record);
// Removes the entry's section whole.
bool DeletePrinterEntry(const QString &name);

// True when name can be kept in "KeyNames": not empty after trimming and without ";".
bool IsStorablePrinterName(const QString &name);

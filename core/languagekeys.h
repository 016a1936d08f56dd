#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The keys under which the windows find their language texts. Keys that a window builds at run
// time (tabs, list entries, column headers, toolbar buttons) are formed here, so every window and
// the check of the shipped language database agree on them.
namespace LanguageKeys {

// "SSTab1_0" to "SSTab1_2": tab index from 0.
QString tabKey(const QString &tabControl, int tabIndex);
// "cmdImgEnhancement_0": element of a control array.
QString elementKey(const QString &arrayName, int index);
// "tbGeneral_open"; a button without a key is looked up under the bare prefix "tbGeneral_".
QString toolbarKey(const QString &toolbar, const QString &buttonKey);
// "cboPeriod_item1": list entry numbered from 1.
QString itemKey(const QString &list, int number);
// "cboAutoFilter.0", "cboAction.1": dotted list entry.
QString dottedKey(const QString &list, int number);
// "lvWorklist.Column_1": column header numbered from 1.
QString columnKey(const QString &list, int number);
// "qList.Column1": column header, short form.
QString shortColumnKey(const QString &list, int number);
// "ListView1.Item(1)" to "ListView1.Item(8)": label of a patient row.
QString patientRowKey(int row);

// ---- the main window ----
// Buttons, tabs, frames and list entries of the main window, each with the key it takes, in the
// order they are set.
QList<QPair<QString, QString>> mainFormButtonKeys();  // (control name, key)
QList<QPair<QString, QString>> mainFormMenuKeys();    // (menu entry name, key), 46 entries
QStringList mainFormToolbars();                       // "tbGeneral", "tbLayout", "tbXRay", "tbImage"
QStringList mainFormToolbarButtons(const QString &toolbar); // the button keys of the design
QStringList mainFormTitleKeys();                      // labels, patient rows, status bar title

// ---- every window ----
// All keys of tblComponents and of tblTitles that the program looks up.
QStringList componentKeys();
QStringList titleKeys();

} // namespace LanguageKeys

#include "optionform.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "network/editprinterform.h"
#include "network/printerrecord.h"
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>

// The printer page: the printer list, kept in step with the printer entries of the settings store
// ("Printers"/"KeyNames" and one section of "PaxScan\Printers" per printer), and the font of the
// labels printed on the film. Every add, edit and delete acts on the store at once, whatever
// becomes of the dialog afterwards.

namespace {

const QString kUpdateSource = QStringLiteral("OptionForm UpdatePrinterList");

// The texts of a row in column order: name, address, port, AE title, film size, bit depth,
// magnification.
QStringList rowTexts(const QTreeWidgetItem *row)
{
    QStringList texts;
    for (int column = 0; column < 7; ++column)
        texts << row->text(column);
    return texts;
}

} // namespace

QTreeWidgetItem *OptionForm::selectedPrinterRow() const
{
    QTreeWidgetItem *row = lvPrinter->currentItem();
    return row && row->isSelected() ? row : nullptr;
}

void OptionForm::LoadPrinterList()
{
    lvPrinter->clear();
    // Names are split at ";"; an empty name has no entry to show.
    for (const QString &name : ReadPrinterNames()) {
        SharedPrinterRecord() = ReadPrinterEntry(name);
        auto *row = new QTreeWidgetItem(lvPrinter);
        UpdatePrinterList(row, false);
    }
}

void OptionForm::UpdatePrinterList(QTreeWidgetItem *row, bool rewrite)
{
    PrinterRecord &record = SharedPrinterRecord();
    if (!record.Name.isEmpty() && row) {
        row->setText(0, record.Name);
        row->setText(1, record.IP);
        row->setText(2, record.Port);
        row->setText(3, record.AET);
        // Names of the editor's lists; a code outside them leaves its column empty.
        row->setText(4, FilmSizeText(record.FilmSize));
        row->setText(5, BitDepthText(record.Bit));
        row->setText(6, MagnificationText(record.Magnification));
    }
    record.Name.clear();
    if (rewrite) {
        QStringList names;
        for (int i = 0; i < lvPrinter->topLevelItemCount(); ++i)
            names << lvPrinter->topLevelItem(i)->text(0);
        if (!WritePrinterNames(names))
            LogError(75, QStringLiteral("The printer names could not be stored"), kUpdateSource);
    }
}

void OptionForm::cmdAdd_Click()
{
    SharedPrinterRecord().Name.clear();
    if (!editPrinter || !editPrinter(this, 1, {}) || SharedPrinterRecord().Name.isEmpty()) {
        SharedPrinterRecord().Name.clear();
        return; // cancelled: nothing changes
    }
    auto *row = new QTreeWidgetItem(lvPrinter);
    UpdatePrinterList(row, true);
    lvPrinter->setCurrentItem(row);
}

void OptionForm::cmdEdit_Click()
{
    QTreeWidgetItem *row = selectedPrinterRow();
    if (!row)
        return;
    SharedPrinterRecord().Name.clear();
    if (editPrinter && !editPrinter(this, 2, rowTexts(row)))
        SharedPrinterRecord().Name.clear(); // cancelled: the row stays as it was
    UpdatePrinterList(row, true);
}

void OptionForm::cmdDelete_Click()
{
    QTreeWidgetItem *row = selectedPrinterRow();
    if (!row)
        return;
    // A section that is not there (any more) is no reason to keep the row.
    DeletePrinterEntry(row->text(0));
    delete row;
    SharedPrinterRecord().Name.clear();
    UpdatePrinterList(nullptr, true);
}

void OptionForm::cmdEditFont_Click()
{
    QFont font(txtFontType->text());
    font.setBold(txtFontType->font().bold());
    font.setItalic(txtFontType->font().italic());
    qint16 size = 0;
    if (ConvertToInt16(txtFontSize->text(), size) && size > 0)
        font.setPointSize(size);
    if (!chooseFont || !chooseFont(font))
        return; // cancelled: nothing changes
    txtFontType->setText(font.family());
    QFont shown = txtFontType->font();
    shown.setBold(font.bold());
    shown.setItalic(font.italic());
    txtFontType->setFont(shown);
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    txtFontSize->setText(locale.toString(double(float(font.pointSizeF())), 'g', 7));
}

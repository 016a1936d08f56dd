#include "optionform.h"
#include "settings.h"
#include <QLineEdit>
#include <QLocale>
#include <QTreeWidget>

// The printer page: the printer list (kept in step with the printer entries of the settings
// store) and the font of the labels printed on the film.

void OptionForm::LoadPrinterList() {}
void OptionForm::UpdatePrinterList(QTreeWidgetItem *, bool) {}
void OptionForm::cmdAdd_Click() {}
void OptionForm::cmdEdit_Click() {}
void OptionForm::cmdDelete_Click() {}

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

/*
 * Lets the user choose a frame rate, checks it and hands it to the panel library. The constructor
 * builds the widgets and Form_Load fills them from the settings and the language database. Typed
 * keys reach cboFrameRate_KeyPress through an event filter on the combo box's line edit. That
 * guards typing only, so cmdOK_Click pads the text with NormaliseFrameRate and checks the number
 * again before calling V2_SetFrameRate.
 */
#include "framerateform.h"
#include "varianlan.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include "platform/varianlanlibrary.h"
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The smallest rate the box lets the user type (its input mask refuses "0.0" and "0.1").
constexpr double kMinimumFrameRate = 0.2;
} // namespace

FrameRateForm::FrameRateForm(QWidget *owner) : QDialog(owner)
{
    setObjectName("FrameRateForm");
    setWindowTitle("Select Frame Rate");
    setModal(true);
    if (owner)
        setWindowIcon(owner->windowIcon());

    lblFrameRate = new QLabel("Frame Rate:", this);
    lblFrameRate->setObjectName("lblFrameRate");
    lblFrameRate->setTextFormat(Qt::PlainText);
    cboFrameRate = new QComboBox(this);
    cboFrameRate->setObjectName("cboFrameRate");
    cboFrameRate->setEditable(true);
    cboFrameRate->setInsertPolicy(QComboBox::NoInsert);
    // The line edit exists only once the box is editable, so setEditable must come first.
    cboFrameRate->lineEdit()->installEventFilter(this);
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdOK, &QPushButton::clicked, this, &FrameRateForm::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &FrameRateForm::cmdCancel_Click);

    auto *layout = new QVBoxLayout(this);
    auto *field = new QHBoxLayout;
    field->addWidget(lblFrameRate);
    field->addWidget(cboFrameRate, 1);
    layout->addLayout(field);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cmdOK);
    row->addWidget(cmdCancel);
    layout->addLayout(row);

    // Last, because it fills the widgets and looks their texts up by the object names set above.
    Form_Load();
}

void FrameRateForm::Form_Load()
{
    const QString current = Settings().FrameRate;
    cboFrameRate->addItems({"0.200", "0.500", "1.000", "1.500", "2.000", "3.000"});
    int index = cboFrameRate->findText(current);
    // A stored rate outside the list, such as "0.750", is added as a seventh entry so that it can
    // be selected.
    if (index < 0) {
        cboFrameRate->addItem(current);
        index = cboFrameRate->count() - 1;
    }
    cboFrameRate->setCurrentIndex(index);
    cboFrameRate->lineEdit()->setCursorPosition(0);
    cboFrameRate->lineEdit()->deselect();
    try {
        OpenLanguageDatabase();
        lblFrameRate->setText(GetTitleText(lblFrameRate->objectName()));
        // All three texts are fetched before one is set, so a LanguageError among them cannot
        // leave the buttons and title half translated.
        const QString ok = GetComponentText(cmdOK->objectName());
        const QString cancel = GetComponentText(cmdCancel->objectName());
        const QString caption = GetComponentText(objectName());
        cmdOK->setText(ok);
        cmdCancel->setText(cancel);
        setWindowTitle(caption);
    } catch (const LanguageError &) {
        // The design captions stay.
    }
    CloseLanguageDatabase();
}

bool FrameRateForm::cboFrameRate_KeyPress(QChar key)
{
    QLineEdit *edit = cboFrameRate->lineEdit();
    const QString text = edit->text();
    // Backspace passes before the length check, or a full field could not be corrected with it.
    if (key == QChar('\b'))
        return true;
    if (key == QChar('.') && text.contains('.'))
        return false;
    if (!key.isDigit() && key != QChar('.'))
        return false;
    // isDigit also accepts the digits of other scripts; only 0 to 9 may go on.
    if (key.unicode() > 127)
        return false;
    if (text.size() == 5)
        return false;
    if (text.size() == 1 && key != QChar('.')) {
        edit->setText(text + ".");
        edit->setCursorPosition(edit->text().size());
        return true;
    }
    // A leading point becomes "0.": the zero is set here, then the line edit adds the point
    // itself.
    if (text.isEmpty() && key == QChar('.')) {
        edit->setText("0");
        edit->setCursorPosition(1);
        return true;
    }
    // The first decimal after "0." must be 2 or more: "0.1" stops here, "0.2" passes.
    if (text == "0." && key < QChar('2')) {
        MsgBox(this, "FrameRate lower than 0.200 not allowed!", MessageBoxes::Icon::Information);
        return false;
    }
    return true;
}

bool FrameRateForm::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the key, so the mask's answer is inverted below.
    if (watched == cboFrameRate->lineEdit() && event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent *>(event)->text();
        // Only typed characters go through the mask; keys without one (arrows, Delete) and the
        // control characters other than Backspace (Enter, Tab) keep their usual meaning.
        if (typed.size() == 1 && (typed[0] == QChar('\b') || typed[0].unicode() >= 32))
            return !cboFrameRate_KeyPress(typed[0]);
    }
    return QDialog::eventFilter(watched, event);
}

// Works by length alone: "2" gives "2.000", "1." gives "1.000" and "1.5" gives "1.500". "0" and
// "0." become "1.000", and "15" falls back to the former rate. Empty text becomes "00000", which
// cmdOK_Click then refuses as below the minimum.
QString FrameRateForm::NormaliseFrameRate(const QString &t, const QString &former)
{
    auto leadingDigit = [&t] { return t[0] >= QChar('1') && t[0] <= QChar('9'); };
    switch (t.size()) {
    case 5:
        return t;
    case 1:
        return leadingDigit() ? t + ".000" : QStringLiteral("1.000");
    case 2:
        if (!t.endsWith('.'))
            return former;
        return leadingDigit() ? t + "000" : QStringLiteral("1.000");
    case 0:
    case 3:
    case 4:
        return t + QString(5 - t.size(), QChar('0'));
    default:
        return t;
    }
}

void FrameRateForm::cmdOK_Click()
{
    ProgramSettings &s = Settings();
    const PanelStateData &panel = PanelState();
    // Paths that keep the dialog open must enable the button again.
    cmdOK->setEnabled(false);
    if (PanelModelInUse() != 1 || !panel.PanelLinkOpen) {
        MsgBox(this, "No PaxScan 4030E panel is connected: the frame rate was not changed.",
               MessageBoxes::Icon::Information);
        reject();
        return;
    }
    const QString rate = NormaliseFrameRate(cboFrameRate->currentText(), s.FrameRate);
    // The library takes the rate as a number in the user's notation.
    QString localised = rate;
    // With a decimal comma "1.500" is read as "1,500"; rate itself keeps the point for the
    // settings.
    localised.replace('.', QLocale::system().decimalPoint());
    bool ok = false;
    const double value = QLocale::system().toDouble(localised, &ok);
    // Text longer than five characters comes back from NormaliseFrameRate unchanged and is refused
    // here by its length.
    if (!ok || rate.size() != 5) {
        MsgBox(this, "The frame rate \"" + cboFrameRate->currentText() + "\" is not valid.",
               MessageBoxes::Icon::Information);
        cmdOK->setEnabled(true);
        return;
    }
    // Deleting characters can leave a rate the mask would never let through ("0.000", "0.1"):
    // the panel is not sent one below the smallest rate the box allows.
    if (value < kMinimumFrameRate) {
        MsgBox(this, "FrameRate lower than 0.200 not allowed!", MessageBoxes::Icon::Information);
        cmdOK->setEnabled(true);
        return;
    }
    s.FrameRate = rate;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const qint32 rc = V2_SetFrameRate(s.crntModeSelect, value);
    // Restored before the error message can open, so that box does not show the hourglass.
    QApplication::restoreOverrideCursor();
    if (rc == 0)
        SaveSetting("PaxScan", "Scanner", "FrameRate", s.FrameRate);
    else
        MsgBox(this, "#" + QString::number(rc) + " " + GetVarianLanErrorText(rc), MessageBoxes::Icon::Critical);
    // Accepted means the rate was sent; a library error also ends here, after its message.
    accept();
}

void FrameRateForm::cmdCancel_Click()
{
    reject();
}

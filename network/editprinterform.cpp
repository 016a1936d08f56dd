/*
 * Modal dialog for entering a new printer or changing a listed one, with its address, port, AET,
 * film size, bit depth and magnification. The constructor builds the controls and Form_Load fills
 * them in mode 2; the event filter limits what can be typed. OK checks the fields, refuses a name
 * another printer has, writes the entry and then puts it into SharedPrinterRecord(), where the
 * caller of ShowEditPrinterForm finds it. A failed check or write leaves the dialog open with the
 * input kept.
 */
#include "editprinterform.h"
#include "printerrecord.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "database/messageboxes.h"
#include "platform/settingsstore.h"
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The background colour is itself the record of a field being marked: isMarked() compares against
// this value, so both functions must use the same constant.
const QColor kMissingColour(0xFF, 0, 0);
const QColor kNormalColour(0xFF, 0xFF, 0xFF);

QLabel *fixedLabel(const QString &name, const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The position of an item doubles as the code stored in the printer record, so the items must
// stand in code order.
QComboBox *choiceList(const QString &name, const QStringList &items, QWidget *parent)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setEditable(false);
    combo->addItems(items);
    combo->setCurrentIndex(0);
    return combo;
}

// The typed character of a key press, or a null QChar for keys without one (arrows, Delete)
// and for the control characters other than Backspace and Tab.
QChar typedCharacter(QEvent *event)
{
    // The cast is valid only for key events; eventFilter() tests the type before calling. Enter,
    // for example, yields character 13 and so a null QChar, which lets it pass on to the dialog.
    const QString typed = static_cast<QKeyEvent *>(event)->text();
    if (typed.size() != 1)
        return {};
    const QChar c = typed[0];
    return c == QChar('\b') || c == QChar('\t') || c.unicode() >= 32 ? c : QChar();
}

} // namespace

EditPrinterForm::EditPrinterForm(QWidget *owner, qint16 editPrinterMode, const QStringList &selectedRow)
    : QDialog(owner), m_mode(editPrinterMode)
{
    setObjectName("EditPrinterForm");
    setWindowTitle("Printer");
    setModal(true);
    if (owner)
        setWindowIcon(owner->windowIcon());

    auto field = [this](const QString &name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setAutoFillBackground(true);
        edit->installEventFilter(this);
        // Any edit takes the mark off that field, so a red field turns white as soon as the user
        // starts to correct it.
        connect(edit, &QLineEdit::textChanged, this, [this, edit] { setMarked(edit, false); });
        return edit;
    };
    txtName = field("txtName");
    txtIP = field("txtIP");
    txtPort = field("txtPort");
    txtAET = field("txtAET");
    cboFilmSize = choiceList("cboFilmSize", FilmSizeTexts(), this);
    cboBit = choiceList("cboBit", BitDepthTexts(), this);
    cboMagnification = choiceList("cboMagnification", MagnificationTexts(), this);
    // The magnification list gets no filter, so typing there keeps the normal behaviour of a combo
    // box.
    cboFilmSize->installEventFilter(this);
    cboBit->installEventFilter(this);

    lblPrinterName = fixedLabel("lblPrinterName", "Name:", this);
    lblPrinterIP = fixedLabel("lblPrinterIP", "IP:", this);
    lblPrinterPort = fixedLabel("lblPrinterPort", "Port:", this);
    lblPrinterAET = fixedLabel("lblPrinterAET", "AET:", this);
    lblSize = fixedLabel("lblSize", "Format:", this);
    lblBit = fixedLabel("lblBit", "Bit:", this);
    lblMagnification = fixedLabel("lblMagnification", "Magn.:", this);

    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdCancel = new QPushButton("Cancel", this);
    cmdCancel->setObjectName("cmdCancel");
    connect(cmdOK, &QPushButton::clicked, this, &EditPrinterForm::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &EditPrinterForm::cmdCancel_Click);

    auto *form = new QFormLayout;
    form->addRow(lblPrinterName, txtName);
    form->addRow(lblPrinterIP, txtIP);
    form->addRow(lblPrinterPort, txtPort);
    form->addRow(lblPrinterAET, txtAET);
    form->addRow(lblSize, cboFilmSize);
    form->addRow(lblBit, cboBit);
    form->addRow(lblMagnification, cboMagnification);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Sets the normal colour explicitly, so unmarked fields look alike whatever base colour the
    // palette brings.
    for (QLineEdit *edit : {txtName, txtIP, txtPort, txtAET})
        setMarked(edit, false);
    // Runs last, because it writes into the fields, lists and buttons made above.
    Form_Load(selectedRow);
}

void EditPrinterForm::Form_Load(const QStringList &selectedRow)
{
    // In other modes the fields stay empty and so does m_originalName, which makes each listed
    // name count as taken in cmdOK_Click().
    if (m_mode == 2) {
        // A row with too few columns yields empty texts instead of an index out of range.
        auto column = [&selectedRow](int i) { return i < selectedRow.size() ? selectedRow.at(i) : QString(); };
        m_originalName = column(0);
        txtName->setText(column(0));
        txtIP->setText(column(1));
        txtPort->setText(column(2));
        txtAET->setText(column(3));
        // The row holds display texts, which are turned back into codes. A negative code, for a
        // text not recognised, becomes 0 and selects the first entry.
        cboFilmSize->setCurrentIndex(qMax(0, FilmSizeCode(column(4))));
        cboBit->setCurrentIndex(qMax(0, BitDepthCode(column(5))));
        cboMagnification->setCurrentIndex(qMax(0, MagnificationCode(column(6))));
    }
    try {
        OpenLanguageDatabase();
        // All three texts are read before the first is set. If one lookup throws, the English
        // captions from the constructor remain together rather than half translated.
        const QString ok = GetComponentText(cmdOK->objectName());
        const QString cancel = GetComponentText(cmdCancel->objectName());
        const QString caption = GetComponentText(objectName());
        cmdOK->setText(ok);
        cmdCancel->setText(cancel);
        setWindowTitle(caption);
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), "EditPrinterForm Form_Load");
    }
    // Reached after success and after a LanguageError alike, so the database does not stay open
    // behind the dialog.
    CloseLanguageDatabase();
}

bool EditPrinterForm::isMarked(const QLineEdit *field)
{
    return field->palette().color(QPalette::Base) == kMissingColour;
}

void EditPrinterForm::setMarked(QLineEdit *field, bool marked)
{
    // Changes only the base colour in a copy of the field's palette; its other colours are kept.
    QPalette p = field->palette();
    p.setColor(QPalette::Base, marked ? kMissingColour : kNormalColour);
    field->setPalette(p);
}

void EditPrinterForm::cmdOK_Click()
{
    bool missing = false;
    // Goes through all four fields before returning, so every empty one is marked at once. A field
    // with only spaces counts as empty.
    for (QLineEdit *edit : {txtName, txtIP, txtPort, txtAET}) {
        if (edit->text().trimmed().isEmpty()) {
            setMarked(edit, true);
            missing = true;
        }
    }
    // A ";" would split the name in the printer list and leave the entry unreachable.
    if (!missing && !IsStorablePrinterName(txtName->text())) {
        setMarked(txtName, true);
        missing = true;
    }
    if (missing)
        return;
    // Every printer has a section of its own, named after it without regard to case: a second
    // printer under a listed name would overwrite the first one's entry.
    const QString name = txtName->text().trimmed();
    // The printer's own former name is exempt. When "Laser" is edited, "LASER" is accepted
    // although it matches the list, but the name of another listed printer is refused.
    for (const QString &listed : ReadPrinterNames()) {
        if (listed.compare(name, Qt::CaseInsensitive) == 0 && listed.compare(m_originalName, Qt::CaseInsensitive) != 0) {
            setMarked(txtName, true);
            QString text;
            try {
                OpenLanguageDatabase();
                text = GetTitleText(QStringLiteral("PrinterNameListed"));
            } catch (const LanguageError &e) {
                LogError(e.number(), e.description(), "EditPrinterForm cmdOK_Click");
            }
            // Closed before the message box, which waits for the user.
            CloseLanguageDatabase();
            // Covers a failed lookup as well as an empty text, so the user is told the reason in
            // either case.
            if (text.isEmpty())
                text = QStringLiteral("A printer of this name is already listed. Please choose another name.");
            // Adds the name as it is spelled in the list, which can differ in case from what was
            // typed.
            MsgBox(this, text + "\n\n" + listed, MessageBoxes::Icon::Exclamation);
            return;
        }
    }

    PrinterRecord record;
    record.Name = txtName->text().trimmed();
    record.IP = txtIP->text().trimmed();
    record.Port = txtPort->text().trimmed();
    record.AET = txtAET->text().trimmed();
    // The list position is the code, the counterpart of the conversions in Form_Load().
    record.FilmSize = qint16(cboFilmSize->currentIndex());
    record.Bit = qint16(cboBit->currentIndex());
    record.Magnification = qint16(cboMagnification->currentIndex());
    // On failure the error is logged and shown, the dialog stays open and the shared record keeps
    // its former content.
    if (!WritePrinterEntry(record)) {
        const QString description = "The printer entry could not be saved in " + SettingsStore::instance().filePath();
        LogError(75, description, "EditPrinterForm cmdOK_Click");
        MsgBox(this, "Error #75: " + description, MessageBoxes::Icon::Critical);
        return;
    }
    // Set only after the entry has been written, and before accept(), because the caller reads it
    // once exec() returns.
    SharedPrinterRecord() = record;
    accept();
}

void EditPrinterForm::cmdCancel_Click()
{
    reject();
}

bool EditPrinterForm::txtIP_KeyPress(QChar key)
{
    // isDigit() is also true for digits of other scripts, so the limit of 128 leaves just 0 to 9;
    // U+0663, for instance, is refused. Backspace and Tab are let through so that correcting and
    // moving on still work.
    return key.isDigit() && key.unicode() < 128 ? true : key == QChar('.') || key == QChar('\b') || key == QChar('\t');
}

bool EditPrinterForm::txtPort_KeyPress(QChar key)
{
    // Shares the key set of the IP field, so a change there applies to the port as well.
    return txtIP_KeyPress(key);
}

bool EditPrinterForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const QChar typed = typedCharacter(event);
        // Keys without a typed character, such as the arrows, reach the control untouched, which
        // keeps the choice lists usable from the keyboard.
        if (!typed.isNull()) {
            if (watched == txtIP && !txtIP_KeyPress(typed))
                return true;
            if (watched == txtPort && !txtPort_KeyPress(typed))
                return true;
            // The film size and bit depth are pure choice lists: typing does not pick an entry.
            if ((watched == cboFilmSize || watched == cboBit) && typed != QChar('\t'))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool ShowEditPrinterForm(QWidget *owner, qint16 editPrinterMode, const QStringList &selectedRow)
{
    EditPrinterForm editor(owner, editPrinterMode, selectedRow);
    editor.exec();
    // The shared record can still hold a printer from an earlier call, so its name alone proves
    // nothing; the dialog must also have been accepted.
    return editor.result() == QDialog::Accepted && !SharedPrinterRecord().Name.isEmpty();
}

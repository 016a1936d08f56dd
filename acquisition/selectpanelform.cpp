/*
 * Builds the panel-choice dialog and turns its answer into settings. The constructor creates the
 * widgets with English texts, then Form_Load fills the model list and replaces the texts with
 * those of the language database. The event filter keeps keystrokes from changing the model, and
 * OK writes the choice to the program settings, the panel state and the stored settings.
 */
#include "selectpanelform.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "platform/settingsstore.h"
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

SelectPanelForm::SelectPanelForm(QWidget *parent) : QDialog(parent)
{
    setObjectName("SelectPanelForm");
    setWindowTitle("Varian PaxScan");
    auto *grid = new QGridLayout(this);
    lblPanMod = new QLabel("Varian Panel Model:", this);
    lblPanMod->setObjectName("lblPanMod");
    cboPanMod = new QComboBox(this);
    cboPanMod->setObjectName("cboPanMod");
    cboPanMod->installEventFilter(this); // a choice from the list only
    lblSerialNo = new QLabel("Serial No", this);
    lblSerialNo->setObjectName("lblSerialNo");
    txtSerial = new QLineEdit(this);
    txtSerial->setObjectName("txtSerial");
    // cmdOK_Click accepts a serial by its length of 7, so this limit and that test must change
    // together; "1234-56" fits exactly.
    txtSerial->setMaxLength(7);
    // Digits and at most one "-", also for pasted text.
    txtSerial->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*-?[0-9]*"), txtSerial));
    lblSerialEx = new QLabel("(i.E. 1234-56)", this);
    lblSerialEx->setObjectName("lblSerialEx");
    cmdOK = new QPushButton("OK", this);
    cmdOK->setObjectName("cmdOK");
    cmdOK->setDefault(true);
    cmdLater = new QPushButton("Later", this);
    cmdLater->setObjectName("cmdLater");
    for (QLabel *l : {lblPanMod, lblSerialNo, lblSerialEx})
        l->setTextFormat(Qt::PlainText);
    grid->addWidget(lblPanMod, 0, 0);
    grid->addWidget(cboPanMod, 0, 1, 1, 2);
    grid->addWidget(lblSerialNo, 1, 0);
    grid->addWidget(txtSerial, 1, 1);
    grid->addWidget(lblSerialEx, 1, 2);
    grid->addWidget(cmdOK, 2, 1);
    grid->addWidget(cmdLater, 2, 2);
    connect(cmdOK, &QPushButton::clicked, this, &SelectPanelForm::cmdOK_Click);
    connect(cmdLater, &QPushButton::clicked, this, &SelectPanelForm::cmdLater_Click);
    // Must come last: it uses the combo box, labels and buttons created above.
    Form_Load();
}

void SelectPanelForm::Form_Load()
{
    // The position in this list is what gets stored as PaxScanIndex (0 for 4030-R, 1 for 4030-E),
    // so reordering the entries would change the meaning of settings already saved.
    cboPanMod->addItem("PaxScan 4030-R");
    cboPanMod->addItem("PaxScan 4030-E (Ethernet)");
    cboPanMod->setCurrentIndex(0);
    try {
        OpenLanguageDatabase();
        // The object names are the lookup keys, so renaming a widget loses its translation. An
        // empty result keeps the English text from the constructor.
        for (QLabel *l : {lblPanMod, lblSerialNo, lblSerialEx})
            if (const QString text = GetTitleText(l->objectName()); !text.isEmpty())
                l->setText(text);
        for (QPushButton *b : {cmdOK, cmdLater}) {
            // Each button has its own try, so a failed lookup for one is logged, leaves its
            // English text, and still lets the other button be looked up and the database be
            // closed.
            try {
                const QString text = GetComponentText(b->objectName());
                b->setText(text);
            } catch (const LanguageError &e) {
                LogError(e.number(), e.description(), "SelectPanelForm Form_Load");
            }
        }
        CloseLanguageDatabase();
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), "SelectPanelForm Form_Load");
    }
}

// Returning true stops the event before the combo box sees it, so letters and arrow keys cannot
// change the model there. Events of other kinds, such as mouse clicks, go on to the base class.
bool SelectPanelForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == cboPanMod && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Tab and the dialog keys still move on; every other key is discarded.
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Return && key != Qt::Key_Enter
            && key != Qt::Key_Escape)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SelectPanelForm::cmdOK_Click()
{
    ProgramSettings &s = Settings();
    // Takes effect in memory on every OK, whatever the serial; it is written to the stored
    // settings only in the branch below.
    s.PaxScanIndex = qint16(cboPanMod->currentIndex());
    const QString serial = txtSerial->text();
    // With a shorter serial, the panel serial number and folder stay as they were and the dialog
    // still closes as accepted.
    if (serial.size() == 7) {
        PanelState().PanelSerialNumber = serial;
        s.VarianPath = "C:\\IMAGERs\\" + serial.trimmed();
        // The model is stored with the folder, so the next start opens the same panel kind.
        SaveSetting("PaxScan", "Scanner", "VarianPath", s.VarianPath);
        SaveSetting("PaxScan", "Scanner", "PaxScanIndex", QString::number(s.PaxScanIndex));
    }
    accept();
}

// Closes with the Rejected result, as Escape does, so a caller can tell it from OK.
void SelectPanelForm::cmdLater_Click() { reject(); }

/*
 * Connects the main window's panel commands to their handlers and carries the panel link from
 * opening to closing. The two start-up routines open the link, set the mode and then offer the
 * offset calibration; a refused open ends the set-up there. They record the link in PanelState,
 * and later commands depend on it: changing the mode, calibrating and the touch X-ray button all
 * need PanelLinkOpen. Mode entries carry their mode number as action data; a click sends that
 * number to the library first, and setting, stored value and check mark follow only if it was not
 * refused.
 */
#include "panelcontrols.h"
#include "acquireimageform.h"
#include "dialogrunner.h"
#include "framerateform.h"
#include "offsetform.h"
#include "varianlan.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/databasetexts.h"
#include "database/messageboxes.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "platform/varianlanlibrary.h"
#include "platform/varianlibrary.h"
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <memory>

namespace {

void showError(MainWindow &form, const QString &text)
{
    MsgBox(&form, text, MessageBoxes::Icon::Critical, MessageBoxes::Buttons::Ok, AppState().AppTitle);
}

QString code(qint32 rc)
{
    return QString::number(rc);
}

} // namespace

// The main window becomes the QObject parent and so deletes this object. The controls must exist
// already, because their pointers are copied into m_controls and connected here.
PanelControls::PanelControls(MainWindow &form, const Controls &controls)
    : QObject(&form), m_form(form), m_controls(controls)
{
    // of() searches for this name among the window's direct children, so both must change
    // together.
    setObjectName("PanelControls");
    connect(controls.mnuXRay, &QAction::triggered, this, &PanelControls::mnuXRay_Click);
    connect(form.mnuCalibration, &QAction::triggered, this, &PanelControls::mnuCalibration_Click);
    connect(controls.mnuSelectFrameRate, &QAction::triggered, this, &PanelControls::mnuSelectFrameRate_Click);
    connect(controls.mnuGainCalibration, &QAction::triggered, this, &PanelControls::mnuGainCalibration_Click);
    // The toolbar reports only the action, so its "key" property selects the command; an action
    // without that property gives an empty key, which tbXRay_ButtonClick ignores.
    connect(form.tbXRay, &QToolBar::actionTriggered, this,
            [this](QAction *button) { tbXRay_ButtonClick(button->property("key").toString()); });
    connect(controls.cmdTouchXRay, &QPushButton::clicked, this, &PanelControls::cmdTouchXRay_Click);
    connect(controls.cmdTouchCalibrate, &QPushButton::clicked, this, &PanelControls::mnuCalibration_Click);
    for (QAction *item : *controls.mnuVarianModeSelect) {
        item->setCheckable(true);
        // The position is looked up at the click instead of being captured, because
        // LoadVarianModeSelectMenu can add and remove entries later.
        connect(item, &QAction::triggered, this,
                [this, item] { mnuVarianModeSelect_Click(int(m_controls.mnuVarianModeSelect->indexOf(item))); });
    }
}

PanelControls *PanelControls::of(MainWindow &form)
{
    return form.findChild<PanelControls *>("PanelControls", Qt::FindDirectChildrenOnly);
}

// ---- start-up -----------------------------------------------------------------------------------

void PanelControls::InitPanel4030R()
{
    const ProgramSettings &s = Settings();
    PanelStateData &panel = PanelState();
    m_controls.mnuSelectFrameRate->setVisible(false);
    // Without a link the rest is pointless: PanelLinkOpen is not set, no calibration is offered,
    // and MainFormLoading is cleared here because the routine ends early.
    qint32 rc = V_open_link(0, s.VarianPath, QString(), 0);
    if (rc != 0) {
        showError(m_form, "Error #" + code(rc) + ": " + Messages()[2]);
        m_form.MainFormLoading = false;
        return;
    }
    // Recorded before the mode and correction calls, so that a failure in those still leaves a
    // link that ClosePanelLink will close. Model 0 is the 4030R, 1 the 4030E, -1 none.
    panel.PanelLinkOpen = true;
    panel.PanelLinkModel = 0;
    V_select_mode(s.crntModeSelect);
    rc = V_set_correction(1, 1, 1, 1);
    if (rc != 0) {
        showError(m_form, "Error #" + code(rc) + ": " + Messages()[3]);
    } else {
        rc = V_io_enable(0);
        if (s.Debug == 1)
            LogDebug("IO_Enable: " + code(rc));
        rc = V_io_query_status(panel.PanelStatus, panel.PanelReady);
        if (s.Debug == 1)
            LogDebug("Query Status: " + code(rc));
    }
    // Also reached after a refused correction, which skips only the I/O calls above: the link is
    // open either way.
    showOffsetForm(true);
}

void PanelControls::InitPanel4030E()
{
    const ProgramSettings &s = Settings();
    PanelStateData &panel = PanelState();
    qint32 rc = V2_open_link(s.VarianPath);
    if (rc != 0) {
        showError(m_form, "Error #" + code(rc) + ": (Open Link) " + Messages()[2]);
        m_form.MainFormLoading = false;
        return;
    }
    panel.PanelLinkOpen = true;
    panel.PanelLinkModel = 1;
    if (s.Debug == 1)
        V2_set_debug(1);
    // A refused mode or rate is reported and the set-up goes on, as for the 4030R: the link is
    // open, so the offset calibration is offered all the same.
    rc = V2_select_mode(s.crntModeSelect);
    // Mode and rate calls of this library count as refused only above 0, while the 4030R calls
    // fail on any non-zero code. mnuVarianModeSelect_Click keeps the same distinction.
    if (rc > 0)
        showError(m_form, "Error #" + code(rc) + ": (Select Mode) " + GetVarianLanErrorText(rc));
    // The stored rate has a "."; the library takes it as a number in the user's notation.
    QString text = s.FrameRate;
    // Where the system writes a decimal comma, "7.5" becomes "7,5", which the same locale then
    // reads as 7.5. Both steps must use the same locale, or a valid rate could be rejected or
    // misread.
    text.replace('.', QLocale::system().decimalPoint());
    bool ok = false;
    const double rate = QLocale::system().toDouble(text, &ok);
    if (!ok) {
        // An unreadable rate is not sent to the panel; this code takes the place of the library's
        // result in the check below.
        rc = kPanelBadParameter;
        LogError(rc, "The stored frame rate \"" + s.FrameRate + "\" is no number", "MainForm InitPanel4030E");
    } else {
        rc = V2_SetFrameRate(s.crntModeSelect, rate);
    }
    if (rc > 0)
        showError(m_form, "Error #" + code(rc) + ": (Select Mode) " + GetVarianLanErrorText(rc));
    showOffsetForm(true);
}

// A second call returns at once, because the first clears PanelLinkOpen. The model is fetched
// before the state is reset, since it decides which library gets the close call.
void PanelControls::ClosePanelLink()
{
    PanelStateData &panel = PanelState();
    if (!panel.PanelLinkOpen)
        return;
    const qint16 model = PanelModelInUse();
    if (model == 0)
        V_close_link(0);
    else if (model == 1)
        V2_close_link();
    panel.PanelLinkOpen = false;
    panel.PanelLinkModel = -1;
}

// ---- mode menu ----------------------------------------------------------------------------------

QStringList PanelControls::GetVarianModeFolders()
{
    QStringList modes;
    const QString folder = Settings().VarianPath;
    // QDir takes an empty path for the current directory, whose sub-folders are no panel modes.
    if (folder.isEmpty())
        return modes;
    const QDir dir(ProgramFolder::mapWindowsPath(folder));
    if (!dir.exists())
        return modes;
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!name.isEmpty() && name[0] >= QChar('0') && name[0] <= QChar('9'))
            modes << name;
    return modes;
}

int PanelControls::ModeNumber(const QString &folderName)
{
    // The digits among the first two characters, from the start ("1_A" gives 1).
    QString digits;
    for (int i = 0; i < qMin<qsizetype>(2, folderName.size()) && folderName[i] >= QChar('0') && folderName[i] <= QChar('9'); ++i)
        digits += folderName[i];
    // At most two digits count, so "123_X" gives 12. A name without a leading digit leaves the
    // text empty, and toInt() turns that into 0.
    return digits.toInt();
}

// Can run repeatedly: entries are reused by position and only missing ones are created, so none is
// connected twice. With one entry and three folders, index 0 is reused, while 1 and 2 each equal
// the list size when reached and are appended.
void PanelControls::LoadVarianModeSelectMenu()
{
    const QStringList modes = GetVarianModeFolders();
    QList<QAction *> &items = *m_controls.mnuVarianModeSelect;
    const qint32 current = Settings().crntModeSelect;
    for (int i = 0; i < modes.size(); ++i) {
        if (i == items.size()) {
            QAction *item = m_controls.mnuVarianMode->addAction(modes[i]);
            item->setObjectName("mnuVarianModeSelect");
            item->setCheckable(true);
            connect(item, &QAction::triggered, this,
                    [this, item] { mnuVarianModeSelect_Click(int(m_controls.mnuVarianModeSelect->indexOf(item))); });
            items.append(item);
        }
        QAction *item = items[i];
        const int mode = ModeNumber(modes[i]);
        item->setText(modes[i]);
        item->setData(QString::number(mode));
        item->setVisible(true);
        item->setEnabled(true);
        item->setChecked(mode == current);
    }
    // Surplus items go, from the last one down; the first item stays, hidden, when the folder
    // holds no mode, and the sub-menu is then greyed.
    while (items.size() > qMax<qsizetype>(1, modes.size())) {
        QAction *item = items.takeLast();
        m_controls.mnuVarianMode->removeAction(item);
        // The entry leaves list and menu at once but is destroyed from the event loop, so a signal
        // it is still sending does not lose its sender.
        item->deleteLater();
    }
    if (modes.isEmpty() && !items.isEmpty()) {
        items[0]->setVisible(false);
        items[0]->setChecked(false);
        // Invalid data marks the entry as no mode: checkCurrent never checks it, and a click on it
        // fails the number conversion and changes nothing.
        items[0]->setData(QVariant());
    }
    m_controls.mnuVarianMode->menuAction()->setEnabled(!modes.isEmpty());
}

// Qt has already toggled the checkable entry when this runs. Every way out therefore sets the
// marks again: by the stored mode after a failure, on the clicked entry after a success.
void PanelControls::mnuVarianModeSelect_Click(int index)
{
    const QList<QAction *> &items = *m_controls.mnuVarianModeSelect;
    auto checkCurrent = [&items] {
        const qint32 current = Settings().crntModeSelect;
        for (QAction *item : items)
            item->setChecked(item->data().isValid() && item->data().toString().toInt() == current);
    };
    // value() yields nullptr for an index outside the list, such as the -1 of an entry no longer
    // in it; ok then stays false and the click is dropped.
    QAction *clicked = items.value(index);
    bool ok = false;
    const int mode = clicked ? clicked->data().toString().toInt(&ok) : 0;
    if (!PanelState().PanelLinkOpen || !ok) {
        checkCurrent();
        return;
    }
    ProgramSettings &s = Settings();
    const qint16 model = PanelModelInUse();
    qint32 rc = 0;
    bool refused = false;
    if (model == 1) {
        rc = V2_select_mode(mode);
        refused = rc > 0;
    } else if (model == 0) {
        rc = V_select_mode(mode);
        refused = rc != 0;
    }
    if (refused) {
        // The panel keeps its mode: so do the setting and the check mark.
        const QString text = model == 1 ? GetVarianLanErrorText(rc) : QStringLiteral("The panel did not accept the mode.");
        LogError(rc, "Mode " + QString::number(mode) + " refused: " + text, "MainForm mnuVarianModeSelect_Click");
        checkCurrent();
        showError(m_form, "Error #" + code(rc) + ": (Select Mode) " + text);
        return;
    }
    s.crntModeSelect = mode;
    SaveSetting("PaxScan", "Scanner", "crntModeSelect", QString::number(mode));
    // Compares entries, not numbers: "1_A" and "01_B" both mean mode 1, yet only the one clicked
    // gets the mark.
    for (QAction *item : items)
        item->setChecked(item == clicked);
}

// ---- commands -----------------------------------------------------------------------------------

bool PanelControls::PatientTaken()
{
    // The button's image is itself the flag: any name but "xraygray" counts as a taken patient.
    if (m_form.XRayButtonImage() != QLatin1String("xraygray"))
        return true;
    // No patient taken yet: say what is missing instead of doing nothing. Rows typed in without
    // taking a patient do not count as one.
    if (CheckPatientFields(&m_form)) {
        // The text table may give nothing for this key, hence the built-in English sentence.
        QString text = DbTitleText(QStringLiteral("NoPatientTaken"));
        if (text.isEmpty())
            text = QStringLiteral("No patient has been taken yet. Please choose a patient first.");
        MsgBox(&m_form, text, MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, AppState().AppTitle);
    }
    return false;
}

void PanelControls::mnuXRay_Click()
{
    if (!PatientTaken())
        return;
    m_form.CommonDialogInitDir = ProgramFolder::path();
    // The link is not asked for here, unlike in cmdTouchXRay_Click, so the menu opens the
    // acquisition dialog even without a panel.
    if (CheckPatientFields(&m_form))
        AcquireImageForm::Show(&m_form);
}

void PanelControls::cmdTouchXRay_Click()
{
    if (!PatientTaken())
        return;
    m_form.CommonDialogInitDir = ProgramFolder::path();
    if (CheckPatientFields(&m_form) && PanelState().PanelLinkOpen)
        AcquireImageForm::Show(&m_form);
}

void PanelControls::tbXRay_ButtonClick(const QString &key)
{
    // "send" belongs to the sending side, which handles that button itself.
    if (key == QLatin1String("xray"))
        cmdTouchXRay_Click();
    else if (key == QLatin1String("calibrate"))
        mnuCalibration_Click();
}

// Menu, toolbar, touch button and the scan watcher's idle trigger all end here. A closed link
// returns without a message, so the idle trigger does not disturb the user on a machine without a
// panel.
void PanelControls::mnuCalibration_Click()
{
    const PanelStateData &panel = PanelState();
    if (!panel.PanelLinkOpen)
        return;
    // The watcher tests this flag before it triggers, so the message normally answers a user's own
    // click.
    if (panel.AcquisitionDialogOpen) {
        MsgBox(&m_form, Messages()[53], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, AppState().AppTitle);
        return;
    }
    showOffsetForm();
}

void PanelControls::showOffsetForm(bool atStart)
{
    // One calibration dialog at a time, whoever asks for it meanwhile.
    static bool showing = false;
    if (showing)
        return;
    showing = true;
    // takeLoaded() hands the dialog over once, so it is owned from here and deleted on either
    // branch.
    std::unique_ptr<OffsetForm> loaded(OffsetForm::takeLoaded());
    if (atStart && loaded) {
        // The dialog was loaded before the main window existed. Passing its flags along matters:
        // setParent() with the parent alone clears the window flags and would embed the dialog in
        // the main window instead of showing it as a window.
        loaded->setParent(&m_form, loaded->windowFlags());
        loaded->setWindowIcon(m_form.windowIcon());
        DialogRunner::exec(*loaded);
    } else {
        loaded.reset(); // loaded for the start only: a later showing reads the state of now
        OffsetForm form(&m_form);
        DialogRunner::exec(form);
    }
    showing = false;
}

void PanelControls::mnuSelectFrameRate_Click()
{
    FrameRateForm form(&m_form);
    DialogRunner::exec(form);
}

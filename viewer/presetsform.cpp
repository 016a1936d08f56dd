/*
 * Edits the preset of one body part in a dialog that exists at most once, with s_instance as its
 * shared handle. A choice in the body-part combo runs cmbBodypart_Click, which stores the position
 * and has LoadPreset fill the controls; SavePreset reads the same controls back into the file.
 * open must run Form_Load before the dialog is shown, because InitPresetsForm fills the lists that
 * LoadPreset selects from. Each way of closing ends in Form_QueryUnload, which stores the position
 * on screen, restores the earlier tool and releases s_instance.
 */
#include "presetsform.h"
#include "platform/namedcontrols.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "viewer/bodypartcontrols.h"
#include "viewer/bodypartpresets.h"
#include "viewer/viewertools.h"
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

namespace {

// Form_Load reads the window position under this key and Form_QueryUnload writes it, so both must
// use the same one.
const char *kPositionKey = "PresetsForm";

using NamedControls::label;

// Buttons here never become the default button by getting the focus.
QPushButton *button(const char *name, const char *caption, QWidget *parent)
{
    QPushButton *b = NamedControls::button(name, caption, parent);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in an offset
    // field could then press one of them.
    b->setAutoDefault(false);
    return b;
}

QSlider *slider(const char *name, int maximum, QWidget *parent)
{
    auto *s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromLatin1(name));
    // The range also guards LoadPreset: setValue clamps, so a strength of 45 in a preset file ends
    // up as 30 on sldEnhance.
    s->setRange(0, maximum);
    s->setSingleStep(1);
    s->setPageStep(5);
    return s;
}

// Deletes a folder with everything in it, read-only entries included.
bool removeFolder(const QString &folder)
{
    // Hidden and system entries are listed too, since they would otherwise keep their permissions
    // and could block the deletion. Links to folders are not followed, so the walk stays inside
    // the folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        // Changing the permissions of a link would change its target, which may lie outside the
        // folder.
        if (!QFileInfo(entry).isSymLink())
            QFile::setPermissions(entry, QFile::permissions(entry) | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOwner);
    }
    // The iterator returns only what lies below the folder, so the folder itself needs its own
    // change; its entries cannot be removed without write permission on it.
    QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // removeRecursively goes on after an entry it cannot delete, so false can mean a folder that
    // is already partly emptied.
    return QDir(folder).removeRecursively();
}

} // namespace

// Being a QPointer, it turns null by itself when the dialog is destroyed, for example together
// with its parent window.
QPointer<PresetsForm> PresetsForm::s_instance;

// Builds the controls with fixed English captions and empty lists; InitPresetsForm later puts in
// the language texts and entries. The signals are connected here, before the lists are filled,
// which is why the filling code has to block them.
PresetsForm::PresetsForm(MainWindow *mainForm) : QDialog(mainForm), m_main(mainForm)
{
    setObjectName("PresetsForm");
    setWindowTitle("Presets");
    auto *grid = new QGridLayout(this);
    int row = 0;
    // row is captured by reference, so the two button rows added later with row++ continue below
    // the last control.
    const auto addRow = [&](QLabel *l, QWidget *w) {
        grid->addWidget(l, row, 0);
        grid->addWidget(w, row, 1);
        ++row;
    };
    lblBodypart = label("lblBodypart", "Bodypart:", this);
    cmbBodypart = new QComboBox(this);
    cmbBodypart->setObjectName("cmbBodypart");
    addRow(lblBodypart, cmbBodypart);
    lblWidthOffset = label("lblWidthOffset", "Width offset:", this);
    txtwindoww = new QLineEdit(this);
    txtwindoww->setObjectName("txtwindoww");
    addRow(lblWidthOffset, txtwindoww);
    lblLevelOffset = label("lblLevelOffset", "Level offset:", this);
    txtwindowl = new QLineEdit(this);
    txtwindowl->setObjectName("txtwindowl");
    addRow(lblLevelOffset, txtwindowl);
    for (QLineEdit *e : {txtwindoww, txtwindowl}) {
        // Pasted text obeys the same rule as typed keys: digits and "-".
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-0-9]*")), e));
        // The filter drops unwanted keys before the field sees them; the validator covers the ways
        // of entering text that bypass the keyboard.
        e->installEventFilter(this);
    }
    lblEdgeEnhancement = label("lblEdgeEnhancement", "Edge enhancement:", this);
    sldEnhance = slider("sldEnhance", 30, this);
    addRow(lblEdgeEnhancement, sldEnhance);
    lblEdgeLength = label("lblEdgeLength", "Edge length:", this);
    sldLength = slider("sldLength", 50, this);
    addRow(lblEdgeLength, sldLength);
    lblRotation = label("lblRotation", "Rotation:", this);
    cboRot = new QComboBox(this);
    cboRot->setObjectName("cboRot");
    addRow(lblRotation, cboRot);
    lblFlip = label("lblFlip", "Flip:", this);
    cboFlip = new QComboBox(this);
    cboFlip->setObjectName("cboFlip");
    addRow(lblFlip, cboFlip);
    Label1 = label("Label1", "Autom. Filter:", this);
    cboAutoFilter = new QComboBox(this);
    cboAutoFilter->setObjectName("cboAutoFilter");
    addRow(Label1, cboAutoFilter);
    lblHistoInfo = label("lblHistoInfo", "Histogram:", this);
    sldHisto = slider("sldHisto", 100, this);
    addRow(lblHistoInfo, sldHisto);
    for (QComboBox *c : {cmbBodypart, cboRot, cboFlip})
        c->installEventFilter(this);

    auto *roiRow = new QHBoxLayout;
    cmdAutoROI = button("cmdAutoROI", "Auto ROI", this);
    cmdClearROI = button("cmdClearROI", "Clear ROI", this);
    roiRow->addWidget(cmdAutoROI);
    roiRow->addWidget(cmdClearROI);
    grid->addLayout(roiRow, row++, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    cmdSave = button("cmdSave", "Save", this);
    cmdClose = button("cmdClose", "Close", this);
    buttons->addStretch(1);
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdClose);
    grid->addLayout(buttons, row++, 0, 1, 2);

    // The buttons below the visible area of the design.
    cmdDefault = button("cmdDefault", "Default", this);
    cmdDelete = button("cmdDelete", "Delete", this);
    cmdLoadLUT = button("cmdLoadLUT", "Load LUT", this);
    cmdSaveLUT = button("cmdSaveLUT", "Save LUT", this);
    cmdStretch = button("cmdStretch", "Stretch", this);
    cmdROI = button("cmdROI", "ROI", this);
    cmdApply = button("cmdApply", "Apply", this);
    cmdExit = button("cmdExit", "Exit", this);
    // They are in no layout, and showing the dialog would show these children as well unless they
    // are hidden explicitly.
    for (QPushButton *b : {cmdDefault, cmdDelete, cmdLoadLUT, cmdSaveLUT, cmdStretch, cmdROI, cmdApply, cmdExit})
        b->hide();

    // This signal also fires when code changes the index, and InitPresetsForm relies on that to
    // load the first preset. It does not fire when the index stays the same, so choosing the
    // current entry again does not reload the file.
    connect(cmbBodypart, &QComboBox::currentIndexChanged, this, [this](int) { cmbBodypart_Click(); });
    connect(cmdSave, &QPushButton::clicked, this, &PresetsForm::cmdSave_Click);
    connect(cmdClose, &QPushButton::clicked, this, &PresetsForm::cmdClose_Click);
    connect(cmdExit, &QPushButton::clicked, this, &PresetsForm::cmdExit_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &PresetsForm::cmdDelete_Click);
    connect(cmdAutoROI, &QPushButton::clicked, this, &PresetsForm::cmdAutoROI_Click);
    connect(cmdClearROI, &QPushButton::clicked, this, &PresetsForm::cmdClearROI_Click);
    connect(cmdROI, &QPushButton::clicked, this, &PresetsForm::cmdROI_Click);
    connect(cmdDefault, &QPushButton::clicked, this, &PresetsForm::cmdDefault_Click);
    connect(cmdLoadLUT, &QPushButton::clicked, this, &PresetsForm::cmdLoadLUT_Click);
    connect(cmdSaveLUT, &QPushButton::clicked, this, &PresetsForm::cmdSaveLUT_Click);
    connect(cmdApply, &QPushButton::clicked, this, &PresetsForm::cmdApply_Click);
    setFixedSize(sizeHint());
}

PresetsForm *PresetsForm::instance() { return s_instance.data(); }

QString PresetsForm::CurrentBodyPart()
{
    PresetsForm *form = s_instance.data();
    return form && form->cmbBodypart ? form->cmbBodypart->currentText() : QString();
}

PresetsForm *PresetsForm::open(MainWindow &form)
{
    // Null tells both callers that there is nothing left to show, so they neither show nor delete
    // the dialog that is already open.
    if (PresetsForm *loaded = s_instance.data()) {
        loaded->raise();
        loaded->activateWindow();
        return nullptr; // already open: the one dialog comes to the front
    }
    auto *dialog = new PresetsForm(&form);
    // Set before Form_Load, which can already put up message 23 through LoadPreset; a further call
    // of open meanwhile then finds this dialog instead of building a second one.
    s_instance = dialog;
    dialog->Form_Load();
    return dialog;
}

void PresetsForm::cmdEditSettings_Click(MainWindow &form)
{
    // Recorded only when the dialog opens: pressed again while it is open (perhaps with its own
    // region tool chosen meanwhile), the tool to come back to stays the one from before.
    if (!s_instance)
        Viewer().PreviousTool = ViewerTools::GetCurrentTool();
    if (PresetsForm *dialog = open(form)) {
        // After this function no caller holds the modeless dialog, so closing it must also delete
        // it. The modal variant deletes its dialog itself after exec.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(false);
        dialog->show();
    }
}

void PresetsForm::cmdTouchEditSettings_Click(MainWindow &form)
{
    // The dialog is a child of the main window and can be destroyed while exec runs; the QPointer
    // is then null and deleteLater is skipped.
    QPointer<PresetsForm> dialog = open(form);
    if (!dialog)
        return;
    dialog->exec();
    if (dialog)
        dialog->deleteLater();
}

void PresetsForm::Form_Load()
{
    const WindowSettings ws = GetWindowSettings(kPositionKey);
    // A width or height of 0 means that no position is stored, and the dialog is centred instead:
    // in an area of 1920 x 1040 at the origin, whose centre is (959, 519), a dialog of 400 x 500
    // goes to (759, 269). Of stored settings only left and top are used, because the size is
    // fixed.
    if (ws.Width != 0 && ws.Height != 0) {
        move(TwipsToPixels(ws.Left), TwipsToPixels(ws.Top));
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    try {
        // The texts of the rotation and flip lists are read outside the inner try blocks, so a
        // LanguageError from them arrives here. It is logged and the dialog still opens.
        InitPresetsForm();
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), "PresetsForm Form_Load");
    }
}

void PresetsForm::InitPresetsForm()
{
    if (m_main)
        setWindowIcon(m_main->windowIcon());
    // A combo selects the first entry added to it. Unblocked, that would run cmbBodypart_Click and
    // overwrite the stored BodypartIndex with 0 before it is read at the end of this method.
    cmbBodypart->blockSignals(true);
    cmbBodypart->clear();
    if (m_main && m_main->cmbBodypart)
        for (int i = 0; i < m_main->cmbBodypart->count(); ++i)
            cmbBodypart->addItem(m_main->cmbBodypart->itemText(i));
    // Takes back the automatic selection of the first entry. Otherwise choosing index 0 below
    // would be no change, no signal would fire and no preset would be loaded.
    cmbBodypart->setCurrentIndex(-1);
    cmbBodypart->blockSignals(false);

    try {
        // The database stays open until the lists are filled. A text that fails ends this block,
        // and the captions not reached keep their English wording.
        OpenLanguageDatabase();
        setWindowTitle(GetComponentText(objectName()));
        for (QPushButton *b : {cmdSave, cmdClose, cmdAutoROI, cmdClearROI})
            b->setText(GetComponentText(b->objectName()));
        // The object names double as the keys of the texts, so renaming a control also changes the
        // text that is looked up.
        for (QLabel *l : {lblBodypart, lblRotation, lblFlip, lblEdgeEnhancement, lblEdgeLength, lblWidthOffset,
                          lblLevelOffset, lblHistoInfo})
            l->setText(GetTitleText(l->objectName()));
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), "PresetsForm Form_Load");
    }
    // The lists: text and item data; rotation data is the quarter turns to the right.
    cboRot->clear();
    cboRot->addItem(GetTitleText("none"), 0);
    // LoadPreset and SavePreset work with the position of an entry, not with its data: 90° is
    // position 1 with data 3. Reordering the entries would change what existing preset files
    // select.
    cboRot->addItem(QString::fromUtf8("90°"), 3);
    cboRot->addItem(QString::fromUtf8("180°"), 2);
    cboRot->addItem(QString::fromUtf8("270°"), 1);
    cboFlip->clear();
    const char *flips[4] = {"none", "horizontal", "vertical", "hor / ver"};
    // Position and data are equal in this list, 3 standing for both directions.
    for (int i = 0; i < 4; ++i)
        cboFlip->addItem(GetTitleText(QString::fromLatin1(flips[i])), i);
    cboAutoFilter->clear();
    for (int i = 0; i < 4; ++i) {
        QString text;
        try {
            text = GetComponentText(QStringLiteral("cboAutoFilter.%1").arg(i));
        } catch (const LanguageError &e) {
            LogError(e.number(), e.description(), "PresetsForm Form_Load");
        }
        cboAutoFilter->addItem(text, i);
    }
    for (QComboBox *c : {cboRot, cboFlip, cboAutoFilter})
        c->setCurrentIndex(0);
    CloseLanguageDatabase();
    // Repeated after the constructor because the language texts change the space the controls
    // need.
    setFixedSize(sizeHint());

    // The stored body part, else the first; the choice loads its preset.
    const int index = Settings().BodypartIndex;
    // The list may have become shorter since the index was stored, so the index is checked against
    // it. This must stay the last step: the selection runs LoadPreset, which needs the other lists
    // filled. With no body parts at all nothing is loaded.
    if (index >= 0 && index < cmbBodypart->count())
        cmbBodypart->setCurrentIndex(index);
    else if (cmbBodypart->count() > 0)
        cmbBodypart->setCurrentIndex(0);
}

void PresetsForm::cmbBodypart_Click()
{
    const int position = cmbBodypart->currentIndex();
    // The index is -1 when nothing is selected, and there is no position to store then.
    if (position < 0)
        return;
    Settings().BodypartIndex = qint16(position);
    SaveSetting("PaxScan", "Default", "BodypartIndex", QString::number(position));
    // A copy, because LoadPreset may change it to "Default". The combo keeps the chosen body part,
    // so a later save goes to that one and not to the default preset.
    QString name = cmbBodypart->currentText();
    LoadPreset(name);
}

void PresetsForm::LoadPreset(QString &name)
{
    if (!BodyPartPresets::BodyPartFolderExists(name)) {
        MsgBox(this, Messages()[23], MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok, AppState().AppTitle);
        name = QStringLiteral("Default");
    }
    // A file with fewer than eight lines never reaches case 8, and the slider would keep the value
    // of the body part shown before.
    sldHisto->setValue(0);
    bool opened = false;
    // The opened flag tells a missing file from an empty one: the first is logged, the second
    // simply has no lines to apply.
    const QStringList lines = BodyPartPresets::ReadPresetLines(name, &opened);
    if (!opened) {
        LogError(53, "File not found: LUT/" + name + "/defaultwl.ini", "PresetsForm LoadPreset");
        return;
    }
    // Takes the line number as counted from 1. An unreadable line is logged and reported as false,
    // so the caller leaves its control alone and the remaining lines are still applied.
    const auto number = [&](int lineNo, qint32 *out) {
        if (!BodyPartPresets::ParsePresetNumber(lines.value(lineNo - 1), out)) {
            LogError(13, QStringLiteral("Type mismatch in line %1 of LUT/%2/defaultwl.ini").arg(lineNo).arg(name),
                     "PresetsForm LoadPreset");
            return false;
        }
        return true;
    };
    // Selects only positions the list has: with four flip entries 0 to 3 are taken, while 4 or -1
    // leaves the selection as it is, without a log entry.
    const auto position = [&](int lineNo, QComboBox *combo) {
        qint32 v = 0;
        if (number(lineNo, &v) && v >= 0 && v < combo->count())
            combo->setCurrentIndex(v);
    };
    for (int lineNo = 1; lineNo <= lines.size() && lineNo <= 8; ++lineNo) {
        const QString &line = lines.at(lineNo - 1);
        switch (lineNo) {
        case 1: {
            // "350|40" puts 350 into the width field and 40 into the level field; without a "|"
            // the level field becomes empty. The offsets stay text and are not checked as numbers
            // here.
            const QStringList pieces = line.split('|');
            txtwindoww->setText(pieces.value(0).trimmed());
            txtwindowl->setText(pieces.value(1).trimmed());
            break;
        }
        case 2: {
            // "12|80" sets the strength to 12 and the length to 50, the end of its slider. A piece
            // that is no number leaves its slider unchanged and, unlike the lines read through
            // number, is not logged.
            const QStringList pieces = line.split('|');
            qint32 strength = 0, length = 0;
            if (BodyPartPresets::ParsePresetNumber(pieces.value(0), &strength))
                sldEnhance->setValue(strength);
            if (BodyPartPresets::ParsePresetNumber(pieces.value(1), &length))
                sldLength->setValue(length);
            break;
        }
        case 5: position(5, cboRot); break;
        case 6: position(6, cboFlip); break;
        case 7: position(7, cboAutoFilter); break;
        case 8: {
            qint32 v = 0;
            if (number(8, &v))
                sldHisto->setValue(v);
            break;
        }
        default: break; // lines 3 and 4: the item data of the lists
        }
    }
}

void PresetsForm::SavePreset()
{
    const QString name = cmbBodypart->currentText();
    // Checked before anything is changed, because the name becomes part of a folder path below.
    if (!BodyPartPresets::IsPlainBodyPartName(name))
        return; // no folder can carry this name
    if (!BodyPartPresets::BodyPartFolderExists(name)) {
        // A selection change caused by the new entry would run cmbBodypart_Click, and LoadPreset
        // would replace the values that are not written yet.
        cmbBodypart->blockSignals(true);
        cmbBodypart->addItem(name);
        cmbBodypart->blockSignals(false);
        if (m_main && m_main->BodyParts)
            m_main->BodyParts->AppendBodyPart(name);
        // The folder has to exist before WritePresetFile is called; mkpath also creates LUT itself
        // when it is missing.
        QDir().mkpath(ProgramFolder::file("LUT/") + name);
    }
    PresetFileValues v;
    v.WidthOffsetText = txtwindoww->text();
    v.LevelOffsetText = txtwindowl->text();
    v.EdgeStrength = sldEnhance->value();
    v.EdgeLength = sldLength->value();
    // currentIndex is -1 without a selection; storing 0 instead keeps the value one that
    // LoadPreset can select again.
    v.RotationPosition = std::max(0, cboRot->currentIndex());
    v.FlipPosition = std::max(0, cboFlip->currentIndex());
    v.AutoFilter = std::max(0, cboAutoFilter->currentIndex());
    v.HistoValue = sldHisto->value();
    BodyPartPresets::WritePresetFile(name, v);
}

void PresetsForm::cmdSave_Click()
{
    cmdSave->setEnabled(false);
    SavePreset();
    cmdSave->setEnabled(true);
}

void PresetsForm::cmdDelete_Click()
{
    const int position = cmbBodypart->currentIndex();
    const QString name = cmbBodypart->currentText();
    if (BodyPartPresets::BodyPartFolderExists(name)) {
        const QString folder = BodyPartPresets::BodyPartFolder(name);
        // Leaving here keeps the body part in both lists as long as some of its files may still
        // exist.
        if (!removeFolder(folder)) {
            LogError(75, "Path/File access error: " + folder, "PresetsForm cmdDelete_Click");
            return;
        }
    }
    if (position < 0)
        return;
    // Removal by position needs this combo and the main window's list in the same order.
    // InitPresetsForm copies that order and SavePreset appends to both, so a change to one list
    // must be made in the other too.
    if (m_main && m_main->BodyParts)
        m_main->BodyParts->RemoveBodyPartAt(position);
    // Removing the current entry moves the selection to a neighbour; unblocked, that would store
    // the neighbour as BodypartIndex and load its preset.
    cmbBodypart->blockSignals(true);
    cmbBodypart->removeItem(position);
    cmbBodypart->setCurrentIndex(-1);
    cmbBodypart->blockSignals(false);
}

// Only selects the tool; the rectangle is drawn in the viewer afterwards, while the dialog stays
// open.
void PresetsForm::cmdAutoROI_Click() { ViewerTools::SetCurrentTool(ViewerTool::BodyPartRect); }

void PresetsForm::cmdClearROI_Click() { BodyPartPresets::ClearBodyRoi(cmbBodypart->currentText()); }

void PresetsForm::cmdROI_Click() { ViewerTools::SetCurrentTool(ViewerTool::PresetsRoi); }

void PresetsForm::Form_QueryUnload()
{
    // Closing can come through here twice, since QDialog's closeEvent leads to reject and so to
    // done. Only the first pass may store the position and switch the tool.
    if (m_unloaded)
        return;
    m_unloaded = true;
    const QRect g = geometry();
    SaveWindowSettings(kPositionKey, qint32(PixelsToTwips(g.left())), qint32(PixelsToTwips(g.top())),
                       qint32(PixelsToTwips(g.width())), qint32(PixelsToTwips(g.height())));
    ViewerTools::SetCurrentTool(Viewer().PreviousTool);
    // Released now and not at destruction, so a new dialog can be opened while this one still
    // waits to be deleted. The comparison leaves a newer dialog's entry alone.
    if (s_instance == this)
        s_instance = nullptr;
}

void PresetsForm::done(int result)
{
    // Escape ends a dialog through reject and done without a close event, so the unloading has to
    // hang on this path as well.
    Form_QueryUnload();
    QDialog::done(result);
}

void PresetsForm::closeEvent(QCloseEvent *event)
{
    // This is the path of the close box and of the Close and Exit buttons, which call close().
    Form_QueryUnload();
    QDialog::closeEvent(event);
}

bool PresetsForm::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true swallows the event. The text fields are checked only for KeyPress, the event
    // that enters characters.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        if (watched == cmbBodypart || watched == cboRot || watched == cboFlip)
            return true; // chosen from the list only
        if ((watched == txtwindoww || watched == txtwindowl) && event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            // Backspace, Enter and Ctrl combinations such as Ctrl+C arrive as control characters,
            // arrow keys with no text at all; dropping them would make the field impossible to
            // edit.
            if (text.isEmpty() || text.at(0).category() == QChar::Other_Control)
                return false; // Backspace and keys without a character pass
            const QChar c = text.at(0);
            // True drops the key: "7" and "-" pass, "," does not. isDigit also accepts the digits
            // of other scripts, hence the limit to codes below 128.
            return !(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('-');
        }
    }
    return QDialog::eventFilter(watched, event);
}

/*
 * Builds the options dialog, fills its pages from Settings, writes them back on OK and edits the
 * panel's ini file in a text box. LoadOptionForm creates the one instance and runs Form_Load;
 * ShowOptionForm runs it modally and then applies the touch layout and the storage server options.
 * OK copies the controls into Settings, saves them and hides the dialog, Cancel just hides it, and
 * a close from the window system unloads it. AdminMode in AppState and four lock flags in Settings
 * decide which pages can be used, and ApplyPageLocks must run after a change of AdminMode for it
 * to show.
 */
#include "optionform.h"
#include "platform/namedcontrols.h"
#include "accessform.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "mainform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/utilities.h"
#include "network/editprinterform.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "platform/textcodec.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {

// The loaded dialog, or null. A QPointer turns null by itself when the main window, its parent,
// deletes the dialog, so no dangling pointer stays behind.
QPointer<OptionForm> g_form;

// The object name given here is more than a label: loadTexts uses it as the key of the language
// text, so renaming a control also changes which text it looks up.
QCheckBox *check(const char *name, const char *caption, QWidget *parent)
{
    auto *c = new QCheckBox(QString::fromUtf8(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

using NamedControls::label;

// A page whose controls all lie in one named container: the part a lock disables or hides.
QWidget *containedPage(const char *containerName, QWidget *&container)
{
    // The page itself goes to the tab widget, while the container inside it is handed back through
    // the reference. A lock acts on the container, so the tab stays selectable and its page stays
    // in place even when the content is disabled or hidden. The zero margins keep the extra layer
    // from showing as a wider border.
    auto *page = new QWidget;
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    container = new QWidget(page);
    container->setObjectName(QString::fromLatin1(containerName));
    outer->addWidget(container);
    return page;
}

// The property that limits what the user types into a box. Unlike a maximum length of the box it
// leaves a longer stored value whole, so that OK does not store a cut-off number.
const char *const kTypedLimit = "typedLimit";

// A typedLimit of 0 sets no property. The event filter then reads 0 for the missing property and
// lets any length be typed.
QLineEdit *edit(const QString &name, QWidget *parent, int typedLimit = 0)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    if (typedLimit > 0)
        e->setProperty(kTypedLimit, typedLimit);
    return e;
}

// Buttons here never become the default button by getting the focus.
QPushButton *button(const char *name, const char *caption, QWidget *parent)
{
    // QDialog makes its push buttons auto-default, so without this the Enter key would press
    // whichever button has the focus instead of OK.
    QPushButton *b = NamedControls::button(name, caption, parent);
    b->setAutoDefault(false);
    return b;
}

QComboBox *list(const char *name, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

// Gives the members of a control array their names, for example "txtRemoteAET(0)" for the first of
// three.
QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

// A check box shows a stored flag: ticked for any value but 0.
void showCheck(QCheckBox *box, qint64 value) { box->setChecked(value != 0); }
// Stores a flag as exactly 1 or 0. A stored value such as 5 is shown as ticked by showCheck and
// becomes 1 after OK.
qint16 checkValue(const QCheckBox *box) { return box->isChecked() ? 1 : 0; }

// A list's selection by a stored position; a position outside the list leaves none.
void selectEntry(QComboBox *box, qint64 position)
{
    // With three entries the positions 0 to 2 are selected, while 3 or -1 gives index -1, an empty
    // selection. The range is tested in 64 bits before the cast to int, so a large value cannot
    // wrap round into a valid position.
    box->setCurrentIndex(position >= 0 && position < box->count() ? int(position) : -1);
}

// The idle time before the automatic calibration is kept in ticks of 250 ms and shown in minutes.
qint64 ticksToMinutes(qint32 ticks)
{
    // For example 1200 ticks are 300 seconds and show as 5; 600 ticks are 2.5 minutes and show as
    // 2, 360 ticks are 1.5 minutes and also show as 2.
    return qint64(std::nearbyint(double(ticks) * 250.0 / 1000.0 / 60.0)); // halves to the even neighbour
}
// 60000 ms divided by 250 ms gives 240 ticks. It is the inverse factor of ticksToMinutes and has
// to change together with the 250 used there.
constexpr qint32 kTicksPerMinute = 60 * 1000 / 250;

// Backgrounds of the query page's fields.
void setFieldColour(QWidget *field, bool editable)
{
    // A locked field takes the colour of a button face from its own palette, so it blends with the
    // dialog whatever the desktop theme is. This changes the look only; enabling or disabling is
    // left to the caller.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, editable ? QColor(Qt::white) : field->palette().color(QPalette::Button));
    field->setPalette(palette);
}

// Source names written to the error log, so that an entry tells which action failed.
const char *const kSaveSource = "OptionForm cmdSave";
const char *const kReadSource = "OptionForm ReadVipIOFile";
const char *const kShowSource = "Mainform mnuOptions_Click";

} // namespace

// Returns null while no dialog is loaded. A dialog that was hidden by OK or Cancel still counts as
// loaded.
OptionForm *LoadedOptionForm() { return g_form.data(); }

// ---- the window ----------------------------------------------------------------------------------

OptionForm::OptionForm(MainForm *owner) : QDialog(owner), m_owner(owner)
{
    // The constructor only builds and connects. The stored values and the language texts come with
    // Form_Load, which LoadOptionForm calls afterwards.
    setObjectName("OptionForm");
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);

    // The four outside dialogs are reached through replaceable function members, so the code that
    // uses them does not depend on a particular dialog. These are the default implementations.
    browseFolder = [](const QString &title) { return BrowseFolder(title); };
    chooseFont = [this](QFont &font) {
        bool ok = false;
        // getFont also returns a font when the user cancels, so the caller's font is replaced only
        // when ok is true.
        const QFont chosen = QFontDialog::getFont(&ok, font, this);
        if (ok)
            font = chosen;
        return ok;
    };
    showAccessForm = [](QWidget *owner) {
        AccessForm dialog(owner);
        dialog.exec();
    };
    editPrinter = [](QWidget *owner, qint16 mode, const QStringList &selectedRow) {
        return ShowEditPrinterForm(owner, mode, selectedRow);
    };

    auto *v = new QVBoxLayout(this);
    SSTabOptions = new QTabWidget(this);
    SSTabOptions->setObjectName("SSTabOptions");
    // Every page's tab shows in every language: the dialog grows to its tab row instead of
    // hiding tabs behind scroll arrows.
    SSTabOptions->setUsesScrollButtons(false);
    SSTabOptions->setElideMode(Qt::ElideNone);
    // The order of these calls fixes the tab indexes. It must agree with the constants TabImage,
    // TabQuery, TabPrint and TabAdmin, and loadTexts derives the language keys from the same
    // positions.
    SSTabOptions->addTab(buildImagePage(), QStringLiteral("Image"));
    SSTabOptions->addTab(buildVarianPage(), QStringLiteral("Varian"));
    SSTabOptions->addTab(buildDicomNodesPage(), QStringLiteral("DICOM Nodes"));
    SSTabOptions->addTab(buildWorklistPage(), QStringLiteral(" Worklist"));
    SSTabOptions->addTab(buildQueryPage(), QStringLiteral("DICOM Query"));
    SSTabOptions->addTab(buildGuiPage(), QStringLiteral("GUI"));
    SSTabOptions->addTab(buildPrintPage(), QStringLiteral("Print"));
    SSTabOptions->addTab(buildAdminPage(), QStringLiteral("Admin"));
    // The query page cannot be opened; its settings keep their stored values.
    SSTabOptions->setTabEnabled(TabQuery, false);
    v->addWidget(SSTabOptions, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOK = button("cmdOK", "OK", this);
    // OK is the dialog's default button. The button helper has switched auto-default off, so it is
    // switched on again for this one.
    cmdOK->setDefault(true);
    cmdOK->setAutoDefault(true);
    cmdCancel = button("cmdCancel", "Cancel", this);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    v->addLayout(buttons);

    // The connections come after the pages are built because the build methods create the
    // controls; before that the pointers have no objects to connect.
    connect(cmdOK, &QPushButton::clicked, this, &OptionForm::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &OptionForm::cmdCancel_Click);
    // Adding the first tab already changes the current index. Connecting after the tabs are in
    // place keeps SSTabOptions_Click, and the access dialog it can open, out of the construction.
    connect(SSTabOptions, &QTabWidget::currentChanged, this, [this](int) { SSTabOptions_Click(); });
    connect(cmdSave, &QPushButton::clicked, this, &OptionForm::cmdSave_Click);
    connect(cmdSelectFolder, &QPushButton::clicked, this, &OptionForm::cmdSelectFolder_Click);
    connect(cmdSelectImageStorageDir, &QPushButton::clicked, this, &OptionForm::cmdSelectImageStorageDir_Click);
    // The toggled signal comes with a change of state by the user and also with setChecked in
    // Form_Load, so loading the values runs these handlers too.
    connect(chkDcmQuery, &QCheckBox::toggled, this, [this](bool) { chkDcmQuery_Click(); });
    connect(chkUseServer, &QCheckBox::toggled, this, [this](bool) { chkUseServer_Click(); });
    connect(cmdAdd, &QPushButton::clicked, this, &OptionForm::cmdAdd_Click);
    connect(cmdEdit, &QPushButton::clicked, this, &OptionForm::cmdEdit_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &OptionForm::cmdDelete_Click);
    connect(cmdEditFont, &QPushButton::clicked, this, &OptionForm::cmdEditFont_Click);

    for (QWidget *w : std::initializer_list<QWidget *>{txtCaliTimeOutMax, txtRcvPort, txtRemotePort[0], txtRemotePort[1],
                                                       txtRemotePort[2], cboLanguage, cboPanMod, cmbMonth, txtFontType})
        w->installEventFilter(this);
    // The number boxes take digits only, also when text is pasted or dropped into them (the key
    // filter sees typed keys only). A stored value is shown as it is.
    static const QRegularExpression digits(QStringLiteral("[0-9]*"));
    // Each validator is a child of its box and is deleted with it. The expression also accepts an
    // empty text, so a box can be cleared; cmdOK_Click decides what an empty number means.
    for (QLineEdit *box : {txtCaliTimeOutMax, txtRcvPort, txtRemotePort[0], txtRemotePort[1], txtRemotePort[2]})
        box->setValidator(new QRegularExpressionValidator(digits, box));
    resize(620, 520);
}

QWidget *OptionForm::buildImagePage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    chkOrientationPermanent = check("chkOrientationPermanent", "Burn rotation and flip into sent images", page);
    chkOneStudyMode = check("chkOneStudyMode", "One study mode", page);
    chkRequestDelete = check("chkRequestDelete", "Ask before deleting old images", page);
    chkAutoCheck = check("chkAutoCheck", "Mark new images for sending", page);
    chkDeletePatient = check("chkDeletePatient", "Delete patients without images", page);
    chkUniqueID = check("chkUniqueID", "Patient ID is unique", page);
    chkImgEdge = check("chkImgEdge", "External image enhancement", page);
    for (QWidget *w : std::initializer_list<QWidget *>{chkOrientationPermanent, chkOneStudyMode, chkRequestDelete,
                                                       chkAutoCheck})
        v->addWidget(w);
    // The row reads as one sentence: tick box, "Delete images older than", the number from the
    // list, "weeks". The tick box has no caption of its own because the label beside it carries
    // the text.
    auto *row = new QHBoxLayout;
    chkAutoDelete = check("chkAutoDelete", "", page);
    lblDeleteImages = label("lblDeleteImages", "Delete images older than", page);
    cmbMonth = list("cmbMonth", page);
    lblMonth = label("lblMonth", "weeks", page);
    row->addWidget(chkAutoDelete);
    row->addWidget(lblDeleteImages);
    row->addWidget(cmbMonth);
    row->addWidget(lblMonth);
    row->addStretch(1);
    v->addLayout(row);
    v->addWidget(chkDeletePatient);
    v->addWidget(chkUniqueID);
    auto *form = new QFormLayout;
    lblInstitution = label("lblInstitution", "Institution:", page);
    txtInstitution = edit("txtInstitution", page);
    form->addRow(lblInstitution, txtInstitution);
    lblImageModality = label("lblImageModality", "Modality:", page);
    cboModality = list("cboModality", page);
    form->addRow(lblImageModality, cboModality);
    v->addLayout(form);
    v->addWidget(chkImgEdge);
    v->addStretch(1);
    return page;
}

QWidget *OptionForm::buildVarianPage()
{
    // Sets the member picVarian through the reference parameter. The controls below get it as
    // parent, so disabling picVarian for a locked page disables them together.
    QWidget *page = containedPage("picVarian", picVarian);
    auto *v = new QVBoxLayout(picVarian);
    auto *grid = new QGridLayout;
    lblPanMod = label("lblPanMod", "Varian Panel Model:", picVarian);
    cboPanMod = list("cboPanMod", picVarian);
    grid->addWidget(lblPanMod, 0, 0);
    grid->addWidget(cboPanMod, 0, 1, 1, 2);
    lblPanModInfo = label("lblPanModInfo", "A new panel model takes effect when the link to the panel is opened again, at the next start of the program.", picVarian);
    lblPanModInfo->setWordWrap(true);
    grid->addWidget(lblPanModInfo, 1, 0, 1, 3);
    // The activated signal comes from a choice by the user, also when the shown entry is picked
    // again, and not from the setCurrentIndex in Form_Load. So the stored "no panel" value
    // survives OK until somebody really chooses a model.
    connect(cboPanMod, &QComboBox::activated, this, [this](int) { m_noPanelKept = false; });
    lblVarianPath = label("lblVarianPath", "Varian Path:", picVarian);
    txtVarianPath = edit("txtVarianPath", picVarian);
    cmdSelectFolder = button("cmdSelectFolder", "...", picVarian);
    grid->addWidget(lblVarianPath, 2, 0);
    grid->addWidget(txtVarianPath, 2, 1);
    grid->addWidget(cmdSelectFolder, 2, 2);
    v->addLayout(grid);
    lblIOSettings = label("lblIOSettings", "I/O Settings:", picVarian);
    v->addWidget(lblIOSettings);
    txtVipIO = new QPlainTextEdit(picVarian);
    txtVipIO->setObjectName("txtVipIO");
    txtVipIO->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtVipIO->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtVipIO->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    v->addWidget(txtVipIO, 1);
    cmdSave = button("cmdSave", "Save", picVarian);
    v->addWidget(cmdSave, 0, Qt::AlignRight);
    auto *row = new QHBoxLayout;
    chkAutoCalibrate = check("chkAutoCalibrate", "Automatic offset calibration after", picVarian);
    // Two characters can be typed, which is up to 99 minutes. A longer stored value is still shown
    // whole.
    txtCaliTimeOutMax = edit("txtCaliTimeOutMax", picVarian, 2);
    txtCaliTimeOutMax->setAlignment(Qt::AlignRight);
    txtCaliTimeOutMax->setMaximumWidth(40);
    lblMinutes = label("lblMinutes", "minutes", picVarian);
    row->addWidget(chkAutoCalibrate);
    row->addWidget(txtCaliTimeOutMax);
    row->addWidget(lblMinutes);
    row->addStretch(1);
    v->addLayout(row);
    chkDebug = check("chkDebug", "Debug mode", picVarian);
    v->addWidget(chkDebug);
    return page;
}

QWidget *OptionForm::buildDicomNodesPage()
{
    QWidget *page = containedPage("picDicomNodes", picDicomNodes);
    auto *v = new QVBoxLayout(picDicomNodes);

    frmSend = new QGroupBox(QStringLiteral("DICOM Send"), picDicomNodes);
    frmSend->setObjectName("frmSend");
    auto *grid = new QGridLayout(frmSend);
    // The plain captions of this page are given no object name. loadTexts does not look them up,
    // so they keep these texts in every language.
    grid->addWidget(label(nullptr, "Local AET:", frmSend), 0, 0);
    txtLocalAET = edit("txtLocalAET", frmSend);
    grid->addWidget(txtLocalAET, 0, 1);
    grid->addWidget(label(nullptr, "Remote AET:", frmSend), 1, 1);
    grid->addWidget(label(nullptr, "Remote IP:", frmSend), 1, 2);
    grid->addWidget(label(nullptr, "Remote Port:", frmSend), 1, 3);
    for (int i = 0; i < 3; ++i) {
        // The rows are numbered 1 to 3 for the user while the arrays count from 0; the grid offset
        // of 2 leaves room for the local title row and the column headings. The converted text is
        // a temporary that lives until the label call has returned.
        grid->addWidget(label(nullptr, QString::number(i + 1).toLatin1().constData(), frmSend), 2 + i, 0);
        txtRemoteAET[i] = edit(indexed("txtRemoteAET", i), frmSend);
        txtRemoteIP[i] = edit(indexed("txtRemoteIP", i), frmSend);
        // Five characters hold the highest TCP port, 65535.
        txtRemotePort[i] = edit(indexed("txtRemotePort", i), frmSend, 5);
        grid->addWidget(txtRemoteAET[i], 2 + i, 1);
        grid->addWidget(txtRemoteIP[i], 2 + i, 2);
        grid->addWidget(txtRemotePort[i], 2 + i, 3);
    }
    v->addWidget(frmSend);

    frmReceive = new QGroupBox(QStringLiteral("DICOM Store"), picDicomNodes);
    frmReceive->setObjectName("frmReceive");
    auto *r = new QGridLayout(frmReceive);
    r->addWidget(label(nullptr, "Port:", frmReceive), 0, 0);
    txtRcvPort = edit("txtRcvPort", frmReceive, 5);
    txtRcvPort->setMaximumWidth(80);
    r->addWidget(txtRcvPort, 0, 1);
    chkAutoListen = check("chkAutoListen", "Start the storage server automatically", frmReceive);
    r->addWidget(chkAutoListen, 0, 2);
    // Starts empty and gets its text from loadTexts.
    lblInfo = label("lblInfo", "", frmReceive);
    lblInfo->setWordWrap(true);
    r->addWidget(lblInfo, 1, 0, 1, 3);
    v->addWidget(frmReceive);
    v->addStretch(1);
    return page;
}

QWidget *OptionForm::buildWorklistPage()
{
    QWidget *page = containedPage("picWorklist", picWorklist);
    auto *v = new QVBoxLayout(picWorklist);
    auto *form = new QFormLayout;
    // The position in this table is the meaning of txtWorklist[i]. Form_Load and cmdOK_Click use
    // the same order, AET before IP, so a change here has to be made in all three places.
    const char *const captions[] = {"Local AET:", "Remote AET:", "Remote IP:", "Remote Port:"};
    for (int i = 0; i < 4; ++i) {
        txtWorklist[i] = edit(indexed("txtWorklist", i), picWorklist);
        form->addRow(label(nullptr, captions[i], picWorklist), txtWorklist[i]);
    }
    v->addLayout(form);
    chkWorklistLog = check("chkWorklistLog", "Write the worklist log", picWorklist);
    chkLocalGDT = check("chkLocalGDT", "Local GDT worklist", picWorklist);
    v->addWidget(chkWorklistLog);
    v->addWidget(chkLocalGDT);
    v->addStretch(1);
    return page;
}

QWidget *OptionForm::buildQueryPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    chkDcmQuery = check("chkDcmQuery", "DICOM query", page);
    chkUseServer = check("chkUseServer", "Use the settings of the storage server", page);
    v->addWidget(chkDcmQuery);
    v->addWidget(chkUseServer);
    auto *form = new QFormLayout;
    // Here the IP comes before the remote AET, unlike on the worklist page. Form_Load and
    // cmdOK_Click rely on this order of txtQuery.
    const char *const captions[] = {"Local AET:", "Remote IP:", "Remote AET:", "Remote Port:"};
    for (int i = 0; i < 4; ++i) {
        txtQuery[i] = edit(indexed("txtQuery", i), page);
        form->addRow(label(nullptr, captions[i], page), txtQuery[i]);
    }
    txtDBServer = edit("txtDBServer", page);
    form->addRow(label(nullptr, "DB-Server (Query):", page), txtDBServer);
    v->addLayout(form);
    v->addStretch(1);
    // The state of a clear chkDcmQuery.
    for (QLineEdit *field : txtQuery) {
        // The toggled signal does not come when a box that is already clear is set to clear.
        // Form_Load with a stored 0 would therefore not run chkDcmQuery_Click, so the matching
        // state is set up here.
        field->setEnabled(false);
        setFieldColour(field, false);
    }
    chkUseServer->setEnabled(false);
    setFieldColour(txtDBServer, true);
    return page;
}

QWidget *OptionForm::buildGuiPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    lblLanguage = label("lblLanguage", "Language:", page);
    cboLanguage = list("cboLanguage", page);
    form->addRow(lblLanguage, cboLanguage);
    lblRestartInfo = label("lblRestartInfo", "", page);
    lblRestartInfo->setWordWrap(true);
    form->addRow(lblRestartInfo);
    lblStartTab = label("lblStartTab", "Start tab:", page);
    // Filled in Form_Load from the tab captions of the main window.
    cboTab = list("cboTab", page);
    form->addRow(lblStartTab, cboTab);
    lblStartDisplay = label("lblStartDisplay", "Start layout:", page);
    cboPanels = list("cboPanels", page);
    form->addRow(lblStartDisplay, cboPanels);
    v->addLayout(form);
    chkTouchScreen = check("chkTouchScreen", "Touch screen", page);
    chkVerticalRuler = check("chkVerticalRuler", "Vertical ruler", page);
    chkSecDisp = check("chkSecDisp", "Secondary display", page);
    chkUpdateSecDisp = check("chkUpdateSecDisp", "Update the secondary display", page);
    for (QWidget *w : std::initializer_list<QWidget *>{chkTouchScreen, chkVerticalRuler, chkSecDisp, chkUpdateSecDisp})
        v->addWidget(w);
    v->addStretch(1);
    return page;
}

QWidget *OptionForm::buildPrintPage()
{
    QWidget *page = containedPage("picPrinter", picPrinter);
    auto *v = new QVBoxLayout(picPrinter);
    lvPrinter = new QTreeWidget(picPrinter);
    lvPrinter->setObjectName("lvPrinter");
    lvPrinter->setRootIsDecorated(false);
    lvPrinter->setSelectionMode(QAbstractItemView::SingleSelection);
    // The last three headers are replaced by loadTexts through their column numbers 4 to 6, so a
    // column inserted before them needs new numbers there.
    lvPrinter->setHeaderLabels({"Name", "IP", "Port", "AET", "Film Size", "Bit Depth", "Magnification"});
    v->addWidget(lvPrinter, 1);
    auto *row = new QHBoxLayout;
    cmdAdd = button("cmdAdd", "Add", picPrinter);
    cmdEdit = button("cmdEdit", "Edit", picPrinter);
    cmdDelete = button("cmdDelete", "Delete", picPrinter);
    row->addWidget(cmdAdd);
    row->addWidget(cmdEdit);
    row->addWidget(cmdDelete);
    row->addStretch(1);
    v->addLayout(row);
    auto *font = new QGridLayout;
    lblFontType = label("lblFontType", "Font:", picPrinter);
    txtFontType = edit("txtFontType", picPrinter);
    // The box shows the name of the font and its own font carries bold and italic. cmdOK_Click
    // reads the two styles back from that font, so it is part of the stored data and not just
    // decoration.
    txtFontType->setReadOnly(true);
    cmdEditFont = button("cmdEditFont", "Edit", picPrinter);
    lblFontSize = label("lblFontSize", "Size:", picPrinter);
    txtFontSize = edit("txtFontSize", picPrinter);
    font->addWidget(lblFontType, 0, 0);
    font->addWidget(txtFontType, 0, 1);
    font->addWidget(cmdEditFont, 0, 2);
    font->addWidget(lblFontSize, 1, 0);
    font->addWidget(txtFontSize, 1, 1);
    v->addLayout(font);
    return page;
}

QWidget *OptionForm::buildAdminPage()
{
    QWidget *page = containedPage("picAdmin", picAdmin);
    auto *v = new QVBoxLayout(picAdmin);
    chkEnableVarian = check("chkEnableVarian", "Enable Varian Options Tab", picAdmin);
    chkEnableDicom = check("chkEnableDicom", "Enable DICOM Nodes Options Tab", picAdmin);
    chkEnableWorklist = check("chkEnableWorklist", "Enable Worklist Options Tab", picAdmin);
    chkEnablePrinter = check("chkEnablePrinter", "Enable Printer Options Tab", picAdmin);
    for (QWidget *w : std::initializer_list<QWidget *>{chkEnableVarian, chkEnableDicom, chkEnableWorklist, chkEnablePrinter})
        v->addWidget(w);
    lblAdmin1 = label("lblAdmin1", "Image Storage Directory:", picAdmin);
    v->addWidget(lblAdmin1);
    auto *row = new QHBoxLayout;
    txtImageStorageDir = edit("txtImageStorageDir", picAdmin);
    cmdSelectImageStorageDir = button("cmdSelectImageStorageDir", "...", picAdmin);
    row->addWidget(txtImageStorageDir, 1);
    row->addWidget(cmdSelectImageStorageDir);
    v->addLayout(row);
    v->addStretch(1);
    // Hidden until AdminMode is set. Until then the Admin tab can be selected but shows an empty
    // page.
    picAdmin->hide();
    return page;
}

// ---- load ----------------------------------------------------------------------------------------

void OptionForm::Form_Load()
{
    // Fills the controls from Settings and AppState. It does not write to Settings, so cancelling
    // needs no restoring there.
    ProgramSettings &s = Settings();
    ApplicationState &app = AppState();

    // 1
    if (SSTabOptions->currentIndex() == TabAdmin)
        SSTabOptions->setCurrentIndex(TabImage);
    // A freshly loaded dialog starts without administrator rights, even if an earlier one was
    // closed by the window system while they were still on.
    app.AdminMode = false;

    // 2: the page locks.
    picVarian->setEnabled(s.T1bUc != 0);
    // Here the containers are enabled as well as disabled. ApplyPageLocks later touches just the
    // pages whose flag is 0, so the open state of the others comes from this place.
    picDicomNodes->setEnabled(s.T2bCu != 0);
    picWorklist->setEnabled(s.T3CbU != 0);
    picPrinter->setEnabled(s.T4rs4 != 0);
    showCheck(chkEnableVarian, s.T1bUc);
    showCheck(chkEnableDicom, s.T2bCu);
    showCheck(chkEnableWorklist, s.T3CbU);
    showCheck(chkEnablePrinter, s.T4rs4);
    picAdmin->setVisible(app.AdminMode);

    // 3: the lists.
    cmbMonth->clear();
    for (int week = 1; week <= 6; ++week)
        cmbMonth->addItem(QString::number(week));
    // StudyDelete counts weeks from 1 and the list counts from 0: 3 weeks select index 2. A stored
    // 0 or 7 falls outside the six entries and leaves the list without a selection.
    selectEntry(cmbMonth, qint64(s.StudyDelete) - 1);
    cboPanels->clear();
    cboPanels->addItems({"1", "2", "4"});
    // PanelIndex is a position and not the number shown: 2 selects the entry "4".
    selectEntry(cboPanels, s.PanelIndex);
    cboPanMod->clear();
    cboPanMod->addItems({"PaxScan 4030-R ", "PaxScan 4030-E (Ethernet)"});
    // A stored -1 stands for no panel and has no entry of its own. The first model is shown
    // instead, and the flag set next keeps OK from storing that display value as a choice.
    selectEntry(cboPanMod, s.PaxScanIndex == -1 ? 0 : s.PaxScanIndex);
    m_noPanelKept = s.PaxScanIndex == -1;
    // The modalities of X-ray images, the default entry (4) being the one every created image
    // gets (Modality_Handle "DX"). Shown, not chosen: the list is read-only and nothing is stored
    // from it, so Modality_Index keeps its value.
    cboModality->clear();
    cboModality->addItems({"CR", "MG", "RF", "XA", "DX", "OT"});
    // An empty handle counts as "DX". A handle that is not in the list makes findText return -1,
    // which qMax turns into 0, so "CR" is shown.
    selectEntry(cboModality, qMax(0, cboModality->findText(s.Modality_Handle.isEmpty() ? QStringLiteral("DX") : s.Modality_Handle)));
    cboModality->setEnabled(false);
    cboLanguage->clear();
    cboLanguage->addItems({"Deutsch", "English", "Svenska"});
    // The setting is the position in this list, 0 for Deutsch, 1 for English and 2 for Svenska.
    // Reordering the entries would change the meaning of values already stored.
    selectEntry(cboLanguage, s.Language);
    // The captions are taken from the main window, so they appear in the language it is running
    // in. Without a main window or its tab control the list stays empty and nothing is selected.
    cboTab->clear();
    if (m_owner && m_owner->SSTab1)
        for (int tab = 0; tab < 3 && tab < m_owner->SSTab1->count(); ++tab)
            cboTab->addItem(m_owner->SSTab1->tabText(tab));
    selectEntry(cboTab, s.InitTab);

    // 4: the values.
    showCheck(chkAutoCheck, s.AutoCheckSend);
    showCheck(chkAutoDelete, s.AutoDelete);
    showCheck(chkRequestDelete, s.RequestAutoDelete);
    showCheck(chkOneStudyMode, s.OneStudyMode);
    showCheck(chkImgEdge, s.ExEdge);
    showCheck(chkUniqueID, s.UniquePatientID);
    showCheck(chkDeletePatient, s.DontKeepPatient);
    showCheck(chkSecDisp, s.SecDisp);
    showCheck(chkUpdateSecDisp, s.UpdateSecDisp);
    showCheck(chkWorklistLog, s.WorklistDebug);
    showCheck(chkOrientationPermanent, s.PermanentOrientation);
    txtInstitution->setText(s.Institution);
    txtVarianPath->setText(s.VarianPath);
    chkAutoCalibrate->setChecked(s.AutoCalibrate);
    txtCaliTimeOutMax->setText(QString::number(ticksToMinutes(s.CaliTimeOutMax)));
    txtLocalAET->setText(s.LocalAET);
    txtDBServer->setText(s.DBServer);
    // Three destinations by AET, IP and port, as pointers so that one loop can serve the nine
    // separate settings. cmdOK_Click has the writable counterpart in the same order.
    const QString *const destinations[3][3] = {{&s.Remote1_AET, &s.Remote1_IP, &s.Remote1_Port},
                                               {&s.Remote2_AET, &s.Remote2_IP, &s.Remote2_Port},
                                               {&s.Remote3_AET, &s.Remote3_IP, &s.Remote3_Port}};
    for (int i = 0; i < 3; ++i) {
        txtRemoteAET[i]->setText(*destinations[i][0]);
        txtRemoteIP[i]->setText(*destinations[i][1]);
        txtRemotePort[i]->setText(*destinations[i][2]);
    }
    showCheck(chkAutoListen, s.AutoListen);
    txtRcvPort->setText(QString::number(s.ReceivingPort));
    showCheck(chkDcmQuery, s.DicomQuery); // the click handlers run on a change
    // Has to follow chkDcmQuery. That box's handler enables the four query fields, and this one
    // then disables them again when the server's settings are used; in the reverse order the
    // fields would end up enabled.
    showCheck(chkUseServer, s.ServerSettings);
    showCheck(chkDebug, s.Debug);
    const QString query[4] = {s.QueryLocalAET, s.QueryRemoteIP, s.QueryRemoteAET, s.QueryRemotePort};
    const QString worklist[4] = {s.WorklistLocalAET, s.WorklistRemoteAET, s.WorklistRemoteIP, s.WorklistRemotePort};
    for (int i = 0; i < 4; ++i) {
        txtQuery[i]->setText(query[i]);
        txtWorklist[i]->setText(worklist[i]);
    }
    showCheck(chkLocalGDT, s.LocalGDTWorklist);
    // Needs txtVarianPath to be filled already, because the path of the file is built from that
    // box and not from the setting.
    txtVipIO->setPlainText(ReadVipIOFile());
    chkVerticalRuler->setChecked(s.VerticalRuler);
    txtFontType->setText(s.FontType);
    // A copy of the box's font is changed and set back, so family and size of the display stay as
    // they are and just the two styles follow the settings.
    QFont font = txtFontType->font();
    font.setBold(s.FontBold);
    font.setItalic(s.FontItalic);
    txtFontType->setFont(font);
    txtFontSize->setText(QString::number(s.FontSize));
    showCheck(chkTouchScreen, s.TouchScreen);
    txtImageStorageDir->setText(s.ImageStorageDir);

    // 5
    loadTexts();

    // 6
    LoadPrinterList();
}

void OptionForm::loadTexts()
{
    // Opening is tried apart from the lookups: without the database no lookup is attempted and the
    // whole dialog keeps its built-in English texts.
    try {
        OpenLanguageDatabase();
    } catch (const LanguageError &) {
        return; // the design captions stay
    }
    // A lookup that fails leaves the design caption.
    const auto component = [](const QString &key, const std::function<void(const QString &)> &apply) {
        // Each key has its own try block, so one failing text does not stop the ones after it. The
        // text is applied inside the block, which means that after a failed lookup the control is
        // not touched.
        try {
            apply(GetComponentText(key));
        } catch (const LanguageError &) {
        }
    };
    // The keys are the object names of the controls. chkAutoDelete is left out because it has no
    // caption, and the four lock boxes of the admin page keep their English text.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
             chkAutoCheck, chkUniqueID, chkImgEdge, chkDeletePatient, chkRequestDelete, chkOneStudyMode, chkDebug,
             chkAutoCalibrate, chkAutoListen, cmdSave, chkDcmQuery, chkUseServer, chkSecDisp, chkUpdateSecDisp,
             chkVerticalRuler, chkLocalGDT, chkWorklistLog, cmdOK, cmdCancel, cmdEdit, cmdAdd, cmdDelete,
             chkTouchScreen, chkOrientationPermanent})
        component(b->objectName(), [b](const QString &text) { b->setText(text); });
    // This button shares the word of cmdEdit, so it is looked up under that key and not under its
    // own name.
    component(QStringLiteral("cmdEdit"), [this](const QString &text) { cmdEditFont->setText(text); });
    // Labels take whatever GetTitleText returns, an empty text included. The printer headers below
    // are treated differently and keep the English word when the result is empty.
    for (QLabel *l : std::initializer_list<QLabel *>{lblInstitution, lblImageModality, lblDeleteImages, lblMonth,
                                                     lblVarianPath, lblMinutes, lblIOSettings, lblRestartInfo, lblPanModInfo,
                                                     lblLanguage, lblFontType, lblFontSize, lblStartTab, lblInfo,
                                                     lblStartDisplay, lblPanMod})
        l->setText(GetTitleText(l->objectName()));
    // The printer list's headers that are words, in the chosen language.
    for (const auto &[column, key] : {std::pair{4, "lvPrinter.FilmSize"}, std::pair{5, "lvPrinter.BitDepth"},
                                      std::pair{6, "lvPrinter.Magnification"}})
        if (const QString title = GetTitleText(QString::fromLatin1(key)); !title.isEmpty())
            lvPrinter->headerItem()->setText(column, title);
    component(QStringLiteral("OptionForm"), [this](const QString &text) { setWindowTitle(text); });
    // The keys count from 1: tab 0 uses "SSTabOptions_1". The loop ends with the print tab, so the
    // Admin tab keeps its built-in caption.
    for (int tab = 0; tab <= TabPrint; ++tab)
        component(QStringLiteral("SSTabOptions_%1").arg(tab + 1),
                  [this, tab](const QString &text) { SSTabOptions->setTabText(tab, text); });
    CloseLanguageDatabase();
}

// ---- confirm and cancel --------------------------------------------------------------------------

void OptionForm::cmdOK_Click()
{
    // Takes the controls over into Settings, saves them, brings the helper process into line and
    // hides the dialog. The order matters in places: some steps compare with the old setting
    // before it is overwritten and others read a setting written further up. An empty receive port
    // box leaves the old port in force.
    ProgramSettings &s = Settings();
    ApplicationState &app = AppState();
    const auto toInt16 = [](const QString &text, qint16 &out) { ConvertToInt16(text, out); };

    // 1-2
    app.AdminMode = false;
    // No selection means the stored number had no entry in the list; one week is stored then.
    if (cmbMonth->currentIndex() < 0)
        s.StudyDelete = 1;
    else
        toInt16(cmbMonth->currentText(), s.StudyDelete);
    // 3-4
    s.AutoCheckSend = checkValue(chkAutoCheck);
    s.AutoDelete = checkValue(chkAutoDelete);
    s.RequestAutoDelete = checkValue(chkRequestDelete);
    s.OneStudyMode = checkValue(chkOneStudyMode);
    s.UniquePatientID = checkValue(chkUniqueID);
    s.Language = qint16(cboLanguage->currentIndex());
    // 5
    s.Debug = checkValue(chkDebug);
    s.AutoCalibrate = chkAutoCalibrate->isChecked();
    {
        qint32 minutes = 0;
        // A text that is not a number, an empty one included, leaves the stored time unchanged.
        if (ConvertToInt32(txtCaliTimeOutMax->text(), minutes)) {
            // Multiplied in 64 bits so that the range test sees the true product. 5 minutes give
            // 1200 ticks; 9000000 minutes would give 2160000000, more than a qint32 holds, and the
            // old value stays.
            const qint64 ticks = qint64(minutes) * kTicksPerMinute;
            if (ticks >= std::numeric_limits<qint32>::min() && ticks <= std::numeric_limits<qint32>::max())
                s.CaliTimeOutMax = qint32(ticks);
        }
    }
    // 6-8
    s.ExEdge = checkValue(chkImgEdge);
    s.DontKeepPatient = checkValue(chkDeletePatient);
    s.PermanentOrientation = checkValue(chkOrientationPermanent);
    // The open link keeps the model it was opened with (PanelModelInUse); the new one is used
    // from the next opening on.
    if (!m_noPanelKept)
        s.PaxScanIndex = qint16(cboPanMod->currentIndex());
    s.InitTab = qint16(cboTab->currentIndex());
    s.SecDisp = checkValue(chkSecDisp);
    s.UpdateSecDisp = checkValue(chkUpdateSecDisp);
    s.WorklistDebug = checkValue(chkWorklistLog);
    // 9
    s.LocalAET = txtLocalAET->text();
    s.DBServer = txtDBServer->text();
    QString *const destinations[3][3] = {{&s.Remote1_AET, &s.Remote1_IP, &s.Remote1_Port},
                                         {&s.Remote2_AET, &s.Remote2_IP, &s.Remote2_Port},
                                         {&s.Remote3_AET, &s.Remote3_IP, &s.Remote3_Port}};
    for (int i = 0; i < 3; ++i) {
        *destinations[i][0] = txtRemoteAET[i]->text();
        *destinations[i][1] = txtRemoteIP[i]->text();
        *destinations[i][2] = txtRemotePort[i]->text();
    }
    // 10: the query node, from its own fields or from the storage server's.
    s.DicomQuery = checkValue(chkDcmQuery);
    s.ServerSettings = checkValue(chkUseServer);
    // The box is looked at directly and chkDcmQuery plays no part, so the query node is stored
    // even while the query is switched off.
    if (!chkUseServer->isChecked()) {
        s.QueryLocalAET = txtQuery[0]->text();
        s.QueryRemoteIP = txtQuery[1]->text();
        s.QueryRemoteAET = txtQuery[2]->text();
        s.QueryRemotePort = txtQuery[3]->text();
    } else {
        // LocalAET already holds the new text, since it was taken over in step 9. The remote
        // values come from the boxes of the first destination, which makes the query follow an
        // edit made in the same session of the dialog.
        s.QueryLocalAET = s.LocalAET;
        s.QueryRemoteAET = txtRemoteAET[0]->text();
        s.QueryRemoteIP = txtRemoteIP[0]->text();
        s.QueryRemotePort = txtRemotePort[0]->text();
    }
    // 11-12
    s.WorklistLocalAET = txtWorklist[0]->text();
    s.WorklistRemoteAET = txtWorklist[1]->text();
    s.WorklistRemoteIP = txtWorklist[2]->text();
    s.WorklistRemotePort = txtWorklist[3]->text();
    s.LocalGDTWorklist = checkValue(chkLocalGDT);
    // 13-14: a new panel folder rebuilds the panel-mode menu while the link is open.
    const bool folderChanged = txtVarianPath->text() != s.VarianPath && PanelState().PanelLinkOpen;
    // The comparison above needs the old path, so it must stay before this assignment. The menu is
    // rebuilt after it, when Settings already names the new folder.
    s.VarianPath = txtVarianPath->text();
    if (folderChanged && m_owner && Services().LoadVarianModeSelectMenu)
        Services().LoadVarianModeSelectMenu(*m_owner);
    // 15
    s.VerticalRuler = chkVerticalRuler->isChecked();
    // Bold and italic are kept nowhere but in the font of the box, see Form_Load.
    s.FontBold = txtFontType->font().bold();
    s.FontItalic = txtFontType->font().italic();
    s.FontType = txtFontType->text();
    toInt16(txtFontSize->text(), s.FontSize);
    // 16
    if (!txtRcvPort->text().isEmpty())
        ConvertToInt32(txtRcvPort->text(), s.ReceivingPort);
    s.AutoListen = checkValue(chkAutoListen);
    s.TouchScreen = checkValue(chkTouchScreen);
    s.PanelIndex = qint16(cboPanels->currentIndex());
    // 17-18
    s.T1bUc = checkValue(chkEnableVarian);
    // The flags are stored here and take effect when closeDialog applies the locks. A page whose
    // box was cleared is disabled then; a page unlocked during the administrator session stays
    // enabled because its flag is no longer 0.
    s.T2bCu = checkValue(chkEnableDicom);
    s.T3CbU = checkValue(chkEnableWorklist);
    s.T4rs4 = checkValue(chkEnablePrinter);
    s.Institution = txtInstitution->text();

    // 19. A new image storage directory is stored for the next start; the running program keeps
    // the folder its images are in (the start-up creates the new one).
    SaveSettings(m_owner);
    // An empty or blank box leaves the stored directory alone. The typed path is first brought
    // into its stored form, with mapping and trailing slash, and then compared, so that a mere
    // difference in notation is not written as a new directory. The setting in memory is
    // deliberately left unchanged.
    const QString typedStore = txtImageStorageDir->text().trimmed();
    if (!typedStore.isEmpty()) {
        const QString folder = ProgramFolder::withTrailingSlash(ProgramFolder::mapWindowsPath(typedStore));
        if (folder != s.ImageStorageDir)
            SaveSetting(QStringLiteral("PaxScan"), QStringLiteral("Position"), QStringLiteral("ImageStorageDir"), folder);
    }

    // 20
    runGdtHelper();

    // 21-22
    closeDialog();
}

void OptionForm::runGdtHelper()
{
    // Makes the helper process match LocalGDTWorklist: running for 1, ended otherwise. It can be
    // called repeatedly, since a running helper is not started a second time.
    ApplicationState &app = AppState();
    if (app.GdtHelperProcessId == 0)
        app.GdtHelperProcessId = FindProcess(QStringLiteral("workmob.exe"));
    // A remembered process may have ended by itself in the meantime, so an id different from 0 is
    // not enough. The search by name above covers a helper that this program did not start or has
    // no id for.
    const bool alive = app.GdtHelperProcessId != 0 && IsProcessAlive(app.GdtHelperProcessId);
    if (Settings().LocalGDTWorklist != 1) {
        if (alive) {
            // The id is cleared after the end, so the next call searches by name again instead of
            // asking for a process that is gone.
            EndProcess(app.GdtHelperProcessId);
            app.GdtHelperProcessId = 0;
        }
    } else if (!alive) {
        // An id of 0 means the start failed. The next OK then searches and tries to start it
        // again.
        app.GdtHelperProcessId = StartProgram(ProgramFolder::file(QStringLiteral("gdt/workmob.exe")));
    }
}

void OptionForm::cmdCancel_Click()
{
    AppState().AdminMode = false;
    closeDialog();
}

void OptionForm::closeDialog()
{
    // Common end of OK and Cancel. AdminMode has to be cleared first, because both the tab change
    // and ApplyPageLocks read it. Hiding a dialog ends its exec, so ShowOptionForm continues,
    // while the object itself stays loaded.
    AppState().AdminMode = false;
    leaveAdminPage();
    // Called explicitly because leaveAdminPage changes the tab, and so runs the locks, only when
    // the Admin tab was the current one.
    ApplyPageLocks();
    hide();
}

void OptionForm::leaveAdminPage()
{
    // Keeps the dialog from coming back with the Admin tab in front, where no tab change would ask
    // for access.
    if (SSTabOptions->currentIndex() == TabAdmin)
        SSTabOptions->setCurrentIndex(TabImage); // runs the tab change
}

// QDialog calls this for the Escape key; routing it to Cancel makes sure the administrator rights
// are dropped there too.
void OptionForm::reject() { cmdCancel_Click(); }

void OptionForm::closeEvent(QCloseEvent *event)
{
    // A close from the window system takes nothing over; the dialog is unloaded.
    event->accept();
    // Ends a running exec. A dialog that is already hidden, for example when the program closes
    // its windows, has no loop to end.
    if (isVisible())
        done(QDialog::Rejected);
    // The receiver in LoadOptionForm forgets the dialog and schedules its deletion. The next
    // opening then builds a new one and loads it from Settings, which is why unsaved input
    // disappears.
    emit unloadRequested();
}

// ---- the administrator lock ------------------------------------------------------------------------

void OptionForm::SSTabOptions_Click()
{
    if (!AppState().AdminMode && SSTabOptions->currentIndex() == TabAdmin && showAccessForm)
        showAccessForm(this);
    // Runs after the access dialog has closed, so it sees the AdminMode as it is after that
    // dialog. Without rights the Admin tab stays current and its page empty.
    ApplyPageLocks();
}

void OptionForm::ApplyPageLocks()
{
    // Shows or hides the admin page and opens locked pages for an administrator. It depends just
    // on AdminMode and the flags, so calling it once more does no harm.
    const ProgramSettings &s = Settings();
    const bool admin = AppState().AdminMode;
    picAdmin->setVisible(admin);
    const std::pair<qint16, QWidget *> pages[] = {
        {s.T1bUc, picVarian}, {s.T2bCu, picDicomNodes}, {s.T3CbU, picWorklist}, {s.T4rs4, picPrinter}};
    // A flag other than 0 means the page is not locked and is left alone. For a locked page, flag
    // 0, the container is enabled while AdminMode is on and disabled again when it is off.
    for (const auto &[flag, container] : pages)
        if (flag == 0)
            container->setEnabled(admin);
}

// ---- the panel I/O file ------------------------------------------------------------------------------

QString OptionForm::VipIOFilePath() const
{
    // The file name follows the stored panel model and not the selection in the list: index 0 uses
    // vip_io.ini, 1 uses HcpConfig.ini. A model just chosen in the list therefore counts after OK.
    const QString name = Settings().PaxScanIndex != 0 ? QStringLiteral("\\HcpConfig.ini") : QStringLiteral("\\vip_io.ini");
    // The folder comes from the box, so a folder that was just browsed to is read and saved before
    // OK has stored it.
    return ProgramFolder::mapWindowsPath(txtVarianPath->text() + name);
}

QString OptionForm::ReadVipIOFile()
{
    // A missing file is a normal case and gives an empty text without a log entry; a file that
    // exists but cannot be opened is logged and also gives an empty text.
    const QString path = VipIOFilePath();
    if (!QFileInfo(path).isFile())
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogError(75, QStringLiteral("Path/File access error: ") + file.errorString(), kReadSource);
        return QString();
    }
    // The file is in the Windows code page 1252, and cmdSave_Click converts back to it. Reading it
    // as UTF-8 would spoil characters such as umlauts.
    QString text = TextCodec::fromCp1252(file.readAll());
    // The box holds lines; the file's CR LF come back on saving.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

void OptionForm::cmdSave_Click()
{
    // Nothing is written unless the box names an existing folder. The box is tested for being
    // empty as well, so an empty path is refused whatever the mapping makes of it.
    const QString folder = ProgramFolder::mapWindowsPath(txtVarianPath->text());
    if (txtVarianPath->text().isEmpty() || !QFileInfo(folder).isDir())
        return;
    QString text = txtVipIO->toPlainText();
    // Line ends are first reduced to LF and then widened to CR LF. Without the first step a CR LF
    // already in the text would turn into CR CR LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    text += QStringLiteral("\r\n");
    // Written beside the old file and renamed over it: a failed write keeps the old file.
    QSaveFile file(VipIOFilePath());
    // The three steps stop at the first failure. The rename happens in commit, so if opening or
    // writing fails the old file has not been touched.
    if (!file.open(QIODevice::WriteOnly) || file.write(TextCodec::toCp1252(text)) < 0 || !file.commit())
        LogError(75, QStringLiteral("Path/File access error: ") + file.errorString(), kSaveSource);
}

// ---- folders and the query page --------------------------------------------------------------------

void OptionForm::cmdSelectFolder_Click()
{
    txtVarianPath->setText(browseFolder ? browseFolder(QStringLiteral("Select Varian Path ...")) : QString());
    // Has to follow the change of the path box, since the file is looked up under the path shown
    // there. Edits in the text box that were not saved are replaced by the content of the new
    // folder's file.
    txtVipIO->setPlainText(ReadVipIOFile());
}

void OptionForm::cmdSelectImageStorageDir_Click()
{
    txtImageStorageDir->setText(browseFolder ? browseFolder(QStringLiteral("Select Path ...")) : QString());
}

void OptionForm::chkDcmQuery_Click()
{
    // The query fields and the database server box exclude each other: with the query on the four
    // fields can be edited and txtDBServer is locked, with it off the reverse holds.
    const bool on = chkDcmQuery->isChecked();
    chkUseServer->setEnabled(on);
    for (QLineEdit *field : txtQuery) {
        field->setEnabled(on);
        setFieldColour(field, on);
    }
    txtDBServer->setEnabled(!on);
    setFieldColour(txtDBServer, !on);
}

void OptionForm::chkUseServer_Click()
{
    // Changes the enabled state and leaves the colour as chkDcmQuery_Click has set it. The
    // contents stay too, so clearing the box brings the typed node back.
    for (QLineEdit *field : txtQuery)
        field->setEnabled(!chkUseServer->isChecked());
}

// ---- key filters -------------------------------------------------------------------------------------

namespace {
// The character code of backspace, let through by digitsOnly so that typing errors can be removed.
constexpr int kBackspace = 8;
// A handler discards a key by setting its code to 0. The character 5 has code 53 and passes, the
// letter a with code 97 becomes 0.
void digitsOnly(int &keyAscii)
{
    if (!(keyAscii >= '0' && keyAscii <= '9') && keyAscii != kBackspace)
        keyAscii = 0;
}
} // namespace

void OptionForm::txtCaliTimeOutMax_KeyPress(int &keyAscii) { digitsOnly(keyAscii); }
void OptionForm::txtRcvPort_KeyPress(int &keyAscii) { digitsOnly(keyAscii); }
void OptionForm::txtRemotePort_KeyPress(int, int &keyAscii) { digitsOnly(keyAscii); }
// Discards typed characters, so that a letter does not jump to another entry. The arrow keys carry
// no text, do not reach this handler and still move the selection.
void OptionForm::cboLanguage_KeyPress(int &keyAscii) { keyAscii = 0; }
void OptionForm::cboPanMod_KeyPress(int &keyAscii) { keyAscii = 0; }
void OptionForm::cmbMonth_KeyPress(int &keyAscii) { keyAscii = 0; }
// The font name comes from the font dialog and is not typed.
void OptionForm::txtFontType_KeyPress(int &keyAscii) { keyAscii = 0; }

// Returning true swallows the key; false or the base class result lets the control have it.
// Installed in the constructor on the number boxes, three lists and the font box.
bool OptionForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys that type a character (also control characters such as Ctrl+V) go through the
    // control's key handler; movement keys pass.
    int keyAscii = 0;
    // Backspace is recognised by its key and given the fixed code 8, whatever text the event
    // carries, so digitsOnly can rely on one value.
    if (key->key() == Qt::Key_Backspace)
        keyAscii = kBackspace;
    else if (!key->text().isEmpty())
        keyAscii = key->text().at(0).unicode();
    else
        return QDialog::eventFilter(watched, event);
    // Picks the handler by the object that received the key. The handler gets the code by
    // reference and changes it in place, which is how a discarded key is reported back.
    if (watched == txtCaliTimeOutMax)
        txtCaliTimeOutMax_KeyPress(keyAscii);
    else if (watched == txtRcvPort)
        txtRcvPort_KeyPress(keyAscii);
    else if (watched == cboLanguage)
        cboLanguage_KeyPress(keyAscii);
    else if (watched == cboPanMod)
        cboPanMod_KeyPress(keyAscii);
    else if (watched == cmbMonth)
        cmbMonth_KeyPress(keyAscii);
    else if (watched == txtFontType)
        txtFontType_KeyPress(keyAscii);
    else
        for (int i = 0; i < 3; ++i)
            if (watched == txtRemotePort[i])
                txtRemotePort_KeyPress(i, keyAscii);
    if (keyAscii == 0)
        return true; // discarded
    // The length limit counts what remains after the selection is replaced. With a limit of 5 and
    // "12345" in the box a sixth digit is discarded; with two of the digits selected 5 - 2 = 3
    // remain and the digit passes. Backspace is exempt, since a full box could not be shortened
    // otherwise.
    if (auto *box = qobject_cast<QLineEdit *>(watched); box && keyAscii != kBackspace) {
        // A control without the property gives 0, which means no limit.
        const int limit = box->property(kTypedLimit).toInt();
        if (limit > 0 && box->text().size() - box->selectedText().size() >= limit)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- loading and showing -----------------------------------------------------------------------------

void LoadOptionForm(MainForm &mainForm)
{
    // A second call keeps the loaded dialog with its current contents and does not read the
    // settings again.
    if (g_form)
        return;
    // The main window is the parent and so deletes the dialog at the latest with itself.
    auto *form = new OptionForm(&mainForm);
    g_form = form;
    // The dialog is also the context object of the connection, so the connection ends with it and
    // the captured pointer is not used afterwards.
    QObject::connect(form, &OptionForm::unloadRequested, form, [form] {
        if (g_form == form)
            g_form = nullptr;
        // The signal is sent from the dialog's own closeEvent, which is still running. Deleting at
        // once would destroy the object under its own method, so the deletion waits for the event
        // loop.
        form->deleteLater();
    });
    form->Form_Load();
}

void MainForm::mnuOptions_Click() { ShowOptionForm(*this); }

void ShowOptionForm(MainForm &mainForm)
{
    // Changes made by OK are already in Settings and saved when the later steps run, so an
    // exception in those steps does not undo them.
    try {
        // 1
        const qint32 oldPort = Settings().ReceivingPort;
        // The port is noted above before the dialog runs, because OK overwrites it and the last
        // step needs the old one for comparison. A dialog hidden earlier by OK or Cancel is used
        // again without another Form_Load.
        if (!g_form)
            LoadOptionForm(mainForm);
        // The exec blocks until the dialog is hidden or closed. Its result is not used: the steps
        // below run after Cancel too and then work with unchanged settings.
        if (OptionForm *form = g_form.data())
            form->exec();

        // 2: the preview panel's layout (its heights follow the layouts).
        const bool touch = Settings().TouchScreen == 1;
        // The default and the touch panel share the preview area, so exactly one of the two
        // settings of touch makes each visible. Controls that do not exist are skipped.
        if (mainForm.picDefault)
            mainForm.picDefault->setVisible(!touch);
        for (QWidget *w : std::initializer_list<QWidget *>{mainForm.picTouch, mainForm.cmdTouchPreviewUp,
                                                           mainForm.cmdTouchPreviewDown})
            if (w)
                w->setVisible(touch);

        // 3: the storage server.
        if (Services().ApplyStorageServerOptions)
            Services().ApplyStorageServerOptions(mainForm, oldPort);
    } catch (const std::exception &e) {
        // The menu command ends here with a log entry, so an exception does not travel on into
        // Qt's event handling, which does not support that.
        LogError(5, QString::fromLocal8Bit(e.what()), kShowSource);
    }
}

#pragma once
#include <QDialog>
#include <QFont>
#include <QStringList>
#include <functional>

class MainForm;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The options dialog: the program settings on eight pages. It is loaded once, hidden, at start
// (LoadOptionForm) and afterwards only shown (MainForm::mnuOptions_Click) and hidden by OK and
// Cancel; its controls are filled from the settings only by Form_Load. OK copies the controls
// into Settings(), stores them with SaveSettings and applies what acts at once; Cancel restores
// nothing. A close through the window system unloads it; the next opening loads it anew.
//
// Four pages can be locked for everyone but the administrator (flags T1bUc, T2bCu, T3CbU, T4rs4):
// their containers stay disabled until the access code is given on the Admin page (tab 7).
class OptionForm : public QDialog
{
    Q_OBJECT
public:
    // owner: the main window (its tab captions and panel-mode menu); may be null in tests.
    explicit OptionForm(MainForm *owner = nullptr);

    MainForm *owner() const { return m_owner; }

    // Tab indexes of SSTabOptions.
    enum Tab { TabImage = 0, TabVarian, TabDicomNodes, TabWorklist, TabQuery, TabGui, TabPrint, TabAdmin };

    QTabWidget *SSTabOptions = nullptr;
    QPushButton *cmdOK = nullptr, *cmdCancel = nullptr;

    // 0 "Image"
    QCheckBox *chkOrientationPermanent = nullptr, *chkOneStudyMode = nullptr, *chkRequestDelete = nullptr,
              *chkAutoCheck = nullptr, *chkAutoDelete = nullptr, *chkDeletePatient = nullptr, *chkUniqueID = nullptr,
              *chkImgEdge = nullptr;
    QLabel *lblDeleteImages = nullptr, *lblMonth = nullptr, *lblInstitution = nullptr, *lblImageModality = nullptr;
    QComboBox *cmbMonth = nullptr;    // "1" to "6" (weeks)
    QLineEdit *txtInstitution = nullptr;
    QComboBox *cboModality = nullptr; // stays empty

    // 1 "Varian"
    QWidget *picVarian = nullptr;
    QLabel *lblPanMod = nullptr, *lblVarianPath = nullptr, *lblIOSettings = nullptr, *lblMinutes = nullptr;
    QLabel *lblPanModInfo = nullptr; // a new model takes effect when the link is next opened
    QComboBox *cboPanMod = nullptr;
    QLineEdit *txtVarianPath = nullptr;
    QPushButton *cmdSelectFolder = nullptr, *cmdSave = nullptr;
    QPlainTextEdit *txtVipIO = nullptr;
    QCheckBox *chkAutoCalibrate = nullptr, *chkDebug = nullptr;
    QLineEdit *txtCaliTimeOutMax = nullptr; // minutes, at most 2 digits

    // 2 "DICOM Nodes"
    QWidget *picDicomNodes = nullptr;
    QGroupBox *frmSend = nullptr, *frmReceive = nullptr;
    QLineEdit *txtLocalAET = nullptr;
    QLineEdit *txtRemoteAET[3] = {}, *txtRemoteIP[3] = {}, *txtRemotePort[3] = {};
    QLineEdit *txtRcvPort = nullptr;
    QCheckBox *chkAutoListen = nullptr;
    QLabel *lblInfo = nullptr;

    // 3 " Worklist": local AET, remote AET, remote IP, remote port
    QWidget *picWorklist = nullptr;
    QLineEdit *txtWorklist[4] = {};
    QCheckBox *chkWorklistLog = nullptr, *chkLocalGDT = nullptr;

    // 4 "DICOM Query" (not selectable): local AET, remote IP, remote AET, remote port
    QCheckBox *chkDcmQuery = nullptr, *chkUseServer = nullptr;
    QLineEdit *txtQuery[4] = {};
    QLineEdit *txtDBServer = nullptr;

    // 5 "GUI"
    QLabel *lblLanguage = nullptr, *lblRestartInfo = nullptr, *lblStartTab = nullptr, *lblStartDisplay = nullptr;
    QComboBox *cboLanguage = nullptr, *cboTab = nullptr, *cboPanels = nullptr;
    QCheckBox *chkTouchScreen = nullptr, *chkVerticalRuler = nullptr, *chkSecDisp = nullptr,
              *chkUpdateSecDisp = nullptr;

    // 6 "Print"
    QWidget *picPrinter = nullptr;
    QTreeWidget *lvPrinter = nullptr; // Name, IP, Port, AET, Film Size, Bit Depth, Magnification
    QPushButton *cmdAdd = nullptr, *cmdEdit = nullptr, *cmdDelete = nullptr, *cmdEditFont = nullptr;
    QLabel *lblFontType = nullptr, *lblFontSize = nullptr;
    QLineEdit *txtFontType = nullptr; // read-only; its own bold and italic show the font's style
    QLineEdit *txtFontSize = nullptr;

    // 7 "Admin"
    QWidget *picAdmin = nullptr; // shown only in administrator mode
    QCheckBox *chkEnableVarian = nullptr, *chkEnableDicom = nullptr, *chkEnableWorklist = nullptr,
              *chkEnablePrinter = nullptr;
    QLabel *lblAdmin1 = nullptr;
    QLineEdit *txtImageStorageDir = nullptr;
    QPushButton *cmdSelectImageStorageDir = nullptr;

    // The platform's dialogs the options dialog opens; tests put stand-ins here.
    // The folder chooser: the folder without a trailing "/", "" when cancelled.
    std::function<QString(const QString &title)> browseFolder;
    // The font dialog, preset with font (pointSize < 0: no size preset); false when cancelled.
    std::function<bool(QFont &font)> chooseFont;
    // The access-code dialog, modal, owned by this dialog (sets AppState().AdminMode on a right code).
    std::function<void(QWidget *owner)> showAccessForm;
    // The printer editor, modal, owned by this dialog: mode 1 add, 2 edit with the texts of the
    // selected row. True when it stored an entry and put it into SharedPrinterRecord().
    std::function<bool(QWidget *owner, qint16 mode, const QStringList &selectedRow)> editPrinter;

    // The load: the controls from the settings, the page locks, the texts, the printer list.
    void Form_Load();
    // The panel I/O file of the folder in txtVarianPath: "HcpConfig.ini" for the 4030E
    // (PaxScanIndex not 0), else "vip_io.ini"; "" when missing or unreadable.
    QString ReadVipIOFile();
    // The path of that file.
    QString VipIOFilePath() const;

    // The lock rule: picAdmin shown exactly in administrator mode; each locked page's container
    // enabled exactly in administrator mode.
    void ApplyPageLocks();

    // ---- printer page ----
    void LoadPrinterList();
    // Copies the printer record into row (when its name is set), empties the name and, with
    // rewrite, stores the names of all rows as "Printers"/"KeyNames".
    void UpdatePrinterList(QTreeWidgetItem *row, bool rewrite);
    // The row that Edit and Delete act on, or nullptr.
    QTreeWidgetItem *selectedPrinterRow() const;

    // Key handlers: keyAscii is the character typed (8 Backspace); set to 0 to discard it.
    void txtCaliTimeOutMax_KeyPress(int &keyAscii);
    void txtRcvPort_KeyPress(int &keyAscii);
    void txtRemotePort_KeyPress(int index, int &keyAscii);
    void cboLanguage_KeyPress(int &keyAscii);
    void cboPanMod_KeyPress(int &keyAscii);
    void cmbMonth_KeyPress(int &keyAscii);
    void txtFontType_KeyPress(int &keyAscii);

public slots:
    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdSave_Click();
    void cmdSelectFolder_Click();
    void cmdSelectImageStorageDir_Click();
    void chkDcmQuery_Click();
    void chkUseServer_Click();
    void SSTabOptions_Click();
    void cmdAdd_Click();
    void cmdEdit_Click();
    void cmdDelete_Click();
    void cmdEditFont_Click();

signals:
    // A close through the window system: the dialog is to be unloaded.
    void unloadRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    QWidget *buildImagePage();
    QWidget *buildVarianPage();
    QWidget *buildDicomNodesPage();
    QWidget *buildWorklistPage();
    QWidget *buildQueryPage();
    QWidget *buildGuiPage();
    QWidget *buildPrintPage();
    QWidget *buildAdminPage();
    void loadTexts();
    void closeDialog();
    void leaveAdminPage();
    void runGdtHelper();

    MainForm *m_owner = nullptr;
    bool m_closing = false;
    // "No panel" (PaxScanIndex -1) was stored at load and the user has not picked a model since:
    // OK keeps -1 although the list shows its first entry.
    bool m_noPanelKept = false;
};

// The options dialog of the run, loaded by LoadOptionForm; nullptr before that and after a
// close through the window system unloaded it.
OptionForm *LoadedOptionForm();
// Loads the options dialog hidden (Form_Load runs once), owned by the main window.
void LoadOptionForm(MainForm &mainForm);
// View > Options: shows the dialog modal (loading it anew when it was unloaded), then applies the
// layout of the preview panel and the storage server's port and listening.
void ShowOptionForm(MainForm &mainForm);

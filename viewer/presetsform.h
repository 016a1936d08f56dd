#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

class MainWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The body-part presets dialog: edits, saves and deletes the preset files of the body parts
// (LUT/<body part>/defaultwl.ini) and offers the region tools of the presets. Opened modeless from
// the main window's cmdEditSettings and modal from the touch panel; one dialog at a time, loaded
// on each opening and unloaded on each closing.
class PresetsForm : public QDialog
{
    Q_OBJECT
public:
    static PresetsForm *instance();
    // The main window's button: records the current tool (PreviousTool), shows the dialog modeless.
    static void cmdEditSettings_Click(MainWindow &form);
    // The touch panel's button: the dialog modal; the tool is not recorded.
    static void cmdTouchEditSettings_Click(MainWindow &form);
    // The body part named in the open dialog's combo ("" while no dialog is open): the folder the
    // body-part rectangle tool stores its region in.
    static QString CurrentBodyPart();

    void Form_Load();
    void InitPresetsForm();
    // Fills the controls from the body part's preset file; name becomes "Default" when the body
    // part has no folder (after message 23).
    void LoadPreset(QString &name);
    // Writes the preset of the body part in the combo (a new body part is listed and gets its folder).
    void SavePreset();
    void LoadLUT(const QString &) {}
    void ApplyLUT() {}

    void cmbBodypart_Click();
    void cmdSave_Click();
    void cmdClose_Click() { close(); }
    void cmdExit_Click() { close(); }
    void cmdDelete_Click();
    void cmdAutoROI_Click();
    void cmdClearROI_Click();
    void cmdROI_Click();
    void cmdDefault_Click() { LoadLUT(QStringLiteral("Default")); }
    void cmdLoadLUT_Click() { LoadLUT(QString()); }
    void cmdSaveLUT_Click() { ApplyLUT(); }
    void cmdApply_Click() { ApplyLUT(); }
    void Form_QueryUnload();

    // ---- controls
    QComboBox *cmbBodypart = nullptr;
    QLineEdit *txtwindoww = nullptr, *txtwindowl = nullptr;
    QSlider *sldEnhance = nullptr, *sldLength = nullptr, *sldHisto = nullptr;
    QComboBox *cboRot = nullptr, *cboFlip = nullptr, *cboAutoFilter = nullptr;
    QPushButton *cmdSave = nullptr, *cmdClose = nullptr, *cmdAutoROI = nullptr, *cmdClearROI = nullptr;
    QLabel *lblBodypart = nullptr, *lblWidthOffset = nullptr, *lblLevelOffset = nullptr, *lblEdgeEnhancement = nullptr,
           *lblEdgeLength = nullptr, *lblRotation = nullptr, *lblFlip = nullptr, *lblHistoInfo = nullptr, *Label1 = nullptr;
    // Below the visible area of the dialog: never shown.
    QPushButton *cmdDefault = nullptr, *cmdDelete = nullptr, *cmdLoadLUT = nullptr, *cmdSaveLUT = nullptr,
                *cmdStretch = nullptr, *cmdROI = nullptr, *cmdApply = nullptr, *cmdExit = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;
    void closeEvent(QCloseEvent *event) override;

private:
    explicit PresetsForm(MainWindow *mainForm);
    static PresetsForm *open(MainWindow &form);

    QPointer<MainWindow> m_main;
    bool m_unloaded = false;
    static QPointer<PresetsForm> s_instance;
};

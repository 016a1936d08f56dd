#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class MainWindow;
class QAction;
class QMenu;
class QPushButton;

// The main window's panel side: opening the panel link at start-up (InitPanel4030R/E), the mode
// menu built from the panel folder (LoadVarianModeSelectMenu, mnuVarianModeSelect_Click), the
// X-ray commands that open the acquisition dialog, the calibration command, the frame-rate
// command and closing the link. The main window holds one, made once its controls exist; it
// connects the menu entries, the X-ray toolbar and the touch buttons of these commands.
class PanelControls : public QObject
{
    Q_OBJECT
public:
    // The commands it connects besides mnuCalibration and tbXRay, and the mode menu it fills
    // (the main window's).
    struct Controls
    {
        QAction *mnuXRay = nullptr, *mnuGainCalibration = nullptr, *mnuSelectFrameRate = nullptr;
        QPushButton *cmdTouchXRay = nullptr, *cmdTouchCalibrate = nullptr;
        QMenu *mnuVarianMode = nullptr;
        // The panel-mode entries of mnuVarianMode; element 0 exists from the start.
        QList<QAction *> *mnuVarianModeSelect = nullptr;
    };
    PanelControls(MainWindow &form, const Controls &controls);

    // The PanelControls of the main window, or nullptr.
    static PanelControls *of(MainWindow &form);

    void InitPanel4030R();
    void InitPanel4030E();
    void LoadVarianModeSelectMenu();
    void mnuVarianModeSelect_Click(int index);
    void ClosePanelLink();
    // True when a patient has been taken (the X-ray button is not grey); otherwise tells the user why not.
    bool PatientTaken();

    // The X-ray commands need a taken patient: while the X-ray button is grey a click names the
    // missing patient row, or says that no patient has been taken, and opens nothing.
    void mnuXRay_Click();
    void cmdTouchXRay_Click();
    void tbXRay_ButtonClick(const QString &key);
    void mnuCalibration_Click();
    void mnuSelectFrameRate_Click();
    void mnuGainCalibration_Click() {}

    // The mode folders of the panel folder VarianPath: its sub-folders whose name begins with a
    // digit, in the order the file system lists them (by name here).
    static QStringList GetVarianModeFolders();
    // The mode number of a mode folder: the number its first two characters form ("01_A" -> 1,
    // "12_B" -> 12; "1_A" -> 1).
    static int ModeNumber(const QString &folderName);

private:
    // atStart: the showing that follows the link opened by the start-up, which takes the dialog
    // the start-up loaded; every other showing makes a fresh one.
    void showOffsetForm(bool atStart = false);
    MainWindow &m_form;
    const Controls m_controls;
};

#pragma once
#include <QDialog>

class MainWindow;
class QFrame;
class QLabel;
class QPushButton;

// The small window "DICOM.Store Status": whether the storage server listens, its port, and the
// buttons that start and stop it. Modeless, owned by the main window; it shows the state of the
// moment it was loaded plus its own starts and stops.
class StoreStatusForm : public QDialog
{
    Q_OBJECT
public:
    explicit StoreStatusForm(MainWindow &form);

    // View > DICOM.Store Status: shows the window of this main window, loading it when needed.
    static StoreStatusForm *showFor(MainWindow &form);

    QFrame *Picture1 = nullptr;   // green while listening, red otherwise
    QLabel *lblOnline = nullptr;  // "ONLINE" / "OFFLINE", centred in Picture1
    QLabel *Label2 = nullptr;     // "Port:"
    QLabel *lblPortAddress = nullptr;
    QPushButton *cmdStartListen = nullptr, *cmdStopListen = nullptr, *cmdClose = nullptr;

    void Form_Load();

public slots:
    void cmdStartListen_Click();
    void cmdStopListen_Click();
    void cmdClose_Click();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showListening(bool listening);
    void centreLabel();
    MainWindow &m_form;
};

#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

// Asks how to clean up old images: open the clean-up wizard, delete the images older than the
// configured age at once, or do nothing now. Modal, owned by the main window; the clean-up
// window it opens is owned by the main window as well.
class CleanRequestForm : public QDialog
{
    Q_OBJECT
public:
    explicit CleanRequestForm(QWidget *owner = nullptr);
    ~CleanRequestForm() override;

    QLabel *lblCleanUpWizardInfo = nullptr;
    QPushButton *cmdWizard = nullptr;
    QLabel *lblAutoDeleteInfo = nullptr;
    QPushButton *cmdAutoDelete = nullptr;
    QLabel *lblCancelInfo = nullptr;
    QPushButton *cmdExit = nullptr;

    void Form_Load();
    void cmdWizard_Click();
    void cmdAutoDelete_Click();
    void cmdExit_Click();

    // True while a request window is open.
    static bool anyOpen();

private:
    void openCleanUp(qint16 autoMode);
    bool m_choiceMade = false;
};

// Opens the request window modally over owner; returns when it (and the clean-up window it
// opened) has closed.
void OpenCleanRequestForm(QWidget *owner);

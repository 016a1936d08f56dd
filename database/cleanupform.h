#pragma once
#include <QDialog>
#include <QStringList>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

// The clean-up of old images: deletes stored images (DICOM file, preview and row of Images)
// chosen by age, by archived state or all at once, and then, when "DontKeepPatient" is 1, the
// patients that no image refers to any more. As a wizard the user picks a selection and a
// command (delete or review); with CleanUpAutoMode 1 the window deletes the images of the age
// selection as soon as it opens. The run goes one image per pass of the event loop, so Cancel
// (and the window's close box, which acts as Cancel and then closes the window) takes effect
// after the image in hand.
class CleanUpForm : public QDialog
{
    Q_OBJECT
public:
    explicit CleanUpForm(QWidget *owner = nullptr);
    ~CleanUpForm() override;

    QLabel *lblCommand = nullptr;
    QComboBox *cboCommand = nullptr; // 0 delete, 1 review
    QComboBox *cboAction = nullptr;  // the selection: 0 older than the age, 1 archived, 2 not archived, 3 all
    QPushButton *cmdRun = nullptr;
    QLabel *lblStatus = nullptr;
    QPlainTextEdit *txtStatus = nullptr;
    QProgressBar *vbProg = nullptr;
    QPushButton *cmdCancel = nullptr;
    QTimer *DeleteTimer = nullptr; // 100 ms, one tick starts the delete run

    bool DeleteRunning = false;
    bool CancelRequested = false;

    void Form_Load();
    void cmdRun_Click();
    void cmdCancel_Click();
    void DeleteTimer_Timer();

    // True while any clean-up window is open.
    static bool anyOpen();

public slots:
    void done(int result) override;

signals:
    // The delete run has ended (after its last status line).
    void runEnded();

private:
    void DeletePatientsWithoutImages();
    void deleteNextImage();
    void endSelection();
    void endRun();
    void failRun(int number, const QString &description);
    void appendStatus(const QString &line);

    QTimer *m_stepTimer = nullptr;
    QStringList m_pending;
    int m_next = 0;
    int m_deleted = 0;
    bool m_closeWhenDone = false;
};

// Opens the clean-up window modally over owner; returns when it has closed. The caller sets
// CleanUpState().CleanUpAutoMode first.
void OpenCleanUpForm(QWidget *owner);

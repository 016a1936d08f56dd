#pragma once
#include <QWidget>

class QLabel;
class QTimer;
class SingleInstance;

// Fills AppTitle, VersionText, Icon, Copyright, Logo and FitImage of AppState() from the section
// "Layout" of Forms/Splash.ini (each value read with a buffer of 256 characters); a missing file
// or key gives the default. An Icon file that does not exist becomes <program folder>/vqr.ico.
void ReadSplashLayout();
// The notice line used when Splash.ini has none: the current year and the supplier.
QString DefaultCopyright();

// The splash window: shows the product while the start-up waits 2000 ms, then loads the
// start-up windows and closes itself.
class SplashForm : public QWidget
{
    Q_OBJECT
public:
    explicit SplashForm(QWidget *parent = nullptr);

    // The load: reads the layout, sets the application title and claims the single instance.
    // False when another instance runs: that one has been brought to the front and this process
    // should end without showing anything.
    bool Form_Load();

    QLabel *lblProduct[2] = {};
    QLabel *lblVersion = nullptr;
    QLabel *lblCopyright = nullptr;
    QLabel *Image1 = nullptr; // logo
    QLabel *Image2 = nullptr; // splash.bmp
    QTimer *Timer1 = nullptr; // 2000 ms

public slots:
    // The continuation: runs once.
    void Timer1_Timer();
};

// The program's entry after the application object exists: language, texts, splash. False when
// the program should end at once with *exitCode: 0 when another instance runs, 1 when the
// language texts are missing.
bool Main(int *exitCode = nullptr);

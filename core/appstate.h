#pragma once
#include <QString>
#include <QtGlobal>

// Program-wide state of the application core that is not a setting: what the splash window
// reads from Forms/Splash.ini, the start-up's results and the pending move of the displayed
// image's working copy.
struct ApplicationState
{
    // From Forms/Splash.ini (section "Layout") and the build's version.
    QString AppTitle;     // title of every message box, start of the main window caption
    QString VersionText;  // "Version <major>.<minor>.<revision>"
    QString Icon;         // path of the window icon
    QString Copyright;    // notice line of the splash, the about box and status panel 4
    QString Logo;         // optional logo picture
    qint16 FitImage = 0;  // non-zero: the logo is stretched to its control

    double PI = 0;        // set by Main

    qint16 ViewerPaneCount = 1; // 1, 2 or 4 viewer panes
    bool ReceiverListening = false; // true only while the storage server really listens

    // The options dialog: true only after the administrator access code was entered, until the
    // dialog is loaded, confirmed or cancelled.
    bool AdminMode = false;
    // The GDT interface program gdt/workmob.exe that the options dialog started (0: none known).
    qint32 GdtHelperProcessId = 0;

    // The working copy of the displayed image waiting to be moved back over its stored file.
    QString PendingMoveSource;
    QString PendingMoveTarget;
};

ApplicationState &AppState();

// "Version " and the program's major, minor and revision numbers joined by ".".
QString BuildVersionText();

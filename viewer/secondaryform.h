#pragma once
#include "platform/libimage.h"
#include <QPointer>
#include <QWidget>
#include <functional>

class DicomViewer;
class MainWindow;
struct SubsystemServices;

// The secondary display: a maximised window to the right of the main window whose viewer dv2
// shows, fitted to the window, a copy of the newest original image of the study. Its window and
// level change with the right mouse button; the main viewer's window follows it on mouse-up
// when "UpdateSecDisp" is 1.
class SecondaryForm : public QWidget
{
    Q_OBJECT
public:
    // The window of the run (nullptr while none is loaded).
    static SecondaryForm *instance();
    // Shows the window modeless, loading it first (Form_Load) when it is not loaded.
    static SecondaryForm *ShowForm(MainWindow *mainForm);
    // Empties dv2 and unloads the window (the shut-down).
    static void CloseForm();
    // Fills the application core's slots of the secondary display (show, close at shut-down).
    static void RegisterServices(SubsystemServices &s);
    // Fills the main window's seams: the strip's showing and clearing, the caption, the window
    // copy after a mouse-up on the main viewer.
    static void Register(MainWindow &form);

    // The window copy after a mouse-up on the main viewer: with SecDisp and UpdateSecDisp 1 and dv2
    // showing the current image (same SOP Instance UID), dv2's image takes its window width, then
    // its centre, as whole numbers.
    static void CopyWindowFromMainViewer();

    // The copy of image that dv2 shows (through Export/secondary.dcm). Errors: logged, stops.
    void ShowImage(const LibImagePtr &image);
    // Removes every image from dv2.
    void ClearImages();

    void Form_Load();
    void Form_Resize();
    // Right button only: dv2 is the active viewer for the event, the mouse tools do the rest.
    void dv2_MouseDown(int button, int shift, int x, int y);
    void dv2_MouseMove(int button, int shift, int x, int y);
    void dv2_MouseUp(int button, int shift, int x, int y);

    DicomViewer *dv2 = nullptr;

    // The mouse tools of the viewer state (set by Register).
    struct MouseTools
    {
        std::function<void(int button, int shift, int x, int y)> Down, Move, Up;
    };
    static MouseTools &Tools();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    explicit SecondaryForm(MainWindow *mainForm);
    QPointer<MainWindow> m_main;
    static QPointer<SecondaryForm> s_instance;
};

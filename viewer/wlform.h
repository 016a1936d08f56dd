#pragma once
#include "platform/libimage.h"
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>

class MainWindow;
class QPushButton;
class QTimer;

// The window/level pad of the touch screen: 3 x 3 buttons that, while one is held, step the
// current image's window width and level by 10 (window/level mode) or scroll it by 10 pixels
// (pan mode, Viewer().TouchPanMode not 0). The centre button centres the image (pan mode) or
// gives it the toolkit's default window. Floats over the main window and keeps its place in
// Forms/wlform.ini.
class WLForm : public QWidget
{
    Q_OBJECT
public:
    static WLForm *instance();
    // Loads the pad (Form_Load) when it is not loaded; owned by the main window.
    static WLForm *Load(MainWindow *mainForm);

    // The four direction flags of button index ("0 1 1 0" ...); empty for the centre button 4.
    static QString DirectionPattern(int index);
    // One step of the pad on image: flags f0..f3 as DirectionPattern gives them.
    static void ApplyStep(LibImage &image, const std::array<bool, 4> &flags, bool panMode);

    void cmdTouchSetWL_MouseDown(int index);
    void cmdTouchSetWL_MouseUp(int index);
    void Form_Load();
    void Form_QueryUnload();

    // Milliseconds between the steps of a held button.
    static constexpr int StepIntervalMs = 10;

    std::array<QPushButton *, 9> cmdTouchSetWL{};
    bool StopPadLoop = true;
    // True while a held direction button steps.
    bool Stepping() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    explicit WLForm(MainWindow *mainForm);
    void step();
    void endLoop();
    void centre();

    QPointer<MainWindow> m_main;
    QTimer *m_timer = nullptr;
    std::array<bool, 4> m_flags{};
    LibImagePtr m_image; // the image of the running loop
    static QPointer<WLForm> s_instance;
};

#pragma once
#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <functional>

class MainWindow;
class QPushButton;
class QWidget;

// The touch-screen panel picTouch of the main window: large buttons that select a mouse tool,
// run an image command, open a window or step a value. The main window holds one; the buttons
// stay the main window's. (X-ray, calibration, sending, new patient, the strip buttons, exit,
// the filter and preset buttons are wired by their own sides.)
class TouchPanel : public QObject
{
    Q_OBJECT
public:
    // The buttons the panel wires, and the filter panel that cmdTouchFilter opens and closes.
    struct Buttons
    {
        QPushButton *cmdTouchCrop = nullptr, *cmdTouchMagnify = nullptr, *cmdTouchROIWL = nullptr,
                    *cmdTouchPan = nullptr, *cmdTouchWL = nullptr, *cmdTouchFlipHori = nullptr,
                    *cmdTouchFlipVert = nullptr, *cmdTouchRCCW = nullptr, *cmdTouchRCW = nullptr,
                    *cmdTouchZoomIn = nullptr, *cmdTouchZoomOut = nullptr, *cmdTouchFilter = nullptr,
                    *cmdTouchEditSettings = nullptr, *cmdTouchWkl = nullptr;
        QWidget *picFilter = nullptr;
    };
    TouchPanel(MainWindow &form, const Buttons &buttons);

    // Back colour of the chosen button of the tool group: red 128, green 128, blue 255.
    static constexpr quint32 ChosenToolColour = 0x00FF8080; // 0x00BBGGRR
    // The button of the tool group shown chosen (nullptr before the first press).
    QPushButton *HighlightedToolButton() const;

    // The image commands of the viewer the buttons run (the current image only).
    struct ImageCommands
    {
        std::function<void(bool allImages)> FlipImagesHorizontal, FlipImagesVertical;
        std::function<void()> RotateImageLeft, RotateImageRight;
        std::function<void(double zoom, bool allImages)> ZoomImages;
    };
    ImageCommands Commands;

    // The filter panel picFilter: opened and armed by a click, closed by the next press.
    bool FilterPanelOpen = false;
    bool FilterPanelClosing = false;

public slots:
    void cmdTouchCrop_Click();
    void cmdTouchMagnify_Click();
    void cmdTouchROIWL_Click();
    void cmdTouchPan_Click();
    void cmdTouchWL_Click();
    void cmdTouchFlipHori_Click();
    void cmdTouchFlipVert_Click();
    void cmdTouchRCCW_Click();
    void cmdTouchRCW_Click();
    void cmdTouchZoomIn_Click();
    void cmdTouchZoomOut_Click();
    void cmdTouchFilter_Click();
    void cmdTouchFilter_MouseDown();
    // True when the press closed the panel (the button is released and its click does not follow).
    bool cmdTouchFilter_MouseUp();
    void cmdTouchEditSettings_Click();
    void cmdTouchWkl_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void highlight(QPushButton *chosen);
    void openPad(QPushButton *pressed);
    void zoomBy(double step);

    MainWindow &m_form;
    const Buttons m_buttons;
    QPointer<QPushButton> m_highlighted;
};

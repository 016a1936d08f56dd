#pragma once
#include <QObject>
#include <QString>

class MainWindow;
class QAction;
class QActionGroup;

// The main window's image commands: the Image menu entries of the viewer, the image toolbar
// tbImage, the main viewer's mouse events with the wheel zoom and the double-click on the comment
// box. Most select a mouse tool or call one image operation (viewer/imageoperations.h); the
// main window holds one (MainForm::ImageCommands), which connects the controls when it is made.
class ViewerCommands : public QObject
{
    Q_OBJECT
public:
    // The Image menu entries it connects (the main window's).
    struct ImageMenu
    {
        QAction *mnuFit = nullptr, *mnuHoriz = nullptr, *mnuVert = nullptr, *mnuLeft = nullptr, *mnuRight = nullptr,
                *mnuInvert = nullptr, *mnuMag = nullptr, *mnuROI = nullptr, *mnuROIWL = nullptr,
                *mnuImageMarkerL = nullptr, *mnuImageMarkerR = nullptr;
    };
    ViewerCommands(MainWindow &form, const ImageMenu &entries);

    // Shows tbImage's "pan" pressed and selects the pan tool (after a crop or the wheel zoom).
    static void SelectPanTool(MainWindow &form);

public slots:
    void mnuFit_Click();
    void mnuHoriz_Click();
    void mnuVert_Click();
    void mnuLeft_Click();
    void mnuRight_Click();
    void mnuInvert_Click();
    void mnuMag_Click();
    void mnuROI_Click();
    void mnuROIWL_Click();
    void mnuImageMarkerL_Click();
    void mnuImageMarkerR_Click();
    // key: "left", "right", "zoomin", "fliph", "flipv", "zoomout", "pan", "roi", "magnify",
    // "roiwl", "invert", "reset", "print"; others do nothing.
    void tbImage_ButtonClick(const QString &key);
    void txtImageComment_DblClick();

    void DV_MouseDown(int button, int shift, int x, int y);
    void DV_MouseMove(int button, int shift, int x, int y);
    void DV_MouseUp(int button, int shift, int x, int y);
    // value is ignored; amount < 0 zooms in one step, > 0 out, about the point (x, y).
    void DV_MouseWheelZoom(int value, int amount, int x, int y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MainWindow &m_form;
};

namespace ViewerTools {
// One wheel zoom step on the image under (x, y) of the viewer (pixels): the image point under
// the pointer stays there. amount < 0 magnifies, > 0 reduces, 0 snaps to the nearest step; the
// zoom moves in tenths of a doubling between 1/16 and 16. Returns false when no image is under
// the point (nothing changed).
bool WheelZoom(int amount, int x, int y);
} // namespace ViewerTools

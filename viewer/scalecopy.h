#pragma once
#include "platform/libimage.h"
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>

class MainWindow;
class QAction;

// The scale copy: a new image made from the one the main viewer shows, with a light-grey scale bar
// of mm millimetres and its text ("100 mm") burnt into the pixels, written to
// "<program folder>/scans/<new uid>.dcm" for the scan watcher to take in as a new image of the
// study. The displayed image is not changed. The copy has no window, no "Original" marker and no
// rotation or flip state (they are in its pixels); it keeps the preset name and edge strength.
//
// The main window holds one (MainForm::ScaleCopies); its constructor connects mnuZoom50, mnuZoom100,
// mnuZoom150, mnuZoom200 and mnuZoomCustom.
class ScaleCopy : public QObject
{
    Q_OBJECT
public:
    // The entries of the menu mnuZoom it connects (the main window's).
    struct ZoomMenu
    {
        QAction *mnuZoom50 = nullptr, *mnuZoom100 = nullptr, *mnuZoom150 = nullptr, *mnuZoom200 = nullptr,
                *mnuZoomCustom = nullptr;
    };
    ScaleCopy(MainWindow *form, const ZoomMenu &entries, QObject *parent = nullptr);

    // Nothing when the main viewer is empty. An image without a usable pixel spacing, and a failing
    // copy or write, are reported in a message box and logged ("MainForm CopyImageWithScale").
    void CopyImageWithScale(qint16 mm);
    // Asks for the length (1 to 499 mm, default 250); other answers and Cancel do nothing.
    void mnuZoomCustom_Click();

    // The input box's rule: a number in the locale's format, rounded half to even, above 0 and
    // below 500. False for anything else (mm unchanged).
    static bool ScaleFromAnswer(const QString &answer, qint16 &mm);
    // Millimetres per pixel: the first value of (0028,0030), written with "." whatever the locale.
    // False when missing, not a number or not above 0.
    static bool PixelSpacingOf(const LibImage &image, double &mmPerPixel);
    // The new image: the whole source at scale 1 as shown (rotation, flip, window), bar and text
    // drawn in, the source's attributes copied, a new SOP Instance UID. Throws LibError.
    static LibImagePtr MakeScaleCopy(const LibImage &source, qint16 mm, double mmPerPixel);

    // The input box (prompt, title, default answer); *accepted false on Cancel. Tests replace it.
    std::function<QString(const QString &prompt, const QString &title, const QString &defaultAnswer, bool *accepted)> InputBox;

private:
    MainWindow *m_form;
};

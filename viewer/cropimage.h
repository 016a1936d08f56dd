#pragma once
#include "platform/libimage.h"
#include "platform/liblabel.h"
#include <QObject>
#include <QRect>
#include <QString>
#include <functional>

class MainWindow;

// The end of the crop tool: CutROI turns the part of an image inside the rectangle the user drew
// into a new DICOM image of the same patient, study and series, written straight into the image
// storage directory, entered into the strip and the database, and shown. The image it was cut
// from keeps its pixels; it keeps the rectangle as a visible label until the viewer is emptied.
// The pan tool is selected afterwards.
//
// The main window holds one (MainWindow::Crop). The crop tool's mouse-up calls the free function
// CutROI below (or MainWindow::Crop->CutROI) with its rectangle label, then completes the pending
// move; the working copy of the image cut from is already back in its stored file by then.
class CropImage : public QObject
{
    Q_OBJECT
public:
    explicit CropImage(MainWindow *form, QObject *parent = nullptr);

    // rectangle: drawn in viewer pixels of the active viewer (unbound; a drag up or to the left
    // gives a negative width or height). On return the reference is empty. A rectangle that
    // covers no whole pixel of the image makes nothing and is dropped again; the tool stays.
    // Failures are logged ("CutROI"); a crop that could not be made or written is not entered.
    void CutROI(LibLabelPtr &rectangle);

    // The part of the image matrix (left, top, width, height in stored pixels) that a rectangle
    // bound to the image covers, cut at the matrix edges; empty when it covers no whole pixel.
    static QRect CropRegion(const LibLabel &boundRectangle, int columns, int rows);

    // ---- seams (set to the main window's parts by the constructor; tests replace them) ----
    // SaveCurrentImage(program folder/Export): the displayed image back to its file, viewer empty.
    std::function<QString(const QString &folder)> SaveCurrentImage;
    // Adds the stored image to the thumbnail strip and shows it.
    std::function<void(const QString &path)> CreateThumbnailImage;
    // The image's row of the database.
    // The crop's Images row; uid, or "" when it could not be written (the crop is then not kept).
    std::function<QString(const QString &uid)> AddImages2Database;
    // Shows button "pan" of tbImage pressed.
    std::function<void()> ShowPanButtonPressed;
    // The hourglass while the crop is made.
    std::function<void(bool busy)> SetBusyCursor;

private:
    MainWindow *m_form;
};

// The crop of the main window: MainWindow::instance()->Crop->CutROI(rectangle). Without a main
// window the rectangle is only dropped.
void CutROI(LibLabelPtr &rectangle);

#pragma once
#include "platform/liblabel.h"

#include <QRectF>
#include <QTransform>

class QPainter;

// Draws labels: texts as plain text (never markup), rectangles and rulers as lines.
//
// A label not bound to an image is placed in screen pixels of its cell (or of the viewer, for a
// label drawn straight onto the screen: pass the viewer's rectangle as the cell). A bound label is
// placed through the image's view transform; its sizes scale with the zoom, its font only when it
// is anchored (a burnt-in side marker keeps its size relative to the image).
class LabelPainter
{
public:
    struct Frame
    {
        QRectF cell;               // painter coordinates of the cell; also the clip
        QTransform imageToScreen;  // image pixel -> painter coordinates, for bound labels
    };

    static void paint(QPainter &painter, const LibLabel &label, const Frame &frame);
    static void paintAll(QPainter &painter, const LibLabelList &labels, const Frame &frame);
    // The colour of a Windows colour value 0x00BBGGRR.
    static QColor colour(quint32 windowsColour);
    // Screen pixels per image pixel of a view transform.
    static double scaleOf(const QTransform &t);
};

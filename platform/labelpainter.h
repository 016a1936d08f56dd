#pragma once
#include "platform/liblabel.h"
#include "platform/viewtransform.h"
#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <vector>

// Draws labels the same way on the screen and into burnt-in copies.
namespace LabelPainter {

// Windows colour 0x00BBGGRR as a QColor.
inline QColor colour(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// Where a text label placed in its cell (not bound to an image) is drawn and what it shows: the
// text stays inside the cell; a text too long for its room is shortened with "..." (a right-aligned
// one at its start, the others at their end).
struct TextPlacement
{
    bool shown = false;   // a visible, unbound text label with something to draw
    QString text;         // the text as drawn
    QRectF box;           // the drawn text's box in screen pixels
};
// leftLimit: a right-aligned text ends short of nothing left of this x (the text on its left).
TextPlacement placeText(const LibLabel &label, const ViewTransform &transform, double leftLimit = -1e9);
// The placement of every label of the list (index k-1 for label k): a right-aligned text gives way
// to the left-aligned texts of its row.
std::vector<TextPlacement> placeTexts(const LibLabelList &labels, const ViewTransform &transform);

// Draws one label. A bound label's coordinates are image pixels and go through the transform
// (an anchored bound label's font and line width also scale with the zoom); an unbound label is
// placed in screen pixels of the transform's cell, a text label on the side its alignment names,
// inside the cell, and with a dark outline when it has no background of its own, so that it reads
// on bright and dark pictures alike. Texts are drawn as plain text. Invisible labels are skipped.
void paint(QPainter &painter, const LibLabel &label, const ViewTransform &transform);
void paintAll(QPainter &painter, const LibLabelList &labels, const ViewTransform &transform);

} // namespace LabelPainter

#pragma once
#include "platform/liblabel.h"
#include "platform/viewtransform.h"
#include <QColor>
#include <QPainter>

// Draws labels the same way on the screen and into burnt-in copies.
namespace LabelPainter {

// Windows colour 0x00BBGGRR as a QColor.
inline QColor colour(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// Draws one label. A bound label's coordinates are image pixels and go through the transform
// (an anchored bound label's font and line width also scale with the zoom); an unbound label is
// placed in screen pixels of the transform's cell, a text label on the side its alignment names.
// Texts are drawn as plain text. Invisible labels are skipped.
void paint(QPainter &painter, const LibLabel &label, const ViewTransform &transform);
void paintAll(QPainter &painter, const LibLabelList &labels, const ViewTransform &transform);

} // namespace LabelPainter

#include "platform/labelpainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

QColor LabelPainter::colour(quint32 c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

double LabelPainter::scaleOf(const QTransform &t)
{
    const double det = std::abs(t.determinant());
    return det > 0 ? std::sqrt(det) : 1.0;
}

void LabelPainter::paint(QPainter &p, const LibLabel &label, const Frame &frame)
{
    if (!label.Visible)
        return;
    const bool bound = label.IsBound();
    const double scale = bound ? scaleOf(frame.imageToScreen) : 1.0;
    const QColor col = colour(label.Colour);

    const QPointF origin = bound ? frame.imageToScreen.map(QPointF(label.Left, label.Top))
                                 : frame.cell.topLeft() + QPointF(label.Left, label.Top);
    const double w = label.Width * scale;
    const double h = label.Height * scale;

    double penWidth = label.LineWidth <= 1 ? 0.0 : double(label.LineWidth);
    if (bound && label.Anchored)
        penWidth *= scale;
    QPen pen(col);
    pen.setWidthF(penWidth);
    pen.setCosmetic(penWidth == 0.0);

    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setClipRect(frame.cell, Qt::IntersectClip);
    switch (label.LabelType) {
    case LibLabel::RectangleLabel: {
        const QRectF r = bound ? frame.imageToScreen.mapRect(label.rect())
                               : QRectF(origin, QSizeF(label.Width, label.Height)).normalized();
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
        break;
    }
    case LibLabel::LineLabel: {
        const QPointF end = bound ? frame.imageToScreen.map(label.EndPoint) : frame.cell.topLeft() + label.EndPoint;
        p.setPen(pen);
        p.drawLine(origin, end);
        break;
    }
    case LibLabel::RulerLabel: {
        // The bar runs along the longer side; the ticks point along the shorter side (its sign
        // gives their direction): ten divisions, the ends and the middle longer.
        p.setPen(pen);
        const bool vertical = std::abs(h) >= std::abs(w);
        const double length = vertical ? h : w;
        const double tick = vertical ? w : h;
        p.drawLine(origin, vertical ? origin + QPointF(0, length) : origin + QPointF(length, 0));
        for (int i = 0; i <= 10; ++i) {
            const double at = length * i / 10.0;
            const double t = (i == 0 || i == 5 || i == 10) ? tick : tick / 2.0;
            const QPointF a = vertical ? origin + QPointF(0, at) : origin + QPointF(at, 0);
            p.drawLine(a, vertical ? a + QPointF(t, 0) : a + QPointF(0, t));
        }
        break;
    }
    default: {
        if (label.Text.isEmpty())
            break;
        QFont font(label.FontName);
        double size = label.FontSize > 0 ? label.FontSize : 10.0;
        if (bound && label.Anchored)
            size *= scale;
        // Points at 96 dpi, whatever screen the painter belongs to.
        font.setPixelSize(std::max(1, int(std::lround(size * 4.0 / 3.0))));
        font.setBold(label.FontBold);
        p.setFont(font);
        const QFontMetricsF fm(font);
        const double advance = fm.horizontalAdvance(label.Text);
        // A text not bound to an image spans from its left to the cell's right edge, so that the
        // alignment puts it at the left side, the middle or the right side of the cell.
        double boxWidth = w > 0 ? w : (bound ? advance : std::max(0.0, frame.cell.right() + 1 - origin.x()));
        if (label.Alignment == LibLabel::AlignLeft)
            boxWidth = std::max(boxWidth, advance);
        const double boxHeight = h > 0 ? h : fm.height();
        int flags = Qt::TextSingleLine | Qt::AlignTop;
        if (label.Alignment == LibLabel::AlignRight)
            flags |= Qt::AlignRight;
        else if (label.Alignment == LibLabel::AlignCentre)
            flags |= Qt::AlignHCenter;
        else
            flags |= Qt::AlignLeft;
        p.translate(origin);
        if (label.TextAngle != 0)
            p.rotate(-label.TextAngle);
        const QRectF box(0, 0, boxWidth, boxHeight);
        if (!(label.Presets & LibLabel::TransparentBackground)) {
            QRectF back = fm.boundingRect(box, flags, label.Text);
            p.fillRect(back, Qt::black);
        }
        p.setPen(col);
        // drawText never interprets markup: the text shows exactly as it stands.
        p.drawText(box, flags, label.Text);
        break;
    }
    }
    p.restore();
}

void LabelPainter::paintAll(QPainter &p, const LibLabelList &labels, const Frame &frame)
{
    for (const auto &l : labels.items())
        if (l)
            paint(p, *l, frame);
}

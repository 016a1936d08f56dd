#include "platform/labelpainter.h"
#include <QFont>
#include <QFontMetricsF>
#include <cmath>

namespace LabelPainter {

void paint(QPainter &p, const LibLabel &label, const ViewTransform &t)
{
    if (!label.Visible)
        return;
    p.save();
    const QRect cell = t.cell();
    const double scale = (label.IsBound() && label.Anchored) ? t.zoom() : 1.0;
    QRectF r;
    if (label.IsBound())
        r = t.imageToScreen(label.rect());
    else
        r = label.rect().translated(cell.topLeft());
    const QColor c = colour(label.Colour);
    QPen pen(c);
    pen.setWidthF(std::max(1.0, label.LineWidth * scale));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (label.LabelType) {
    case LibLabel::RectangleLabel:
        p.drawRect(r);
        break;
    case LibLabel::LineLabel: {
        const QPointF a = label.IsBound() ? t.imageToScreen(QPointF(label.Left, label.Top)) : QPointF(label.Left, label.Top) + cell.topLeft();
        const QPointF b = label.IsBound() ? t.imageToScreen(label.EndPoint) : label.EndPoint + cell.topLeft();
        p.drawLine(a, b);
        break;
    }
    case LibLabel::RulerLabel: {
        // A bar along the longer side with ten divisions; the ticks point into the label's extent.
        const bool vertical = std::fabs(label.Height) >= std::fabs(label.Width);
        const int ticks = 10;
        if (vertical) {
            const double x = label.Width >= 0 ? r.left() : r.right();
            const double dir = label.Width >= 0 ? 1 : -1;
            const double len = std::min(std::fabs(r.width()), 12.0 * scale);
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
            for (int i = 0; i <= ticks; ++i) {
                const double y = r.top() + r.height() * i / ticks;
                const double l = (i % 5 == 0) ? len : len / 2;
                p.drawLine(QPointF(x, y), QPointF(x + dir * l, y));
            }
        } else {
            const double y = label.Height >= 0 ? r.top() : r.bottom();
            const double dir = label.Height >= 0 ? 1 : -1;
            const double len = std::min(std::fabs(r.height()), 12.0 * scale);
            p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
            for (int i = 0; i <= ticks; ++i) {
                const double x = r.left() + r.width() * i / ticks;
                const double l = (i % 5 == 0) ? len : len / 2;
                p.drawLine(QPointF(x, y), QPointF(x, y + dir * l));
            }
        }
        break;
    }
    default: {
        if (label.Text.isEmpty())
            break;
        QFont f(label.FontName);
        f.setPixelSize(std::max(1, int(std::lround(label.FontSize * 96.0 / 72.0 * scale))));
        f.setBold(label.FontBold);
        f.setItalic(label.FontItalic);
        p.setFont(f);
        const QFontMetricsF fm(f);
        QPointF anchor;
        if (label.IsBound()) {
            anchor = t.imageToScreen(QPointF(label.Left, label.Top));
        } else if (label.Alignment == LibLabel::AlignRight) {
            anchor = QPointF(cell.right() + 1 - label.Left - fm.horizontalAdvance(label.Text), cell.top() + label.Top);
        } else if (label.Alignment == LibLabel::AlignCentre) {
            anchor = QPointF(cell.left() + label.Left + (cell.width() - fm.horizontalAdvance(label.Text)) / 2.0, cell.top() + label.Top);
        } else {
            anchor = QPointF(cell.left() + label.Left, cell.top() + label.Top);
        }
        p.translate(anchor);
        if (label.TextAngle != 0)
            p.rotate(-label.TextAngle);
        if (!(label.Presets & LibLabel::TransparentBackground))
            p.fillRect(QRectF(0, 0, fm.horizontalAdvance(label.Text), fm.height()), Qt::black);
        // Plain text, never rich text.
        p.drawText(QPointF(0, fm.ascent()), label.Text);
        break;
    }
    }
    p.restore();
}

void paintAll(QPainter &p, const LibLabelList &labels, const ViewTransform &t)
{
    for (const LibLabelPtr &l : labels.items())
        if (l)
            paint(p, *l, t);
}

} // namespace LabelPainter

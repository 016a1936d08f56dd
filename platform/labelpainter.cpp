/*
 * Works out where labels go and draws them with QPainter. Labels bound to an image are mapped
 * through the view transform, while texts of a cell are first placed and, where needed, shortened
 * by placeText. paintAll computes all placements before it draws, because right-aligned texts
 * depend on the boxes of left-aligned ones; paint places its single label without regard to
 * neighbours. Both end in paintWith. Measuring and drawing share fontOf, so a computed box matches
 * the text drawn in it.
 */
#include "platform/labelpainter.h"
#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

namespace LabelPainter {

namespace {

const QString kDots = QStringLiteral("...");
constexpr double kRowGap = 8;   // room kept between a left and a right text of one row
constexpr double kCellMargin = 4;   // texts keep off the cell's sides (and the next cell's texts)

// Unbound labels always get 1.0. placeText relies on this when it measures with a fixed scale of
// 1.0.
double scaleOf(const LibLabel &label, const ViewTransform &t)
{
    return (label.IsBound() && label.Anchored) ? t.zoom() : 1.0;
}

// Converts points to pixels at 96 per inch: 12 points give 16 pixels, or 24 at a scale of 1.5. Qt
// accepts no pixel size below 1, hence the lower bound.
QFont fontOf(const LibLabel &label, double scale)
{
    QFont f(label.FontName);
    f.setPixelSize(std::max(1, int(std::lround(label.FontSize * 96.0 / 72.0 * scale))));
    f.setBold(label.FontBold);
    f.setItalic(label.FontItalic);
    return f;
}

bool isCellText(const LibLabel &label)
{
    return label.LabelType != LibLabel::RectangleLabel && label.LabelType != LibLabel::LineLabel
        && label.LabelType != LibLabel::RulerLabel && !label.IsBound();
}

// The longest end (start) of text that fits into room with "..." before (after) it.
QString shortened(const QString &text, const QFontMetricsF &fm, double room, bool keepEnd)
{
    // Not even the dots fit. The empty result makes placeText report the label as not shown.
    if (fm.horizontalAdvance(kDots) > room)
        return QString();
    // Binary search for the longest part that fits. The whole text is known to be too wide, so the
    // search starts at one character less; length 0 fits, as the dots were checked above.
    int lo = 0, hi = int(text.size()) - 1;   // lengths of the kept part that are tried
    while (lo < hi) {
        // Rounds up so that the range shrinks each time. With lo 3 and hi 4 it tries 4; rounding
        // down would try 3 and, on success, loop for ever.
        const int mid = (lo + hi + 1) / 2;
        const QString t = keepEnd ? kDots + text.right(mid) : text.left(mid) + kDots;
        if (fm.horizontalAdvance(t) <= room)
            lo = mid;
        else
            hi = mid - 1;
    }
    return keepEnd ? kDots + text.right(lo) : text.left(lo) + kDots;
}

void drawOutlined(QPainter &p, const QPointF &baseline, const QString &text, const QColor &c)
{
    // A dark rim one pixel wide on every side.
    p.setPen(QColor(0, 0, 0));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy)
                p.drawText(baseline + QPointF(dx, dy), text);
    // The coloured text comes last, over the eight shifted black copies.
    p.setPen(c);
    p.drawText(baseline, text);
}

// placed may be null; a cell text is then placed here on its own.
void paintWith(QPainter &p, const LibLabel &label, const ViewTransform &t, const TextPlacement *placed)
{
    if (!label.Visible)
        return;
    p.save();
    const QRect cell = t.cell();
    const double scale = scaleOf(label, t);
    QRectF r;
    if (label.IsBound())
        r = t.imageToScreen(label.rect());
    else
        r = label.rect().translated(cell.topLeft());
    const QColor c = colour(label.Colour);
    QPen pen(c);
    // The line never gets thinner than one pixel, however far the view is zoomed out.
    pen.setWidthF(std::max(1.0, label.LineWidth * scale));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (label.LabelType) {
    case LibLabel::RectangleLabel:
        p.drawRect(r);
        break;
    case LibLabel::LineLabel: {
        // A line runs from Left, Top to EndPoint and does not use r.
        const QPointF a = label.IsBound() ? t.imageToScreen(QPointF(label.Left, label.Top)) : QPointF(label.Left, label.Top) + cell.topLeft();
        const QPointF b = label.IsBound() ? t.imageToScreen(label.EndPoint) : label.EndPoint + cell.topLeft();
        p.drawLine(a, b);
        break;
    }
    case LibLabel::RulerLabel: {
        // A bar along the longer side with ten divisions; the ticks point into the label's extent.
        const bool vertical = std::fabs(label.Height) >= std::fabs(label.Width);
        // Ten divisions need eleven ticks, 0 to 10. Ticks 0, 5 and 10 have full length and the
        // others half.
        const int ticks = 10;
        auto draw = [&] {
            if (vertical) {
                // The sign of Width picks the side: zero or more puts the bar at the left edge
                // with ticks to the right, a negative width puts it at the right edge with ticks
                // to the left. The horizontal case uses Height in the same way.
                const double x = label.Width >= 0 ? r.left() : r.right();
                const double dir = label.Width >= 0 ? 1 : -1;
                // Ticks are at most 12 pixels long before scaling, and no longer than the label is
                // wide.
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
        };
        if (!label.IsBound()) {
            // The cell's ruler lies on a dark rim, so that it shows on a bright picture too.
            QPen rim(QColor(0, 0, 0));
            // Two more than the bar's pen leaves one pixel of rim on each side. The square cap
            // carries the rim past the line ends.
            rim.setWidthF(pen.widthF() + 2);
            rim.setCapStyle(Qt::SquareCap);
            p.setPen(rim);
            draw();
            p.setPen(pen);
        }
        draw();
        break;
    }
    default: {
        if (label.Text.isEmpty())
            break;
        const QFont f = fontOf(label, scale);
        p.setFont(f);
        const QFontMetricsF fm(f);
        QPointF anchor;
        QString text = label.Text;
        if (label.IsBound()) {
            anchor = t.imageToScreen(QPointF(label.Left, label.Top));
        } else {
            // own exists to give the reference below something to refer to when no placement was
            // passed in.
            const TextPlacement own = placed ? TextPlacement() : placeText(label, t);
            const TextPlacement &where = placed ? *placed : own;
            if (!where.shown)
                break;
            text = where.text;
            anchor = where.box.topLeft();
        }
        // Moves the origin to the text's top left corner, so that the turn pivots there. QPainter
        // turns clockwise for positive angles; the minus sign makes a positive TextAngle turn
        // counter-clockwise.
        p.translate(anchor);
        if (label.TextAngle != 0)
            p.rotate(-label.TextAngle);
        // Plain text, never rich text.
        const QPointF baseline(0, fm.ascent());
        if (!(label.Presets & LibLabel::TransparentBackground)) {
            p.fillRect(QRectF(0, 0, fm.horizontalAdvance(text), fm.height()), Qt::black);
            p.drawText(baseline, text);
        } else if (label.IsBound()) {
            p.drawText(baseline, text);
        } else {
            drawOutlined(p, baseline, text, c);
        }
        break;
    }
    }
    // The cases leave the switch by break and not by return, so the save above is always matched.
    p.restore();
}

} // namespace

TextPlacement placeText(const LibLabel &label, const ViewTransform &t, double leftLimit)
{
    TextPlacement placed;
    if (!label.Visible || !isCellText(label) || label.Text.isEmpty())
        return placed;
    const QRect cell = t.cell();
    // Measured with the scale that paintWith uses for unbound labels.
    const QFontMetricsF fm(fontOf(label, 1.0));
    QString text = label.Text;
    double width = fm.horizontalAdvance(text);
    // The margin gives way in tiny cells: one 8 pixels wide keeps 2 on each side instead of 4.
    const double cellLeft = cell.left() + std::min(kCellMargin, cell.width() / 4.0);
    // QRect::right() is the last pixel inside the rectangle, hence the 1 added.
    const double cellEnd = cell.right() + 1.0 - std::min(kCellMargin, cell.width() / 4.0);
    double x = 0;
    if (label.TextAngle != 0) {
        // A turned text keeps its anchor; the clip of the cell bounds it.
        x = label.Alignment == LibLabel::AlignRight ? cellEnd - label.Left - width : cellLeft + label.Left;
    } else if (label.Alignment == LibLabel::AlignRight) {
        // Left counts inwards from the right side here. With cellEnd 96, Left 10 and leftLimit 50
        // the text ends at 86 and has 36 pixels of room.
        const double end = cellEnd - label.Left;
        const double room = end - std::max(cellLeft, leftLimit);
        if (width > room) {
            text = shortened(label.Text, fm, room, true);
            width = fm.horizontalAdvance(text);
        }
        x = end - width;
    } else if (label.Alignment == LibLabel::AlignCentre) {
        const double room = cellEnd - cellLeft;
        if (width > room) {
            text = shortened(label.Text, fm, room, false);
            width = fm.horizontalAdvance(text);
        }
        // Left shifts the text from the centred position, but not beyond the left margin.
        x = cellLeft + std::max(0.0, label.Left + (room - width) / 2.0);
    } else {
        x = cellLeft + label.Left;
        const double room = cellEnd - x;
        if (width > room) {
            text = shortened(label.Text, fm, room, false);
            width = fm.horizontalAdvance(text);
        }
    }
    placed.shown = !text.isEmpty();
    placed.text = text;
    placed.box = QRectF(x, cell.top() + label.Top, width, fm.height());
    return placed;
}

// Takes two passes, since right-aligned texts need the final boxes of the left-aligned ones. Null
// entries and labels that are no cell text keep a placement that is not shown.
std::vector<TextPlacement> placeTexts(const LibLabelList &labels, const ViewTransform &t)
{
    const std::vector<LibLabelPtr> &items = labels.items();
    std::vector<TextPlacement> placed(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] && items[i]->Alignment != LibLabel::AlignRight)
            placed[i] = placeText(*items[i], t);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i] || items[i]->Alignment != LibLabel::AlignRight)
            continue;
        const LibLabel &label = *items[i];
        const double height = QFontMetricsF(fontOf(label, 1.0)).height();
        const double top = t.cell().top() + label.Top;
        double limit = -1e9;
        for (size_t k = 0; k < items.size(); ++k) {
            const TextPlacement &other = placed[k];
            if (!other.shown || !items[k] || items[k]->Alignment != LibLabel::AlignLeft)
                continue;
            // The rows overlap when both comparisons hold. Boxes that merely touch do not count:
            // one from 10 to 24 does not limit a text whose top is 24. The rightmost overlapping
            // text decides.
            if (other.box.top() < top + height && top < other.box.bottom())
                limit = std::max(limit, other.box.right() + kRowGap);
        }
        placed[i] = placeText(label, t, limit);
    }
    return placed;
}

void paint(QPainter &p, const LibLabel &label, const ViewTransform &t) { paintWith(p, label, t, nullptr); }

void paintAll(QPainter &p, const LibLabelList &labels, const ViewTransform &t)
{
    const std::vector<TextPlacement> placed = placeTexts(labels, t);
    const std::vector<LibLabelPtr> &items = labels.items();
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i])
            paintWith(p, *items[i], t, isCellText(*items[i]) ? &placed[i] : nullptr);
}

} // namespace LabelPainter

/*
 * Keeps the drawn labels in drawing order, removes one when its toggle drawing is repeated, and
 * reports the area they cover.
 */
#include "platform/vieweroverlay.h"

namespace {

bool samePlace(const LibLabel &a, const LibLabel &b)
{
    return a.LabelType == b.LabelType && a.Left == b.Left && a.Top == b.Top && a.Width == b.Width
        && a.Height == b.Height && a.Text == b.Text;
}

} // namespace

bool ViewerOverlay::draw(const LibLabel &label)
{
    if (label.DrawXor) {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (samePlace(*it, label)) {
                m_items.erase(it);
                return false;
            }
        }
    }
    m_items.push_back(label);
    return true;
}

QRectF ViewerOverlay::bounds() const
{
    QRectF r;
    // The margin of 2 also gives a label of zero size an area, so united() does not drop it.
    for (const auto &l : m_items)
        r = r.united(l.rect().adjusted(-2, -2, 2, 2));
    return r;
}

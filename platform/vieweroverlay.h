#pragma once
#include "platform/liblabel.h"

#include <vector>

// Labels drawn straight onto the viewer's screen (the rubber band of the rectangle tools), kept
// as state of the viewer and painted over the cells, never into an image.
//
// A label drawn with its toggle flag (DrawXor) is removed again when it is drawn a second time at
// the same place, as the rectangle tools expect; moving it is therefore "draw at the old place,
// change, draw again". The overlay keeps a copy of the label as it was drawn, so changing the
// label afterwards moves nothing until it is drawn again. The viewer empties the overlay when the
// program refreshes it or changes what it shows.
class ViewerOverlay
{
public:
    // Returns true when the label is now shown, false when this drawing removed it.
    bool draw(const LibLabel &label);
    void clear() { m_items.clear(); }
    bool isEmpty() const { return m_items.empty(); }
    int count() const { return int(m_items.size()); }
    const std::vector<LibLabel> &items() const { return m_items; }
    // The area the overlay covers in viewer pixels (for partial repaints).
    QRectF bounds() const;

private:
    std::vector<LibLabel> m_items;
};

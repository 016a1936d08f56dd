#pragma once
#include "platform/libimage.h"
#include "tests/support/testimages.h"
#include <QString>
#include <functional>

// Images for the tests of the viewer's windows: a grey picture whose pixel at (x, y) has the
// value value(x, y), with the identity a stored image carries.
inline LibImagePtr makePanelImage(const QString &uid, int w, int h, const std::function<quint16(int, int)> &value,
                                  int bitsStored = 12)
{
    return StoredTestImage(uid, w, h, [&value](int x, int y) { return value(x, y); }, bitsStored);
}

inline LibImagePtr makePanelImage(const QString &uid, int w = 40, int h = 30)
{
    return makePanelImage(uid, w, h, [w](int x, int y) { return quint16((y * w + x) % 4000); });
}

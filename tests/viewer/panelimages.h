#pragma once
#include "platform/libimage.h"
#include <QString>
#include <functional>

// Images for the tests of the viewer's windows: a grey picture whose pixel at (x, y) has the
// value value(x, y), with the identity a stored image carries.
inline LibImagePtr makePanelImage(const QString &uid, int w, int h, const std::function<quint16(int, int)> &value,
                                  int bitsStored = 12)
{
    auto img = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = bitsStored;
    pb.grey.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pb.grey[size_t(y) * size_t(w) + size_t(x)] = value(x, y);
    img->SetPixels(pb);
    img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img->setSopInstanceUid(uid);
    img->setStudyInstanceUid(QStringLiteral("1.2.3.4"));
    img->setPatientName(QStringLiteral("DOE^JOHN"));
    img->setPatientID(QStringLiteral("P1"));
    return img;
}

inline LibImagePtr makePanelImage(const QString &uid, int w = 40, int h = 30)
{
    return makePanelImage(uid, w, h, [w](int x, int y) { return quint16((y * w + x) % 4000); });
}

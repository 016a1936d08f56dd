#pragma once
#include "platform/libimage.h"
#include <QString>

// A small grey image to send or export: 6 wide and 4 high with a bright top-left corner, of the
// image class given, patient "Müller^Rex" (4711) in one study and series, with the private
// display state: the edge enhancement and rotation given, no flip.
inline LibImagePtr SmallSendImage(const QString &uid, int rotation, double edgeEnhance,
                                  const QString &sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"))
{
    auto image = std::make_shared<LibImage>();
    PixelBuffer px;
    px.width = 6;
    px.height = 4;
    px.bitsStored = 12;
    px.grey.assign(24, 100);
    px.grey[0] = 4000;
    image->SetPixels(px);
    image->AddAttribute(0x0008, 0x0016, sopClass);
    image->setSopInstanceUid(uid);
    image->setStudyInstanceUid("1.2.826.0.1.3680043.9.7777.1");
    image->setSeriesInstanceUid("1.2.826.0.1.3680043.9.7777.2");
    image->setPatientName("Müller^Rex");
    image->setPatientID("4711");
    image->AddAttribute(0x0019, 0x0020, edgeEnhance);
    image->AddAttribute(0x0019, 0x0022, rotation);
    image->AddAttribute(0x0019, 0x0023, 0);
    return image;
}

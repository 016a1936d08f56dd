#pragma once
#include "platform/libimage.h"
#include <QString>
#include <functional>

// A grey image of width x height pixels of bitsStored bits whose pixel (x, y) holds value(x, y),
// with the identity a stored image carries: the DX image class, the uid given, study "1.2.3.4"
// and the patient "DOE^JOHN" with the ID "P1".
// Grey pixels, width x height of bitsStored bits, pixel (x, y) holding value(x, y).
PixelBuffer GreyPixels(int width, int height, int bitsStored, const std::function<int(int x, int y)> &value);

// A rectangle label at left, top of width x height (screen or image pixels, as the test uses it).
LibLabelPtr TestRectangle(double left, double top, double width, double height);

LibImagePtr StoredTestImage(const QString &uid, int width, int height, const std::function<int(int x, int y)> &value,
                            int bitsStored = 12);

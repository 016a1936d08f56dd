#pragma once
#include "platform/pixelbuffer.h"
#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <vector>

// The size of a full panel image.
constexpr int kPanelWidth = 2304, kPanelHeight = 3200;

// A grey picture of 16 bits, width x height, whose pixel (x, y) holds value(x, y).
template <typename Value> PixelBuffer BenchPixels(int width, int height, Value value)
{
    PixelBuffer pb;
    pb.width = width;
    pb.height = height;
    pb.bitsStored = 16;
    pb.grey.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pb.grey[size_t(y) * size_t(width) + size_t(x)] = quint16(value(x, y));
    return pb;
}

// A full-size panel picture: squares of 64 pixels, dark and light in turn, with a fine pattern
// over them.
inline PixelBuffer PanelCheckerboard()
{
    return BenchPixels(kPanelWidth, kPanelHeight, [](int x, int y) {
        return 8000 + 20000 * ((x / 64 + y / 64) % 2) + (x * 7 + y * 3) % 1000;
    });
}

// The median of a set of timings (the upper one of the two middle ones for an even count).
inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The resident memory of this process in KiB, -1 when it cannot be read.
inline long RssKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

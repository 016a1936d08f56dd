#pragma once
#include <QString>
#include <QtGlobal>
#include <vector>

// Raw frames as the panels hand them over: width x height samples of 16 bits, little endian,
// rows from the top, no header.
namespace RawFrame {

constexpr int kWidth = 2304;
constexpr int kHeight = 3200;
constexpr qint64 kBytes = qint64(kWidth) * kHeight * 2;

// A radiograph-like exposure: a knee (soft tissue, femur, tibia, fibula, patella) under a
// collimated field with the heel effect, an aluminium step wedge of eight steps along the right
// edge, a lead side marker, quantum and electronic noise. More dose gives higher values; no value
// exceeds maxValue (4095 for a 12-bit panel). The same seed gives the same frame.
std::vector<quint16> makeRadiograph(int width, int height, quint16 maxValue, quint32 seed);

// Writes the samples little endian to path: first into "." + name + ".part" in the same folder,
// then renamed into place, so a reader never sees half a file. An existing file at path is
// replaced. False with *error set when it fails (nothing is left behind).
bool writeRawFile(const QString &path, const std::vector<quint16> &samples, QString *error = nullptr);

// Reads a raw file of exactly width x height 16-bit little-endian samples.
bool readRawFile(const QString &path, int width, int height, std::vector<quint16> &samples, QString *error = nullptr);

// The temporary name a writer uses beside target: "." + file name + ".part".
QString partFileName(const QString &target);

} // namespace RawFrame

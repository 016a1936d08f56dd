#include "rawframe.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace RawFrame {

namespace {

double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Path length through a circle of radius r at distance d from its centre line.
double chord(double r, double d)
{
    const double q = r * r - d * d;
    return q > 0 ? 2.0 * std::sqrt(q) : 0.0;
}

struct Rng
{
    quint64 s;
    quint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Approximately standard normal: the sum of four uniforms, scaled to unit variance.
    double gauss()
    {
        const quint64 v = next();
        const double sum = double(v & 0xFFFF) + double((v >> 16) & 0xFFFF) + double((v >> 32) & 0xFFFF) + double(v >> 48);
        return (sum / 65535.0 - 2.0) * 1.7320508075688772;
    }
};

// Shapes are added row by row over the columns they cover only.
struct RowShapes
{
    explicit RowShapes(int width) : soft(size_t(width)), femur(size_t(width)), tibia(size_t(width)), fibula(size_t(width)), other(size_t(width)) {}
    std::vector<double> soft, femur, tibia, fibula, other;
    void clear()
    {
        for (auto *v : {&soft, &femur, &tibia, &fibula, &other})
            std::fill(v->begin(), v->end(), 0.0);
    }
};

// Columns [x0, x1) of a shape centred at cx with half width hw, clipped to the frame.
void span(double cx, double hw, int width, int &x0, int &x1)
{
    x0 = std::max(0, int(std::floor(cx - hw)));
    x1 = std::min(width, int(std::ceil(cx + hw)) + 1);
}

// target = max(target, mu * path through an ellipsoid (half axes a, b, depth a) at row offset dy).
void addBlob(std::vector<double> &target, double cx, double a, double b, double dy, double mu, int width, bool keepMax = true)
{
    const double rowTerm = 1.0 - (dy * dy) / (b * b);
    if (rowTerm <= 0)
        return;
    const double hw = a * std::sqrt(rowTerm);
    int x0, x1;
    span(cx, hw, width, x0, x1);
    const double inv = 1.0 / (a * a);
    for (int x = x0; x < x1; ++x) {
        const double dx = x + 0.5 - cx;
        const double q = rowTerm - dx * dx * inv;
        if (q > 0) {
            const double v = mu * 2.0 * a * std::sqrt(q);
            target[size_t(x)] = keepMax ? std::max(target[size_t(x)], v) : target[size_t(x)] + v;
        }
    }
}

// target = max(target, weight * (cortex and marrow of a tube of radii R > r)).
void addTube(std::vector<double> &target, double cx, double R, double r, double muCortex, double muMarrow, double weight, int width)
{
    if (weight <= 0)
        return;
    int x0, x1;
    span(cx, R, width, x0, x1);
    for (int x = x0; x < x1; ++x) {
        const double d = x + 0.5 - cx;
        const double outer = chord(R, d);
        if (outer <= 0)
            continue;
        const double inner = chord(r, d);
        target[size_t(x)] = std::max(target[size_t(x)], weight * (muCortex * (outer - inner) + muMarrow * inner));
    }
}

} // namespace

std::vector<quint16> makeRadiograph(int width, int height, quint16 maxValue, quint32 seed)
{
    std::vector<quint16> out(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
    if (out.empty())
        return out;
    const double W = width, H = height;
    const double scale = W / 2304.0;           // all lengths below are for the full panel
    const double air = 0.86 * maxValue;        // signal of the open field at the anode end
    const double pedestal = 0.012 * maxValue;
    const double gainNoise = std::max(0.15, maxValue / 4095.0 * 0.6);
    const double electronic = 0.0012 * maxValue;

    // Collimated field and the step wedge (in pixels).
    const double fx0 = 0.055 * W, fx1 = 0.955 * W, fy0 = 0.04 * H, fy1 = 0.965 * H;
    const double penumbra = 6.0 * scale;
    const double wx0 = 0.845 * W, wx1 = 0.925 * W, wy0 = 0.14 * H, wy1 = 0.86 * H;
    const double muSoft = 1.45 / (1060.0 * scale);
    const double muMuscle = 0.25 / (900.0 * scale);
    const double muCortex = 0.0060 / scale, muMarrow = 0.0014 / scale, muSpongy = 0.0024 / scale;

    std::vector<double> fieldX(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        fieldX[size_t(x)] = smoothstep(fx0 - penumbra, fx0 + penumbra, x) * (1.0 - smoothstep(fx1 - penumbra, fx1 + penumbra, x));

    // Transmission against path (primary and scatter), tabulated: A from 0 to 10 in 1/512 steps.
    constexpr int kSteps = 512, kMaxA = 10;
    std::vector<double> transmission(kSteps * kMaxA + 2);
    for (size_t i = 0; i < transmission.size(); ++i) {
        const double a = double(i) / kSteps;
        transmission[i] = 0.92 * std::exp(-a) + 0.06 * std::exp(-0.35 * a);
    }
    std::vector<double> noiseSigma(size_t(maxValue) + 2);
    for (size_t i = 0; i < noiseSigma.size(); ++i)
        noiseSigma[i] = std::sqrt(double(i) * gainNoise);

    Rng rng{0x9E3779B97F4A7C15ULL ^ (quint64(seed) * 0x2545F4914F6CDD1DULL) ^ 1};
    RowShapes shapes(width);

    for (int y = 0; y < height; ++y) {
        shapes.clear();
        const double v = (y + 0.5) / H;
        const double yc = y + 0.5;
        // Leg axis and outline for this row: thigh above, knee in the middle, calf below.
        const double cx = W * (0.455 + 0.03 * (v - 0.5));
        const double hw = W * (v < 0.5 ? lerp(0.255, 0.205, smoothstep(0.0, 0.5, v))
                                       : lerp(0.205, 0.150, smoothstep(0.55, 1.05, v)) + 0.012 * std::exp(-std::pow((v - 0.66) / 0.07, 2)));
        const double heel = 1.0 - 0.16 * v;
        const double fieldY = smoothstep(fy0 - penumbra, fy0 + penumbra, y) * (1.0 - smoothstep(fy1 - penumbra, fy1 + penumbra, y));

        // Soft tissue: skin and fat, then muscle.
        {
            int x0, x1;
            span(cx, hw, width, x0, x1);
            for (int x = x0; x < x1; ++x) {
                const double dx = x + 0.5 - cx;
                shapes.soft[size_t(x)] = muSoft * chord(hw, dx) + muMuscle * chord(hw * 0.82, dx);
            }
        }
        // Femur: the shaft, fading into two condyles and the metaphysis.
        const double femurX = cx - 0.01 * W;
        const double femurR = W * lerp(0.060, 0.072, smoothstep(0.25, 0.40, v));
        if (v < 0.47)
            addTube(shapes.femur, femurX, femurR, femurR * 0.62, muCortex, muMarrow, smoothstep(0.47, 0.40, v), width);
        const double condyleDy = yc - 0.463 * H;
        addBlob(shapes.femur, femurX - 0.060 * W, 0.085 * W, 0.045 * H, condyleDy, muSpongy, width);
        addBlob(shapes.femur, femurX + 0.062 * W, 0.080 * W, 0.043 * H, condyleDy, muSpongy, width);
        addBlob(shapes.femur, femurX, 0.11 * W, 0.06 * H, yc - 0.425 * H, muSpongy * 0.9, width);
        // Tibia: plateau below the joint gap, the shaft narrowing downwards; the fibula beside it.
        const double tibiaX = cx + 0.005 * W;
        const double tibiaR = W * lerp(0.075, 0.050, smoothstep(0.56, 0.75, v));
        const double plateauY = 0.565 * H;
        if (v > 0.57)
            addTube(shapes.tibia, tibiaX, tibiaR, tibiaR * 0.58, muCortex, muMarrow, smoothstep(0.56, 0.62, v), width);
        addBlob(shapes.tibia, tibiaX, 0.135 * W, 0.05 * H, yc - (plateauY + 0.03 * H), muSpongy, width);
        const bool subchondral = yc > plateauY - 0.004 * H && yc < plateauY + 0.006 * H;
        const double fibulaX = cx + 0.118 * W;
        if (v > 0.60)
            addTube(shapes.fibula, fibulaX, 0.021 * W, 0.010 * W, muCortex, muMarrow, 1.0, width);
        addBlob(shapes.fibula, fibulaX, 0.032 * W, 0.025 * H, yc - 0.61 * H, muSpongy, width);
        // Patella over the femur's lower end (adds to what lies beneath).
        addBlob(shapes.other, cx - 0.01 * W, 0.05 * W, 0.04 * H, yc - 0.405 * H, muSpongy * 0.7, width, false);
        // Step wedge: eight steps of aluminium.
        if (yc >= wy0 && yc < wy1) {
            const int step = std::min(7, int((yc - wy0) / ((wy1 - wy0) / 8.0)));
            for (int x = std::max(0, int(wx0)); x < std::min(width, int(wx1)); ++x)
                shapes.other[size_t(x)] += 0.22 * (step + 1);
        }
        // Lead side marker "L" in the upper left corner of the field.
        if (v > 0.075 && v < 0.135) {
            const bool foot = v > 0.122;
            for (int x = int(0.090 * W); x < int((foot ? 0.130 : 0.100) * W) && x < width; ++x)
                shapes.other[size_t(x)] += 3.5;
        }

        const double outside = air * heel * 0.035;
        quint16 *row = out.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(x);
            const double tibia = subchondral ? shapes.tibia[i] * 0.55 : shapes.tibia[i];
            const double A = shapes.soft[i] + shapes.femur[i] + tibia + shapes.fibula[i] + shapes.other[i];
            const double t = std::min(A, double(kMaxA)) * kSteps;
            const size_t ti = size_t(t);
            const double inField = air * heel * (transmission[ti] + (transmission[ti + 1] - transmission[ti]) * (t - double(ti)));
            const double field = fieldX[i] * fieldY;
            const double signal = field * inField + (1.0 - field) * outside;
            const double sigma = noiseSigma[std::min(size_t(signal), noiseSigma.size() - 1)];
            double value = pedestal + signal + sigma * rng.gauss() + electronic * rng.gauss();
            value = std::clamp(value, 0.0, double(maxValue));
            row[x] = quint16(value + 0.5);
        }
    }
    return out;
}

QString partFileName(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + "/." + info.fileName() + ".part";
}

bool writeRawFile(const QString &path, const std::vector<quint16> &samples, QString *error)
{
    const QString part = partFileName(path);
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    std::vector<quint16> le(samples.size());
    qToLittleEndian<quint16>(samples.data(), qsizetype(samples.size()), le.data());
    const qint64 bytes = qint64(le.size()) * 2;
    const bool written = f.write(reinterpret_cast<const char *>(le.data()), bytes) == bytes && f.flush();
    f.close();
    if (!written) {
        if (error)
            *error = f.errorString();
        QFile::remove(part);
        return false;
    }
    // rename(2) replaces an existing target in one step.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(part);
        return false;
    }
    return true;
}

bool readRawFile(const QString &path, int width, int height, std::vector<quint16> &samples, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const qint64 expected = qint64(width) * height * 2;
    if (width <= 0 || height <= 0 || f.size() != expected) {
        if (error)
            *error = QString("size %1 bytes, expected %2").arg(f.size()).arg(expected);
        return false;
    }
    samples.resize(size_t(width) * size_t(height));
    if (f.read(reinterpret_cast<char *>(samples.data()), expected) != expected) {
        if (error)
            *error = f.errorString();
        return false;
    }
    qFromLittleEndian<quint16>(samples.data(), qsizetype(samples.size()), samples.data());
    return true;
}

} // namespace RawFrame

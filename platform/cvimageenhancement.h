#pragma once
#include "platform/pixelbuffer.h"
#include <QString>
#include <QtGlobal>

// Our image-enhancement library: CV_ImageEnhancement reads a DICOM file, enhances its pixels with
// the parameters of a parameter file and writes the result as a DICOM file at the output path
// (under a temporary name first, so a folder watcher never sees half a file).
//
// The filter works on the stored grey values: a light noise reduction, an edge gain (unsharp
// mask over a kernel of KernelSize pixels) and a latitude compression (the large-scale contrast
// is lowered so dense and thin regions both stay readable). The parameter file is an INI file:
//
//     [Enhancement]
//     EdgeGain=1.0              0 .. 10
//     KernelSize=11             odd, 3 .. 101 pixels
//     NoiseReduction=0.2        0 .. 1
//     LatitudeCompression=0.35  0 .. 1
//
// Every value must be present and in range, else the file counts as unreadable.

// The progress function: the work done so far and the total. A non-zero result cancels the run.
using CV_ProgressCallback = qint32 (*)(qint32 progress, qint32 total);

// Results of CV_ImageEnhancement.
namespace CvResult {
constexpr qint32 Success = 0;
constexpr qint32 InputUnreadable = 2;    // no DICOM file with pixel data at the input path
constexpr qint32 SizeMismatch = 3;       // width and height are not the image's columns and rows
constexpr qint32 ParameterFile = 4;      // the parameter file is missing, unreadable or out of range
constexpr qint32 OutputUnwritable = 5;   // the output file cannot be written
constexpr qint32 Unsupported = 6;        // a colour image
constexpr qint32 Cancelled = 7;          // the progress function asked to stop
constexpr qint32 NotLicensed = 261;      // kept for callers; this library needs no licence
}

struct EnhancementParameters
{
    double EdgeGain = 1.0;
    int KernelSize = 11;
    double NoiseReduction = 0.0;
    double LatitudeCompression = 0.0;

    // Reads and checks the file; false when it is missing or a value is absent or out of range.
    static bool read(const QString &path, EnhancementParameters &out);
};

// The filter on a grey buffer (stored values kept in their range). progress may be null; it is
// called with (step, 4) after each of the four passes; a non-zero result stops the filter, which
// then returns false and leaves out untouched.
bool EnhancePixels(const PixelBuffer &in, const EnhancementParameters &parameters, PixelBuffer &out,
                   CV_ProgressCallback progress = nullptr);

// input, output: DICOM files; width, height: the image's columns and rows; parameterFile: the INI
// file above; progress: called with the work done and the total (may be null). 0 on success, else
// one of CvResult.
qint32 CV_ImageEnhancement(const QString &input, const QString &output, qint32 width, qint32 height,
                           const QString &parameterFile, CV_ProgressCallback progress);

#pragma once
#include "acquisition/bodypartpreset.h"
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <utility>

// What the presets dialog writes as "defaultwl.ini".
struct PresetFileValues
{
    QString WidthOffsetText;   // text of the width-offset box, written as it stands
    QString LevelOffsetText;   // text of the level-offset box
    qint32 EdgeStrength = 0;   // tenths
    qint32 EdgeLength = 0;
    qint32 RotationPosition = 0; // list position: 0 none, 1 "90°", 2 "180°", 3 "270°"
    qint32 FlipPosition = 0;     // list position: 0 none, 1 horizontal, 2 vertical, 3 both
    qint32 AutoFilter = 0;       // list position 0..3
    qint32 HistoValue = 0;
};

// The body-part preset files below "LUT" of the program folder:
//   LUT/Bodyparts.ini              the body-part names, each followed by CR LF
//   LUT/<name>/defaultwl.ini       the preset, 8 lines
//   LUT/<name>/bodyroi.ini         one rectangle, section "ROIRECT", keys X, Y, X1 (width), Y1 (height)
//   LUT/<name>/enhancement_weak.par, enhancement_medium.par, enhancement_strong.par
// A body-part name is used as a folder name only when it is one plain path component;
// any other name has no folder, so it has no preset and is never listed.
namespace BodyPartPresets {

// True for a name that can be one folder below LUT: not empty, not "." or "..", no "/" or "\".
bool IsPlainBodyPartName(const QString &name);

// The folder "LUT/<name>" of the program folder; an existing folder whose name differs only in
// case is found too (preset folders copied from Windows). Empty when the name is not plain.
QString BodyPartFolder(const QString &name);
bool BodyPartFolderExists(const QString &name);
// A file of the body part's folder ("defaultwl.ini", "bodyroi.ini", ...), found without regard
// to case when it exists. Empty when the name is not plain.
QString BodyPartFile(const QString &name, const QString &fileName);
QString PresetFile(const QString &name);
QString RoiFile(const QString &name);

// "LUT/Bodyparts.ini" of the program folder.
QString BodypartsIniPath();
// The names of a Bodyparts.ini, in file order: the pieces between line ends, without the piece
// after the last line end (a name not followed by CR LF is not listed). LF alone ends a line too.
QStringList ReadBodypartsIni(const QString &file);
// The names of LUT/Bodyparts.ini whose folder LUT/<name> exists: the body-part lists.
QStringList ListedBodyParts();

// The preset of a body part (the reading of GetWindowOffset). A value that cannot be read is
// logged with logSource and stays 0; the other values are still read.
BodyPartPreset ReadPreset(const QString &name, const QString &logSource = QStringLiteral("MainForm GetWindowOffset"));
// Edge strength (tenths) and edge length from line 2 of the preset (GetEdgeValues); (0, 0) for
// a missing file; what cannot be read is logged and stays 0.
std::pair<qint32, qint32> ReadEdgeValues(const QString &name,
                                         const QString &logSource = QStringLiteral("MainForm GetEdgeValues"));

// The lines of the body part's preset file, as text (line ends removed); *opened is false when
// the file is missing or cannot be read.
QStringList ReadPresetLines(const QString &name, bool *opened);

// The 8 lines of a preset file, each ended by CR LF (the form the presets dialog saves).
QByteArray FormatPresetFile(const PresetFileValues &values);
// Writes LUT/<name>/defaultwl.ini, creating the folder; false when the name is not plain or
// the file cannot be written. The old file is replaced in one step.
bool WritePresetFile(const QString &name, const PresetFileValues &values);
// Item data of a rotation list position (0 -> 0, 1 "90°" -> 3, 2 "180°" -> 2, 3 "270°" -> 1).
qint32 RotationItemData(qint32 position);

// The region file of a body part: section "ROIRECT", X left, Y top, X1 width, Y1 height.
bool WriteBodyRoi(const QString &name, const QRect &rect);
bool ClearBodyRoi(const QString &name);

// Enhancement parameter files: index 0 weak, 1 medium, 2 strong.
QString EnhancementParameterFileName(int index); // "enhancement_weak.par", ...; "" outside 0..2
QString EnhancementParameterFile(const QString &name, int index);

// Values of one enhancement parameter file: an INI file with the section "Enhancement".
// A missing file or key gives the default below.
struct EnhancementParameters
{
    double EdgeGain = 1.0;            // "EdgeGain": strength of the edge (unsharp-mask) boost
    int KernelSize = 9;               // "KernelSize": odd size of the blur kernel in pixels, 3..99
    double NoiseReduction = 0.0;      // "NoiseReduction": 0..1, share of smoothing before the boost
    double LatitudeCompression = 0.0; // "LatitudeCompression": 0..1, compression of large-area contrast
};
EnhancementParameters ReadEnhancementParameters(const QString &file);

// Parses one number of a preset file the way the old reader converted it: blanks trimmed, a
// decimal number rounded half to even, in 32-bit range. False when it is no number.
bool ParsePresetNumber(const QString &text, qint32 *value);

} // namespace BodyPartPresets

#pragma once
#include <QString>
#include <QtGlobal>

// The preset of one body part, as read from "LUT/<body part>/defaultwl.ini" (the viewer's body-part
// presets read it; image creation takes its window offsets and display state from it).
// Every number is 0 and Name is empty when the preset file is missing.
struct BodyPartPreset
{
    qint32 AutoFilter = 0;   // line 7: 0 none, 1 weak, 2 medium, 3 strong automatic enhancement
    QString Name;            // the body-part name the preset was read for
    qint32 WidthOffset = 0;  // line 1, first number
    qint32 LevelOffset = 0;  // line 1, second number
    qint32 Rotation = 0;     // line 5: rotation state 0..3
    qint32 Flip = 0;         // line 6: bit 1 horizontal, bit 2 vertical
    qint32 EdgeStrength = 0; // line 2, first number, in tenths (0..30)
    qint32 EdgeLength = 0;   // line 2, second number (0..50)
    qint32 HistoValue = 0;   // line 8 (0..100)

    bool operator==(const BodyPartPreset &) const = default;
};

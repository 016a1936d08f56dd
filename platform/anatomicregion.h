#pragma once
#include <QString>

// The coded anatomic region of a Body Part Examined defined term (the standard's table of
// correspondence, through the toolkit): false when the term has no code there.
struct AnatomicRegionCode
{
    QString CodeValue;
    QString CodingSchemeDesignator;
    QString CodeMeaning;
};
bool AnatomicRegionOfBodyPart(const QString &bodyPartExamined, AnatomicRegionCode &code);

#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The fixed texts of the panels: the names of the I/O states and exposure states that the status
// queries of both panel libraries report, and the texts of the 4030E library's error codes.

// Builds the three tables (once at start-up; building them again gives the same tables).
void InitVarianLanTexts();

// Name of the I/O state (status output, 0 to 8) and of the exposure state (ready output, 0 to 6).
const QStringList &IOStateNames();
const QStringList &ExposureStateNames();
// The 129 error texts, element n - 1 for code n.
const QStringList &VarianLanErrorTexts();

// Text of a 4030E error code; "Unknown Error!" outside 1 to 129. Before InitVarianLanTexts has run
// the tables are built on first use, so a lookup always gives the code's text.
QString GetVarianLanErrorText(qint32 code);

#pragma once
#include <QString>

// Texts the patient windows take from the rest of the program: the message table, the
// component texts of the language database, and the program's title and version text.
// Every caller in database/ goes through these, so they are the only place that knows where
// the texts come from.

// Entry `index` (0 to 61) of the message table.
QString DbMessage(int index);
// Component text of `key` in the current language; `designCaption` when it cannot be looked up.
QString DbComponentText(const QString &key, const QString &designCaption);
// Title text of `key` (tblTitles) in the current language; "" when it has no row.
QString DbTitleText(const QString &key);
// The program's title (AppTitle) and version text ("Version 1.0.0").
QString DbAppTitle();
QString DbVersionText();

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

// Keeps the language database open for the lookups of one window's load, and closes it at the
// end of the scope unless it was open before. When it cannot be opened, each lookup reports its
// own failure and keeps its design text.
class DbTextBatch
{
public:
    DbTextBatch();
    ~DbTextBatch();
    DbTextBatch(const DbTextBatch &) = delete;
    DbTextBatch &operator=(const DbTextBatch &) = delete;

private:
    bool m_wasOpen;
};

#pragma once
#include <QSqlDatabase>
#include <QString>

// Text comparison of the local database beyond ASCII. SQLite's own NOCASE and LIKE fold only the
// letters A to Z, so "MÜLLER" would be another patient than "Müller" and the search "MÜ" would
// not find him. On each connection this replaces
//  - the collation NOCASE (every text column of the schema uses it) by one that compares the
//    Unicode case-folded texts (plain ASCII compares exactly as before), and
//  - LIKE (two and three arguments) by a matcher with the same folding.
// A database whose indexes were built under SQLite's own NOCASE is re-indexed once (marked in
// the file), so that no index holds an order the new collation disagrees with.
namespace SqliteText {

// Installs both on the open connection; false (with the reason) when the driver gives no handle.
bool Install(QSqlDatabase db, QString *error = nullptr);

// The folding both use (exposed for tests and for code that compares as the database does).
QString Fold(const QString &text);
// LIKE as installed: "%" any text, "_" one character, escape before either (0 = none).
bool Like(const QString &pattern, const QString &text, QChar escape = QChar());

} // namespace SqliteText

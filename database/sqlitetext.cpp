/*
 * Gives one open SQLite connection a text order and a LIKE that share one case folding. Install
 * takes the raw sqlite3 handle from the Qt driver and registers compareFolded and likeFunction on
 * it; SQLite then calls them itself. likeFunction unpacks the SQL values for Like, which folds
 * both texts into code points and lets matchFrom compare them. The index rebuild has to follow the
 * registration, because REINDEX sorts with the collation the connection holds at that moment.
 */
#include "sqlitetext.h"
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>
#include <cstring>
#include <sqlite3.h>

namespace SqliteText {

namespace {

bool asciiOnly(const unsigned char *s, int n)
{
    for (int i = 0; i < n; ++i)
        if (s[i] >= 0x80)
            return false;
    return true;
}

unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

QByteArray foldedUtf8(const void *p, int n)
{
    return Fold(QString::fromUtf8(static_cast<const char *>(p), n)).toUtf8();
}

// The byte order of the folded texts; for plain ASCII exactly SQLite's own NOCASE.
int compareFolded(void *, int n1, const void *p1, int n2, const void *p2)
{
    const auto *a = static_cast<const unsigned char *>(p1);
    const auto *b = static_cast<const unsigned char *>(p2);
    // Folding ASCII only lowers A to Z, so this short way and the folded one below agree on one
    // order, which an index mixing both kinds of text needs.
    if (asciiOnly(a, n1) && asciiOnly(b, n2)) {
        const int n = n1 < n2 ? n1 : n2;
        for (int i = 0; i < n; ++i) {
            const int d = int(lowerAscii(a[i])) - int(lowerAscii(b[i]));
            if (d != 0)
                return d;
        }
        return n1 - n2;
    }
    const QByteArray fa = foldedUtf8(p1, n1);
    const QByteArray fb = foldedUtf8(p2, n2);
    const int n = fa.size() < fb.size() ? int(fa.size()) : int(fb.size());
    const int d = n > 0 ? std::memcmp(fa.constData(), fb.constData(), size_t(n)) : 0;
    if (d != 0)
        return d;
    return int(fa.size()) - int(fb.size());
}

QString textArg(sqlite3_value *v)
{
    // The text is fetched before its length: the first call may convert the value, and the byte
    // count then belongs to the converted UTF-8 text.
    const auto *s = reinterpret_cast<const char *>(sqlite3_value_text(v));
    return QString::fromUtf8(s, sqlite3_value_bytes(v));
}

void likeFunction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
    }
    QChar escape;
    if (argc == 3) {
        const QString e = textArg(argv[2]);
        if (e.size() != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = e.at(0);
    }
    // SQLite passes "X LIKE Y" as like(Y, X), so the pattern is the first argument.
    sqlite3_result_int(context, Like(textArg(argv[0]), textArg(argv[1]), escape) ? 1 : 0);
}

bool matchFrom(const QList<uint> &p, qsizetype pi, const QList<uint> &t, qsizetype ti, uint escape)
{
    while (pi < p.size()) {
        const uint c = p[pi];
        // An escape character at the very end of the pattern has nothing to protect and is
        // compared as an ordinary character.
        if (escape && c == escape && pi + 1 < p.size()) {
            if (ti >= t.size() || t[ti] != p[pi + 1])
                return false;
            pi += 2;
            ++ti;
            continue;
        }
        if (c == '%') {
            while (pi < p.size() && p[pi] == '%')
                ++pi;
            if (pi == p.size())
                return true;
            // Tries the rest of the pattern at each later position. For "m%r" and "müller" the "r"
            // is tried from position 1 on and fits at 5, where the text ends too.
            for (qsizetype k = ti; k <= t.size(); ++k)
                if (matchFrom(p, pi, t, k, escape))
                    return true;
            return false;
        }
        if (ti >= t.size())
            return false;
        if (c != '_' && c != t[ti])
            return false;
        ++pi;
        ++ti;
    }
    return ti == t.size();
}

} // namespace

QString Fold(const QString &text) { return text.toCaseFolded(); }

bool Like(const QString &pattern, const QString &text, QChar escape)
{
    // The pattern is folded as a whole, so the escape character is folded as well: ESCAPE 'X' has
    // to find the "x" that the folding left there.
    const uint esc = escape.isNull() ? 0 : Fold(QString(escape)).toUcs4().value(0);
    return matchFrom(Fold(pattern).toUcs4(), 0, Fold(text).toUcs4(), 0, esc);
}

bool Install(QSqlDatabase db, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!db.isOpen() || !db.driver())
        return fail(QStringLiteral("The database is not open"));
    const QVariant handle = db.driver()->handle();
    // The type name is compared before the cast below, which would misread the handle of another
    // driver.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return fail(QStringLiteral("The database driver is not SQLite"));
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
    if (!h)
        return fail(QStringLiteral("The database has no SQLite handle"));
    if (sqlite3_create_collation_v2(h, "NOCASE", SQLITE_UTF8, nullptr, compareFolded, nullptr) != SQLITE_OK)
        return fail(QString::fromUtf8(sqlite3_errmsg(h)));
    for (int args : {2, 3}) {
        if (sqlite3_create_function_v2(h, "like", args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunction,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            return fail(QString::fromUtf8(sqlite3_errmsg(h)));
    }

    // Indexes built under SQLite's own NOCASE are built again once under this one.
    constexpr int kFoldedIndexes = 0x1;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next()) {
        const int version = q.value(0).toInt();
        q.finish();
        // Only this bit is added: a user_version of 4 becomes 5. It is written after a successful
        // REINDEX, so a failed one is tried again at the next Install.
        if (!(version & kFoldedIndexes)) {
            QSqlQuery r(db);
            if (r.exec(QStringLiteral("REINDEX NOCASE")))
                r.exec(QStringLiteral("PRAGMA user_version = %1").arg(version | kFoldedIndexes));
        }
    }
    return true;
}

} // namespace SqliteText

/*
 * Reads and edits INI text by rescanning the whole file on each call; nothing is cached between
 * calls. Lookups, listings and writes share one line reader and two small parsers, one for section
 * headers and one for key lines. Section and key names compare without regard to case, and where a
 * section occurs twice, key lookups, key listings and writes use the first one. A write changes
 * the list of lines in memory and then replaces the file, so comments and unrelated entries
 * survive.
 */
#include "inifile.h"
#include "textcodec.h"
#include <QFile>
#include <QSaveFile>

namespace {

QStringList readLines(const QString &file, bool *exists = nullptr)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (exists) *exists = false;
        return {};
    }
    if (exists) *exists = true;
    QString text = TextCodec::fromCp1252(f.readAll());
    // CRLF has to be folded first; otherwise the next step would turn each one into two line
    // breaks.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    QStringList lines = text.split('\n');
    // Text ending in a line break splits into one extra empty item. Dropping it keeps repeated
    // writes from adding blank lines at the end.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// "[name]" -> name, else a null string.
QString sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith('[')) {
        const int close = t.indexOf(']');
        if (close > 0)
            return t.mid(1, close - 1).trimmed();
    }
    return QString();
}

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Blank lines, ';' comments and
// lines without '=' are refused.
bool keyOf(const QString &line, QString *key, QString *value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(';'))
        return false;
    const int eq = t.indexOf('=');
    if (eq < 0)
        return false;
    *key = t.left(eq).trimmed();
    if (value)
        *value = t.mid(eq + 1).trimmed();
    return true;
}

} // namespace

namespace IniFile {

QString GetPrivateProfileString(const QString &section, const QString &key, const QString &def,
                                const QString &file, int bufferSize)
{
    // One place is reserved as for a terminator: a bufferSize of 5 returns at most 4 characters,
    // and 0 or 1 returns none. The default is cut the same way.
    const int limit = qMax(0, bufferSize - 1);
    QString result = def.left(limit);
    bool inSection = false;
    for (const QString &line : readLines(file)) {
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            if (inSection)
                break; // first matching section only
            inSection = s.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString k, v;
        if (inSection && keyOf(line, &k, &v) && k.compare(key, Qt::CaseInsensitive) == 0) {
            // Removes one matching pair of quotes before the length limit applies; a lone quote
            // character is kept.
            if (v.size() >= 2 && ((v.startsWith('"') && v.endsWith('"')) || (v.startsWith('\'') && v.endsWith('\''))))
                v = v.mid(1, v.size() - 2);
            return v.left(limit);
        }
    }
    return result;
}

bool WritePrivateProfileString(const QString &section, const QString &key, const QString &value,
                               const QString &file)
{
    QStringList lines = readLines(file);
    int sectionLine = -1, endOfSection = -1, keyLine = -1;
    for (int i = 0; i < lines.size(); ++i) {
        const QString s = sectionOf(lines[i]);
        if (!s.isNull()) {
            if (sectionLine >= 0) { endOfSection = i; break; }
            if (s.compare(section, Qt::CaseInsensitive) == 0)
                sectionLine = i;
            continue;
        }
        QString k;
        if (sectionLine >= 0 && keyLine < 0 && keyOf(lines[i], &k, nullptr) && k.compare(key, Qt::CaseInsensitive) == 0)
            keyLine = i;
    }
    const QString entry = key + "=" + value;
    if (keyLine >= 0) {
        lines[keyLine] = entry;
    } else if (sectionLine >= 0) {
        int at = endOfSection >= 0 ? endOfSection : lines.size();
        // With the header at 0, a key at 1, a blank at 2 and the next header at 3, the entry goes
        // in at 2.
        while (at > sectionLine + 1 && lines[at - 1].trimmed().isEmpty())
            --at; // keep a blank line before the next section
        lines.insert(at, entry);
    } else {
        lines << "[" + section + "]" << entry;
    }
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(TextCodec::toCp1252(lines.join(QLatin1String("\r\n")) + QLatin1String("\r\n")));
    // QSaveFile replaces the target only here, and an earlier write error makes this return false
    // with the old file intact.
    return f.commit();
}

QStringList sectionNames(const QString &file)
{
    QStringList out;
    for (const QString &line : readLines(file)) {
        const QString s = sectionOf(line);
        if (!s.isNull())
            out << s;
    }
    return out;
}

QStringList keyNames(const QString &section, const QString &file)
{
    QStringList out;
    bool inSection = false;
    for (const QString &line : readLines(file)) {
        const QString s = sectionOf(line);
        if (!s.isNull()) {
            if (inSection) break;
            inSection = s.compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        QString k;
        if (inSection && keyOf(line, &k, nullptr)) {
            bool seen = false;
            // Repeated keys are listed once, in the first spelling, matching the entry a lookup
            // would find.
            for (const QString &o : out)
                if (o.compare(k, Qt::CaseInsensitive) == 0) seen = true;
            if (!seen) out << k;
        }
    }
    return out;
}

} // namespace IniFile

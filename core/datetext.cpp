/*
 * Turns typed or stored date texts into dates and writes dates back in a locale's short form with
 * a four-digit year. Parsing goes from the strict forms to the loose ones: ISO, eight digits,
 * three numbers in the locale's order, then forms with month names. The conversions at the end all
 * parse first and differ in the output form and in what they return for unreadable text.
 * Formatting keeps the last format per thread, so long lists in one locale do not work it out
 * again.
 */
#include "datetext.h"
#include <QRegularExpression>
#include <QStringList>

namespace DateText {

namespace {

// A year of one or two digits becomes the latest matching year that is not after the reference
// day's year. With a reference day in 2024, 24 gives 2024 and 25 gives 1925. An invalid reference
// day means the current date.
int expandYear(int year, int digits, const QDate &day)
{
    if (digits > 2)
        return year;
    const QDate today = day.isValid() ? day : QDate::currentDate();
    int full = today.year() / 100 * 100 + year;
    if (full > today.year())
        full -= 100;
    return full;
}

// Order of day, month and year in the locale's short format, as the letters 'd', 'M', 'y'.
QString fieldOrder(const QLocale &locale)
{
    // Only the first appearance of each letter counts: "dd.MM.yy" gives "dMy" and "M/d/yy" gives
    // "Mdy". The result always has three letters, which parse() relies on when it indexes it.
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QString order;
    for (const QChar c : format) {
        if ((c == 'd' || c == 'M' || c == 'y') && !order.contains(c))
            order += c;
    }
    return order.size() == 3 ? order : QStringLiteral("dMy");
}

std::optional<QDate> valid(int y, int m, int d)
{
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Long forms without the weekday ("3. März 1990", "March 3, 1990") and with it.
std::optional<QDate> parseWords(const QString &text, const QLocale &locale, const QDate &today)
{
    QStringList formats;
    for (const QLocale::FormatType type : {QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat}) {
        QString f = locale.dateFormat(type);
        formats << f;
        QString noDay = f;
        // Runs of three or four d are the weekday name; the day number has one or two and stays.
        // "dddd, d. MMMM yyyy" becomes "d. MMMM yyyy".
        noDay.remove(QRegularExpression(QStringLiteral("d{3,4}[,.]?\\s*")));
        formats << noDay.trimmed();
    }
    QStringList variants;
    for (const QString &f : formats) {
        QString four = f;
        // Only a run of exactly two y is widened; the lookarounds keep "yyyy" from being matched
        // in part.
        four.replace(QRegularExpression(QStringLiteral("(?<!y)yy(?!y)")), QStringLiteral("yyyy"));
        // The four-digit variant comes first, so a fully written year is tried before the
        // two-digit reading.
        variants << four << f;
        QString shortMonth = four;
        shortMonth.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
        variants << shortMonth;
    }
    const QString t = text.simplified();
    for (const QString &f : variants) {
        if (f.isEmpty())
            continue;
        QDate d = locale.toDate(t, f);
        if (!d.isValid())
            continue;
        if (!f.contains(QStringLiteral("yyyy"))) {
            // A two-digit year: QLocale puts it into 19xx; use the birth-date rule.
            const int yy = ((d.year() % 100) + 100) % 100;
            d = QDate(expandYear(yy, 2, today), d.month(), d.day());
        }
        if (d.isValid())
            return d;
    }
    return std::nullopt;
}

} // namespace

std::optional<QDate> parse(const QString &text, const QLocale &locale, const QDate &today)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;

    // ISO, the stored form: the common case of lists.
    if (t.size() == 10 && t[4] == QLatin1Char('-') && t[7] == QLatin1Char('-')) {
        const QDate iso = QDate::fromString(t, Qt::ISODate);
        // An impossible date such as 2023-02-30 falls through to the numeric form below, which
        // rejects it.
        if (iso.isValid())
            return iso;
    }

    // DICOM date.
    static const QRegularExpression dicom(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    // Once eight digits match, the result is final: "19901332" gives no date, and no other form is
    // tried.
    if (const auto m = dicom.match(t); m.hasMatch())
        return valid(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());

    // Three numbers with ".", "/" or "-" between them (blanks allowed), an optional final ".".
    static const QRegularExpression numeric(
        QStringLiteral("^(\\d{1,4})\\s*[./-]\\s*(\\d{1,2})\\s*[./-]\\s*(\\d{1,4})\\.?$"));
    if (const auto m = numeric.match(t); m.hasMatch()) {
        const QString a = m.captured(1), b = m.captured(2), c = m.captured(3);
        // A first number of three or four digits is taken as the year whatever the locale's order,
        // so "1990/3/4" is 4 March everywhere.
        if (a.size() >= 3) // year first: ISO and "yyyy/MM/dd"
            return c.size() <= 2 ? valid(a.toInt(), b.toInt(), c.toInt()) : std::nullopt;
        const QString order = fieldOrder(locale);
        const QString parts[3] = {a, b, c};
        int y = -1, mo = -1, d = -1, yDigits = 0;
        for (int i = 0; i < 3; ++i) {
            const int v = parts[i].toInt();
            // With the order "Mdy", "3/4/90" gives month 3, day 4 and year 90 with two digits. A
            // day or month of more than two digits ends the parse.
            switch (order[i].toLatin1()) {
            case 'd': d = v; if (parts[i].size() > 2) return std::nullopt; break;
            case 'M': mo = v; if (parts[i].size() > 2) return std::nullopt; break;
            default: y = v; yDigits = int(parts[i].size()); break;
            }
        }
        // A three-digit year is taken for a typing error, since expandYear() would leave it as it
        // is.
        if (yDigits == 3)
            return std::nullopt;
        return valid(expandYear(y, yDigits, today), mo, d);
    }

    return parseWords(t, locale, today);
}

QString shortFormat(const QLocale &locale)
{
    // Lists show many dates: the format of the last locale asked for is kept.
    thread_local QLocale cachedLocale = QLocale::c();
    // Kept per thread, so no lock is needed. An empty format marks the cache as not yet filled.
    thread_local QString cachedFormat;
    if (!cachedFormat.isEmpty() && locale == cachedLocale)
        return cachedFormat;
    QString f = locale.dateFormat(QLocale::ShortFormat);
    if (!f.contains(QStringLiteral("yyyy"))) {
        // Matches a whole run of one to three y, so "dd.MM.yy" becomes "dd.MM.yyyy" and the
        // century is always shown.
        static const QRegularExpression shortYear(QStringLiteral("(?<!y)y{1,3}(?!y)"));
        f.replace(shortYear, QStringLiteral("yyyy"));
    }
    cachedLocale = locale;
    cachedFormat = f;
    return f;
}

namespace {

// A numeric date format ("dd.MM.yyyy", "M/d/yyyy") as fields and separators, for fast formatting;
// empty when the format holds anything else (month names, quotes).
struct NumericFormat
{
    // A field of 0 marks a separator, whose text is in literal; otherwise field is the letter and
    // width the least number of digits.
    struct Part { char field; int width; QString literal; };
    QList<Part> parts;
};

NumericFormat numericFormat(const QString &format)
{
    NumericFormat out;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        // Equal characters are taken as one run, so "dd.MM.yyyy" splits into dd, a dot, MM, a dot
        // and yyyy.
        qsizetype n = 1;
        while (i + n < format.size() && format[i + n] == c)
            ++n;
        if (c == QLatin1Char('d') || c == QLatin1Char('M') || c == QLatin1Char('y')) {
            // Only d, dd, M, MM and yyyy can be written as plain numbers. Any other run, such as
            // MMM, returns an empty result and toShortDate() leaves the work to QLocale.
            const bool ok = (c == QLatin1Char('y') && n == 4) || (c != QLatin1Char('y') && n <= 2);
            if (!ok)
                return {};
            out.parts.append({char(c.toLatin1()), int(n), QString()});
        } else if (c.isLetter() || c == QLatin1Char('\'') ) {
            return {};
        } else {
            out.parts.append({0, 0, format.mid(i, n)});
        }
        i += n;
    }
    return out;
}

} // namespace

QString toShortDate(const QDate &date, const QLocale &locale)
{
    const QString format = shortFormat(locale);
    thread_local QString parsedFor;
    thread_local NumericFormat parsed;
    // The format is split again only when it differs from the one last used in this thread.
    if (format != parsedFor) {
        parsed = numericFormat(format);
        parsedFor = format;
    }
    // Years outside 1000 to 9999 go to QLocale, because the loop below writes the year without
    // padding.
    if (parsed.parts.isEmpty() || !date.isValid() || date.year() < 1000 || date.year() > 9999)
        return locale.toString(date, format);
    QString out;
    out.reserve(10);
    for (const auto &part : parsed.parts) {
        switch (part.field) {
        // For 3 April 1990, "dd.MM.yyyy" gives "03.04.1990" and "M/d/yyyy" gives "4/3/1990".
        case 'd': out += QString::number(date.day()).rightJustified(part.width, QLatin1Char('0')); break;
        case 'M': out += QString::number(date.month()).rightJustified(part.width, QLatin1Char('0')); break;
        case 'y': out += QString::number(date.year()); break;
        default: out += part.literal; break;
        }
    }
    return out;
}

// Unreadable text gives an empty string here, unlike toStored() and toDisplay(), which hand it
// back unchanged.
QString normalise(const QString &text, const QLocale &locale)
{
    const auto d = parse(text, locale);
    return d ? toShortDate(*d, locale) : QString();
}

// Text that is no date is passed through, so nothing the user typed is lost; a date becomes
// "yyyy-MM-dd", which parse() recognises first.
QString toStored(const QString &text, const QLocale &locale)
{
    const auto d = parse(text, locale);
    return d ? d->toString(Qt::ISODate) : text;
}

QString toDisplay(const QString &text, const QLocale &locale)
{
    const auto d = parse(text, locale);
    return d ? toShortDate(*d, locale) : text;
}

} // namespace DateText

/*
 * Turns random UUID bytes into decimal UIDs, below "2.25." or below an organisation root shared by
 * the whole process. NewUID copies that root once under the mutex and then works on its copy, so a
 * concurrent setOrganisationRoot cannot change it halfway.
 */
#include "platform/libuidgenerator.h"
#include <QMutex>
#include <QRegularExpression>
#include <QUuid>

namespace {

QMutex rootMutex;
QString organisationRootValue;

// The decimal digits of a big-endian unsigned integer of any length (no leading zeros; "0" for zero).
QString decimalOf(const QByteArray &bigEndian)
{
    std::vector<quint8> n(bigEndian.begin(), bigEndian.end());
    QString digits;
    auto isZero = [&] {
        for (quint8 b : n)
            if (b)
                return false;
        return true;
    };
    while (!isZero()) {
        quint32 rest = 0;
        // One long division by 10; the remainder is the next digit from the right. Bytes 1, 0
        // (256) leave 0, 25 and digit 6, then 5, then 2. As rest is at most 9, cur is at most 2559
        // and the quotient fits a byte.
        for (quint8 &b : n) {
            const quint32 cur = (rest << 8) | b;
            b = quint8(cur / 10);
            rest = cur % 10;
        }
        digits.prepend(QChar('0' + int(rest)));
    }
    return digits.isEmpty() ? QStringLiteral("0") : digits;
}

QByteArray randomUuidBytes()
{
    return QUuid::createUuid().toRfc4122(); // version 4: random
}

} // namespace

QString LibUidGenerator::uuidUid(const QByteArray &uuidBytes)
{
    return QStringLiteral("2.25.") + decimalOf(uuidBytes);
}

bool LibUidGenerator::setOrganisationRoot(const QString &root)
{
    const QString r = root.trimmed();
    QMutexLocker lock(&rootMutex);
    if (r.isEmpty()) {
        organisationRootValue.clear();
        return true;
    }
    // With the dot and 20 digits, a root may have at most 43 characters. A refusal also drops a
    // root set earlier.
    if (!isValidUid(r) || r.size() + 1 + MinRandomDigits > 64) {
        organisationRootValue.clear();
        return false;
    }
    organisationRootValue = r;
    return true;
}

QString LibUidGenerator::organisationRoot()
{
    QMutexLocker lock(&rootMutex);
    return organisationRootValue;
}

QString LibUidGenerator::NewUID() const
{
    const QString root = organisationRoot();
    if (root.isEmpty())
        return uuidUid(randomUuidBytes());
    // Below an organisation root: two random UUIDs' worth of digits, cut to the room left.
    QString digits = decimalOf(randomUuidBytes() + randomUuidBytes());
    const int room = 64 - int(root.size()) - 1;
    if (digits.size() > room)
        digits = digits.right(room);
    // The cut can leave zeros in front, which a UID component must not have.
    while (digits.size() > 1 && digits.front() == QChar('0'))
        digits.remove(0, 1);
    return root + QLatin1Char('.') + digits;
}

bool LibUidGenerator::isValidUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    static const QRegularExpression re(QStringLiteral("^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$"));
    return re.match(uid).hasMatch();
}

namespace DicomClock {
QString date(const QDateTime &t) { return t.toString(QStringLiteral("yyyyMMdd")); }
QString time(const QDateTime &t) { return t.toString(QStringLiteral("HHmmss")); }
}

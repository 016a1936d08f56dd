#include "platform/libuidgenerator.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <QRegularExpression>

QString LibUidGenerator::NewUID() const
{
    // DCMTK's generator combines its root, a host id, the process id, the time and a counter that
    // it keeps thread-safe, so two calls in a row never give the same UID.
    char buf[100];
    dcmGenerateUniqueIdentifier(buf, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(buf);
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

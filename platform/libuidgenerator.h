#pragma once
#include <QDateTime>
#include <QString>

// New DICOM UIDs: digits and dots, at most 64 characters, unique for each call. They come from the
// program's own root: "2.25." and the decimal integer of a random UUID (ISO/IEC 9834-8), or, when
// the installation has set an organisation root, that root, a dot and a random decimal number
// as long as the 64 characters allow. The toolkit's built-in root is never used.
class LibUidGenerator
{
public:
    QString NewUID() const;
    // True for a valid UID: digits and single dots, no leading or trailing dot, no leading zero in a
    // component of more than one digit, 1..64 characters.
    static bool isValidUid(const QString &uid);

    // The organisation root for new UIDs ("" = the program's own "2.25." root). A root that is not
    // a valid UID, or leaves fewer than MinRandomDigits digits for the random part, is refused
    // (result false) and the program's own root stays in use.
    static bool setOrganisationRoot(const QString &root);
    static QString organisationRoot();
    static constexpr int MinRandomDigits = 20;

    // "2.25." and the decimal integer of the 16 bytes (big-endian) of a UUID.
    static QString uuidUid(const QByteArray &uuidBytes);
};

// DICOM date "yyyyMMdd" and time "HHmmss" of one moment.
namespace DicomClock {
QString date(const QDateTime &t);
QString time(const QDateTime &t);
}

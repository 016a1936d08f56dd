#include "platform/dicomcharset.h"
#include "platform/liberror.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <map>
#include <memory>

namespace DicomCharset {

namespace {

const char *kLatin1 = "ISO_IR 100";
const char *kUtf8 = "ISO_IR 192";

bool isAscii(const char *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    return true;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// One converter per character set and thread: opening one costs more than a conversion.
DcmSpecificCharacterSet *converterFor(const QString &charset)
{
    thread_local std::map<QString, std::unique_ptr<DcmSpecificCharacterSet>> converters;
    auto it = converters.find(charset);
    if (it == converters.end()) {
        auto converter = std::make_unique<DcmSpecificCharacterSet>();
        if (converter->selectCharacterSet(OFString(charset.toLatin1().constData()), kUtf8).bad())
            converter.reset();
        it = converters.emplace(charset, std::move(converter)).first;
    }
    return it->second.get();
}

QString normalised(const QString &charset)
{
    // A single value may come with blanks or as "\ISO_IR 100" with an empty first value.
    QString cs = charset.trimmed();
    while (cs.startsWith(QLatin1Char('\\')) && !cs.mid(1).contains(QLatin1Char('\\')))
        cs = cs.mid(1).trimmed();
    return cs;
}

} // namespace

bool fitsLatin1(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

DcmItem *rootOf(DcmItem *item)
{
    if (!item)
        return nullptr;
    DcmItem *root = item->getRootItem();
    return root ? root : item;
}

QString characterSetOf(DcmItem *item)
{
    DcmItem *root = rootOf(item);
    OFString cs;
    if (!root || root->findAndGetOFStringArray(DCM_SpecificCharacterSet, cs).bad())
        return QString();
    return QString::fromLatin1(cs.c_str()).trimmed();
}

QString decode(const char *bytes, size_t length, const QString &charset, bool vrIsPersonName)
{
    if (!bytes || length == 0)
        return QString();
    if (isAscii(bytes, length))
        return QString::fromLatin1(bytes, qsizetype(length));
    const QString cs = normalised(charset);
    if (cs == QLatin1String(kUtf8) || cs == QLatin1String("ISO_IR 192\\ISO_IR 192"))
        return QString::fromUtf8(bytes, qsizetype(length));
    // No set (plain ASCII by the standard) holding 8-bit bytes: written as Latin-1 in practice.
    if (cs.isEmpty() || cs == QLatin1String(kLatin1) || cs == QLatin1String("ISO_IR 6"))
        return QString::fromLatin1(bytes, qsizetype(length));
    if (DcmSpecificCharacterSet *converter = converterFor(cs)) {
        OFString utf8;
        if (converter->convertString(bytes, length, utf8, vrIsPersonName ? "\\^=" : "\\").good())
            return QString::fromUtf8(utf8.c_str(), qsizetype(utf8.length()));
    }
    return QString::fromLatin1(bytes, qsizetype(length));
}

QByteArray encodeFor(DcmItem *item, const QString &text)
{
    DcmItem *root = rootOf(item);
    const bool isDataset = root && root->ident() == EVR_dataset;
    QString cs = isDataset ? normalised(characterSetOf(root)) : QString();
    if (text.isEmpty())
        return QByteArray();
    if (isDataset && cs.isEmpty()) {
        root->putAndInsertString(DCM_SpecificCharacterSet, kLatin1);
        cs = QString::fromLatin1(kLatin1);
    }
    if (cs == QLatin1String(kUtf8))
        return text.toUtf8();
    if (isAscii(text))
        return text.toLatin1(); // the same bytes in every set
    if (cs == QLatin1String(kLatin1) && fitsLatin1(text))
        return text.toLatin1();
    if (!isDataset) {
        // An item on its own (no data set to declare a set): Latin-1 where it fits.
        return fitsLatin1(text) ? text.toLatin1() : text.toUtf8();
    }
    // Everything the data set holds goes to UTF-8, and the text with it.
    OFCondition c = static_cast<DcmDataset *>(root)->convertToUTF8();
    if (c.bad())
        throw LibError(LibError::Unsupported, QStringLiteral("Cannot convert the texts of the image from %1 to UTF-8: %2")
                                                  .arg(cs, QString::fromLatin1(c.text())));
    root->putAndInsertString(DCM_SpecificCharacterSet, kUtf8);
    return text.toUtf8();
}

} // namespace DicomCharset

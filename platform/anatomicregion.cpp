/*
 * Looks up a body part term in the toolkit's CID 4031 mapping and copies the three parts of the
 * coded entry into the caller's struct.
 */
#include "platform/anatomicregion.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmsr/cmr/cid4031e.h>

bool AnatomicRegionOfBodyPart(const QString &bodyPartExamined, AnatomicRegionCode &code)
{
    // Blanks and case are evened out first, so " chest" is looked up as "CHEST".
    const QByteArray term = bodyPartExamined.trimmed().toUpper().toLatin1();
    if (term.isEmpty())
        return false;
    DSRCodedEntryValue value;
    if (CMR_CID4031e::mapBodyPartExamined(OFString(term.constData()), value).bad() || value.isEmpty())
        return false;
    code.CodeValue = QString::fromLatin1(value.getCodeValue().c_str());
    code.CodingSchemeDesignator = QString::fromLatin1(value.getCodingSchemeDesignator().c_str());
    code.CodeMeaning = QString::fromLatin1(value.getCodeMeaning().c_str());
    return !code.CodeValue.isEmpty();
}

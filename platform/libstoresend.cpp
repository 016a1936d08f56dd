/*
 * Stores one image at a DICOM destination with one C-STORE, on an association opened and ended
 * within the call. StoreSend checks arguments and UIDs, offers transfer syntaxes that fit the
 * pixels as they are now, and after negotiation picks the context to use. If a compressed image
 * can only go uncompressed, a decoded copy is sent in its place. Each outcome it detects comes
 * back as a StoreSendResult, and no state is kept between calls.
 */
#include "libstoresend.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <memory>

namespace {

// The status is a plain integer because it carries either one of the Code values or the DIMSE
// status the peer answered.
StoreSendResult fail(qint32 status, const QString &text)
{
    StoreSendResult r;
    r.status = status;
    r.description = text;
    return r;
}

QString conditionText(const OFCondition &cond) { return QString::fromLatin1(cond.text()); }

// Measured after trimming, since the trimmed title is what goes to the peer; 16 characters is
// DICOM's limit for an AE title.
bool validAETitle(const QString &aet) { return !aet.trimmed().isEmpty() && aet.trimmed().size() <= 16; }

// True when the pixel data still holds the compressed form it was read in. Pixels replaced since
// (a turn made permanent, a crop) exist only uncompressed; sending them in the compressed syntax
// would mean encoding them anew.
bool holdsCompressedForm(DcmDataset &dataset, E_TransferSyntax syntax)
{
    DcmElement *element = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).bad() || !element)
        return false;
    // An element that is not of the pixel data class gives null here, which counts as not
    // compressed.
    DcmPixelData *pixels = dynamic_cast<DcmPixelData *>(element);
    return pixels && pixels->hasRepresentation(syntax, nullptr);
}

} // namespace

// Once negotiation has succeeded, each way out first releases or aborts the association; a new
// early return there must do the same.
StoreSendResult StoreSend(DcmDataset &dataset, const QString &host, int port, const QString &callingAET,
                          const QString &calledAET, const StoreSendOptions &options)
{
    if (host.trimmed().isEmpty() || port < 1 || port > 65535)
        return fail(StoreSendResult::BadArguments,
                    QStringLiteral("Invalid destination address %1:%2").arg(host).arg(port));
    if (!validAETitle(callingAET) || !validAETitle(calledAET))
        return fail(StoreSendResult::BadArguments,
                    QStringLiteral("Invalid AE title (calling \"%1\", called \"%2\")").arg(callingAET, calledAET));

    OFString sopClass, sopInstance;
    // A UID that is present but empty fails like an absent one: the C-STORE command has to name
    // both class and instance.
    if (dataset.findAndGetOFString(DCM_SOPClassUID, sopClass).bad() || sopClass.empty() ||
        dataset.findAndGetOFString(DCM_SOPInstanceUID, sopInstance).bad() || sopInstance.empty())
        return fail(StoreSendResult::NoDataset, QStringLiteral("The image has no SOP Class or SOP Instance UID"));

    // Contexts to offer: a compressed image in its own syntax (never recompressed) and, on a
    // context of its own, uncompressed, so that a destination that takes only uncompressed images
    // gets it decoded. An uncompressed image goes in either little endian form.
    const E_TransferSyntax own = dataset.getOriginalXfer();
    const DcmXfer ownXfer(own);
    // The syntax the image was read in is not enough, since it stays the same when the pixels are
    // replaced. Syntaxes that do not encapsulate the pixels, such as big endian, count as
    // uncompressed.
    const bool compressed = own != EXS_Unknown && ownXfer.isEncapsulated() && holdsCompressedForm(dataset, own);
    OFList<OFString> ownSyntax, uncompressed;
    // The order matters: the selection loop below tries explicit VR first.
    uncompressed.push_back(UID_LittleEndianExplicitTransferSyntax);
    uncompressed.push_back(UID_LittleEndianImplicitTransferSyntax);
    if (compressed)
        ownSyntax.push_back(ownXfer.getXferID());

    DcmSCU scu;
    scu.setAETitle(callingAET.trimmed().toLatin1().constData());
    scu.setPeerAETitle(calledAET.trimmed().toLatin1().constData());
    scu.setPeerHostName(host.trimmed().toLatin1().constData());
    scu.setPeerPort(static_cast<Uint16>(port));
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    scu.setConnectionTimeout(options.connectTimeoutSeconds);
    scu.setACSETimeout(static_cast<Uint32>(options.connectTimeoutSeconds));
    // Non-blocking mode is what makes the DIMSE timeout below take effect.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(static_cast<Uint32>(options.networkTimeoutSeconds));
    scu.setVerbosePCMode(OFFalse);
    // A peer accepts one syntax per context. With all of them in a single context it could choose
    // an uncompressed one although it takes the compressed form; two contexts let this side
    // decide.
    if ((compressed && scu.addPresentationContext(sopClass, ownSyntax).bad())
        || scu.addPresentationContext(sopClass, uncompressed).bad())
        return fail(StoreSendResult::BadArguments, QStringLiteral("Cannot propose the image's SOP class"));

    // Nothing has touched the network up to here, so bad arguments are reported without a
    // connection.
    OFCondition cond = scu.initNetwork();
    if (cond.bad())
        return fail(StoreSendResult::ConnectionFailed, conditionText(cond));
    cond = scu.negotiateAssociation();
    if (cond.bad()) {
        // The two specific conditions are told apart first; whatever remains is reported as a
        // failed connection.
        if (cond == NET_EC_NoAcceptablePresentationContexts)
            return fail(StoreSendResult::NotAccepted,
                        QStringLiteral("The destination %1 does not accept this kind of image").arg(calledAET));
        if (cond == DUL_ASSOCIATIONREJECTED)
            return fail(StoreSendResult::AssociationRejected,
                        QStringLiteral("The destination %1 rejected the association: %2").arg(calledAET, conditionText(cond)));
        return fail(StoreSendResult::ConnectionFailed,
                    QStringLiteral("No connection to %1 (%2:%3): %4").arg(calledAET, host).arg(port).arg(conditionText(cond)));
    }
    // Zero stands for no context, as valid context IDs start at 1.
    T_ASC_PresentationContextID pcid = 0;
    E_TransferSyntax sendXfer = own;
    if (compressed)
        pcid = scu.findPresentationContextID(sopClass, ownXfer.getXferID());
    // If the image's own syntax was accepted, the loop stops at once and sendXfer stays as it was.
    // If the peer took only implicit VR, the first round leaves pcid at 0 and the second sets both
    // pcid and sendXfer to match.
    for (const OFString &ts : uncompressed) {
        if (pcid != 0)
            break;
        pcid = scu.findPresentationContextID(sopClass, ts);
        sendXfer = DcmXfer(ts.c_str()).getXfer();
    }
    // The association can be open with no context that suits this image, so it has to be ended
    // here.
    if (pcid == 0) {
        scu.abortAssociation();
        return fail(StoreSendResult::NotAccepted,
                    QStringLiteral("The destination %1 does not accept this kind of image").arg(calledAET));
    }
    // A compressed image going uncompressed is decoded on a copy: the caller's image keeps its
    // own representation. Decoding loses nothing; nothing is ever encoded lossy here.
    std::unique_ptr<DcmDataset> decoded;
    DcmDataset *toSend = &dataset;
    // Only pixels still held compressed need the copy. An uncompressed image may also have
    // sendXfer differ from own, but has nothing to decode.
    if (compressed && sendXfer != own) {
        decoded = std::make_unique<DcmDataset>(dataset);
        // Decoding needs a codec registered for the image's syntax. The second test confirms that
        // the whole copy can be written in the chosen syntax before anything is sent.
        if (decoded->chooseRepresentation(sendXfer, nullptr).bad() || !decoded->canWriteXfer(sendXfer)) {
            scu.abortAssociation();
            return fail(StoreSendResult::NotAccepted,
                        QStringLiteral("The destination %1 takes only uncompressed images, and this image (%2) "
                                       "cannot be decoded").arg(calledAET, QString::fromLatin1(ownXfer.getXferName())));
        }
        toSend = decoded.get();
    }
    Uint16 status = 0;
    cond = scu.sendSTORERequest(pcid, OFString(), toSend, status);
    // The condition covers the exchange itself; the peer's verdict on the image is in status and
    // is judged only after this.
    if (cond.bad()) {
        scu.abortAssociation();
        return fail(StoreSendResult::TransferFailed,
                    QStringLiteral("Sending to %1 failed: %2").arg(calledAET, conditionText(cond)));
    }
    // The exchange is complete whatever the status says, so even a refused image ends with an
    // orderly release.
    scu.releaseAssociation();
    // Success (0x0000) and the warnings (0x0001, 0xB000, 0xB006, 0xB007) mean stored.
    if (status == STATUS_Success || status == 0x0001 || (status & 0xF000) == 0xB000)
        return StoreSendResult();
    // The peer's status is passed on unchanged: 0xA700 is returned as 42752 and shown as "0xa700".
    return fail(status, QStringLiteral("The destination %1 did not store the image (status 0x%2)")
                            .arg(calledAET).arg(status, 4, 16, QLatin1Char('0')));
}

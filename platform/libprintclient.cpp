/*
 * Prints one image on one film through a DICOM printer, over a single association. Open validates
 * the typed address, negotiates, and stores the handler only once that has worked. PrintImage
 * renders to 8-bit grey, then creates film session and film box, fills the image box, prints and
 * deletes the session. Close ends the association, and several prints may run between Open and
 * Close. Failures leave as LibError: a request that gets no answer also drops the association, so
 * Open is needed again, while a refusal status leaves it usable.
 */
#include "platform/libprintclient.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmpstat/dvpspr.h>
#include <vector>

namespace {

// Pads to four hex digits. toUpper also raises the prefix, so that is put back: 0xC616 goes
// through "0xc616" and "0XC616" to "0xC616".
QString statusText(quint16 status)
{
    return QStringLiteral("0x%1").arg(status, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

// Takes ownership of a data set handed out by the message handler.
struct OwnedDataset
{
    DcmDataset *ds = nullptr;
    // Runs on a throw as well, so a reply is freed even when its status makes PrintImage give up.
    // Deleting null is harmless when no data set came back.
    ~OwnedDataset() { delete ds; }
};

void putText(DcmItem &item, const DcmTagKey &tag, const QString &value)
{
    item.putAndInsertString(tag, value.toLatin1().constData());
}

} // namespace

// The data set exists from construction on, so FilmBox() and PrintImage use it without a null
// check.
LibPrintClient::LibPrintClient() : m_filmBox(std::make_unique<DcmDataset>()) {}

LibPrintClient::~LibPrintClient()
{
    Close();
}

LibAttributes LibPrintClient::FilmBox()
{
    // The client keeps ownership. The attributes outlast Close and Open, and PrintImage works on a
    // copy, so they apply to each later film too.
    return LibAttributes(m_filmBox.get());
}

bool LibPrintClient::IsOpen() const
{
    return m_open;
}

// The mask keeps the high byte: 0xB604 gives 0xB600 and passes, 0xC600 does not. The two attribute
// warnings are compared whole, so other 0x01xx statuses count as refusals.
bool LibPrintClient::isSuccessStatus(quint16 status)
{
    // 0x0000 success; 0xB6xx the print warnings; 0x0107 and 0x0116 attribute warnings.
    return status == 0x0000 || (status & 0xFF00) == 0xB600 || status == 0x0107 || status == 0x0116;
}

void LibPrintClient::Open()
{
    // Comes before the checks, so a failed Open leaves the client closed even if it was open
    // before.
    Close();
    bool portOk = false;
    const int port = Port.trimmed().toInt(&portOk);
    if (Host.trimmed().isEmpty() || CalledAETitle.trimmed().isEmpty() || CallingAETitle.trimmed().isEmpty())
        throw LibError(BadArguments, QStringLiteral("The printer's address or an AE title is empty"));
    if (!portOk || port < 1 || port > 65535)
        throw LibError(BadArguments, QStringLiteral("The printer's port \"%1\" is no port number").arg(Port));

    // This is a toolkit-wide setting, not one of this association: it also governs connections
    // made elsewhere in the process afterwards.
    dcmConnectionTimeout.set(options.connectTimeoutSeconds);
    // Held locally until negotiation succeeds, so each throw below destroys it and the members
    // stay in the closed state.
    auto handler = std::make_unique<DVPSPrintMessageHandler>();
    // The timeout counts only in non-blocking mode; in blocking mode a silent printer would be
    // waited for without limit.
    handler->setTimeout(DIMSE_NONBLOCKING, options.networkTimeoutSeconds);
    const QByteArray calling = CallingAETitle.trimmed().toLatin1();
    const QByteArray called = CalledAETitle.trimmed().toLatin1();
    const QByteArray host = Host.trimmed().toLatin1();
    // The null transport layer means plain TCP. The three false flags leave out Presentation LUT,
    // annotation boxes and the restriction to implicit VR.
    const OFCondition cond = handler->negotiateAssociation(nullptr, calling.constData(), called.constData(),
                                                           host.constData(), port, ASC_DEFAULTMAXPDU,
                                                           OFFalse, OFFalse, OFFalse);
    if (cond.bad()) {
        const QString text = QString::fromLatin1(cond.text());
        if (cond == DUL_ASSOCIATIONREJECTED)
            throw LibError(AssociationRejected, QStringLiteral("The printer %1 rejected the association: %2").arg(called, text));
        // This case is recognised by the wording of the toolkit's text, so it depends on that
        // wording. What matches neither test is reported as ConnectionFailed.
        if (text.contains(QLatin1String("presentation context"), Qt::CaseInsensitive))
            throw LibError(NotAccepted, QStringLiteral("The printer %1 accepted no grayscale print context: %2").arg(called, text));
        throw LibError(ConnectionFailed, QStringLiteral("No connection to the printer at %1:%2: %3").arg(host).arg(port).arg(text));
    }
    m_handler = std::move(handler);
    m_open = true;
}

void LibPrintClient::Close()
{
    // A null handler is the closed state, also after PrintImage has dropped a broken association,
    // so calling Close again does nothing.
    if (!m_handler)
        return;
    if (m_handler->releaseAssociation().bad())
        m_handler->abortAssociation();
    m_handler.reset();
    m_open = false;
}

void LibPrintClient::PrintImage(const LibImage &image, bool colour, bool withLabels)
{
    if (!m_open || !m_handler)
        throw LibError(NotOpen, QStringLiteral("The print client has no association open"));
    if (colour)
        throw LibError(LibError::Unsupported, QStringLiteral("Colour films are not offered"));

    // The film's picture first: nothing goes to the printer when it cannot be made.
    const LibImagePtr picture = image.RenderWithLabels(8, 1, withLabels, 1.0);
    const std::shared_ptr<const PixelBuffer> pixels = picture->Pixels();
    const int columns = pixels->width, rows = pixels->height;
    // Widened before multiplying, so the product is formed in size_t and not in int.
    std::vector<Uint8> bytes(size_t(columns) * size_t(rows));
    if (pixels->isColour()) {
        // A colour picture goes on the grey film by its luminance.
        for (size_t i = 0; i < bytes.size(); ++i) {
            const quint8 *c = pixels->rgb.data() + i * 3;
            // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure red
            // gives (76245 + 500) / 1000 = 76.
            bytes[i] = Uint8((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
        }
    } else {
        // Values above 255 become white; a bare cast would wrap 256 to black.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = Uint8(std::min<int>(255, pixels->grey[i]));
    }

    // Judges each request's outcome. The condition comes first, because the status means something
    // only when an answer arrived. Without one the handler is dropped, which also tells the catch
    // block below that no session can be deleted any more.
    auto check = [this](const OFCondition &cond, Uint16 status, const char *step) {
        if (cond.bad()) {
            m_handler->abortAssociation();
            m_handler.reset();
            m_open = false;
            throw LibError(TransferFailed, QStringLiteral("%1: no answer from the printer (%2)")
                                               .arg(QLatin1String(step), QString::fromLatin1(cond.text())));
        }
        if (!isSuccessStatus(status))
            throw LibError(PrinterRefused, QStringLiteral("%1: the printer answered status %2")
                                               .arg(QLatin1String(step), statusText(status)));
    };

    // Film session.
    Uint16 status = 0;
    OFString sessionUid;
    DcmDataset session;
    session.putAndInsertString(DCM_NumberOfCopies, "1");
    {
        OwnedDataset out;
        // Outside the try block on purpose: if this request fails there is no session to delete.
        // On success sessionUid holds the UID under which the printer knows the session.
        const OFCondition cond = m_handler->createRQ(UID_BasicFilmSessionSOPClass, sessionUid, &session, status, out.ds);
        check(cond, status, "Film session");
    }

    // Film box, with the caller's attributes.
    DcmDataset box(*m_filmBox);
    // The film box holds code strings only; printers refuse a character set they were not asked about.
    box.findAndDeleteElement(DCM_SpecificCharacterSet);
    // Written after the copy, so these properties win over the same attributes set through
    // FilmBox(). An empty orientation or size is skipped and leaves the caller's own value, if
    // there is one.
    putText(box, DCM_ImageDisplayFormat, ImageDisplayFormat);
    if (!FilmOrientation.isEmpty())
        putText(box, DCM_FilmOrientation, FilmOrientation);
    if (!FilmSize.isEmpty())
        putText(box, DCM_FilmSizeID, FilmSize);
    auto *ref = new DcmItem;
    ref->putAndInsertString(DCM_ReferencedSOPClassUID, UID_BasicFilmSessionSOPClass);
    ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, sessionUid.c_str());
    // The box takes ownership of the item and frees it with itself.
    box.insertSequenceItem(DCM_ReferencedFilmSessionSequence, ref);
    OFString boxUid;
    OFString imageBoxUid;
    // From here on the session exists at the printer, so a LibError must pass through the cleanup
    // below.
    try {
        OwnedDataset out;
        const OFCondition cond = m_handler->createRQ(UID_BasicFilmBoxSOPClass, boxUid, &box, status, out.ds);
        check(cond, status, "Film box");
        DcmItem *imageBoxRef = nullptr;
        // The printer creates the image boxes along with the film box and names them in its reply.
        // The first is taken, which is the only one for the default format STANDARD\1,1. The item
        // belongs to the reply, so its UID is copied out.
        if (out.ds && out.ds->findAndGetSequenceItem(DCM_ReferencedImageBoxSequence, imageBoxRef, 0).good() && imageBoxRef)
            imageBoxRef->findAndGetOFString(DCM_ReferencedSOPInstanceUID, imageBoxUid);
        if (imageBoxUid.empty())
            throw LibError(PrinterRefused, QStringLiteral("Film box: the printer named no image box"));

        // Image box with the picture.
        DcmDataset imageBox;
        imageBox.putAndInsertUint16(DCM_ImageBoxPosition, 1);
        auto *item = new DcmItem;
        item->putAndInsertUint16(DCM_SamplesPerPixel, 1);
        // In MONOCHROME2 the value 0 is black, which matches the grey bytes made above.
        item->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
        item->putAndInsertUint16(DCM_Rows, Uint16(rows));
        item->putAndInsertUint16(DCM_Columns, Uint16(columns));
        item->putAndInsertString(DCM_PixelAspectRatio, "1\\1");
        item->putAndInsertUint16(DCM_BitsAllocated, 8);
        item->putAndInsertUint16(DCM_BitsStored, 8);
        // The highest bit is bits stored minus one: 8 - 1 = 7.
        item->putAndInsertUint16(DCM_HighBit, 7);
        item->putAndInsertUint16(DCM_PixelRepresentation, 0);
        item->putAndInsertUint8Array(DCM_PixelData, bytes.data(), static_cast<unsigned long>(bytes.size()));
        imageBox.insertSequenceItem(DCM_BasicGrayscaleImageSequence, item);
        {
            OwnedDataset setOut;
            const OFCondition cond =
                m_handler->setRQ(UID_BasicGrayscaleImageBoxSOPClass, imageBoxUid.c_str(), &imageBox, status, setOut.ds);
            check(cond, status, "Image box");
        }
        {
            OwnedDataset reply;
            // Action type 1 on a film box is Print. It must follow the setting of the image box,
            // or the film would have no picture.
            const OFCondition cond = m_handler->actionRQ(UID_BasicFilmBoxSOPClass, boxUid.c_str(), 1, nullptr, status, reply.ds);
            check(cond, status, "Print");
        }
    } catch (const LibError &) {
        // The handler is gone if the association broke. After a refusal it is still there, and the
        // session is deleted so that it does not linger at the printer. The outcome of that is
        // ignored, so the caller gets the first error.
        if (m_handler) {
            Uint16 ignored = 0;
            m_handler->deleteRQ(UID_BasicFilmSessionSOPClass, sessionUid.c_str(), ignored);
        }
        throw;
    }
    // The film is printed; the session is no longer needed (a failure here changes nothing).
    Uint16 ignored = 0;
    // Deleting the session removes its film box and image box too. The association stays open for
    // the next film.
    m_handler->deleteRQ(UID_BasicFilmSessionSOPClass, sessionUid.c_str(), ignored);
}

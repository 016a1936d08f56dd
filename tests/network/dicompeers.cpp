/*
 * Plays the remote ends that DICOM tests talk to, over plain TCP sockets, external programs and
 * DCMTK associations that behave well or break the protocol on purpose. The association code
 * follows one path: requestParameters makes the network and parameters, the caller adds
 * presentation contexts, requestAssociation connects, and afterwards the association is destroyed
 * before its network is dropped. Test images come from fillImage, whether they are saved to disk
 * or sent directly. The remaining helpers read UIDs, pixel hashes and folder contents back, so a
 * test can compare what arrived with what was sent.
 */
#include "dicompeers.h"
#include "platform/jpeg2000codec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstring>
#include <poll.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <iterator>
#include <vector>
#include <zlib.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcrledrg.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmjpeg/djdecode.h"
#include "dcmtk/dcmjpls/djdecode.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dcmtrans.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dul.h"

namespace {

// Works in both directions through port: with 0 the kernel picks a number, and getsockname reads
// it back for the caller. On failure the socket is closed, port keeps its old value and -1 is
// returned; otherwise the caller owns the descriptor.
int boundSocket(in_addr_t address, int &port, bool listening)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs started later. An inherited copy would
    // hold the port or connection open after it is closed here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    addr.sin_port = htons(quint16(port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || (listening && ::listen(fd, 4) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Connects over loopback, blocking until the kernel accepts or refuses. The caller owns the
// returned descriptor; -1 means no connection.
int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Lets the kernel choose a port by binding to 0 without listening, then gives it up again, so the
// number is a suggestion for a server started right afterwards and not a reservation. Returns 0
// when no socket could be bound.
int freePort()
{
    int port = 0;
    int fd = boundSocket(INADDR_LOOPBACK, port, false);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

// Probes with a real connection that is closed at once, so a listening server sees a client that
// comes and goes without sending a byte.
bool canConnect(int port)
{
    int fd = connectTo(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Occupies a port on every local IPv4 address for as long as the returned descriptor stays open.
// The socket listens but nothing here accepts, so the kernel can complete a client's connect while
// no answer ever follows.
int holdPort(int &port)
{
    port = 0;
    return boundSocket(INADDR_ANY, port, true);
}

// The connection stays open and mute until the caller closes the descriptor.
int openSilentConnection(int port)
{
    return connectTo(port);
}

// Runs a program to its end or to timeoutMs, with stdout and stderr merged in the order written.
// Starting has its own limit of 10 seconds, which does not count against timeoutMs.
PeerResult runPeer(const QString &program, const QStringList &args, int timeoutMs)
{
    PeerResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        result.output = QStringLiteral("could not start ") + program;
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // Waiting again after the kill reaps the process, so that the exit status and the output
        // written before the kill can be read below.
        process.kill();
        process.waitForFinished(5000);
    }
    result.output = QString::fromLocal8Bit(process.readAll());
    // A crashed or killed program has no meaningful exit code, so it is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The port is chosen in the initialiser because the command line built in the body needs it.
StoreScp::StoreScp(const QStringList &extra) : port(freePort())
{
    proc.setProcessChannelMode(QProcess::MergedChannels);
    // The port is a positional argument and has to come last, so the extra options are put in
    // front of it.
    proc.start(QStringLiteral("storescp"),
               QStringList{QStringLiteral("-od"), dir.path(), QStringLiteral("-aet"), QStringLiteral("DEST")} + extra
                   + QStringList{QString::number(port)});
    // Waits until the receiver really accepts connections, as a started process is not yet a
    // listening one. 500 tries with 20 ms pauses give about 10 seconds; after that the constructor
    // returns even if nothing listens.
    for (int i = 0; i < 500 && !canConnect(port); ++i)
        QThread::msleep(20);
}

StoreScp::~StoreScp()
{
    // The receiver serves until it is stopped, so it is killed; the wait lets it end before the
    // process object is destroyed.
    proc.kill();
    proc.waitForFinished(3000);
}

// Gives full paths of the files directly in the receiving folder, in no particular order;
// subfolders are not searched.
QStringList StoreScp::files() const
{
    QStringList out;
    QDirIterator it(dir.path(), QDir::Files);
    while (it.hasNext())
        out << it.next();
    return out;
}

namespace {

// Fills a data set with a one-sample greyscale image whose pixels depend only on position and
// seed, so equal arguments give equal pixels. The pixel vectors may go out of scope here because
// the data set takes its own copy.
void fillImage(DcmDataset *ds, const QString &uid, int rows, int columns, int bits, int seed)
{
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.1.1");
    ds->putAndInsertString(DCM_PatientName, "Test^Peer");
    ds->putAndInsertString(DCM_PatientID, "4711");
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(bits));
    // 16 allocated bits carry 12 stored ones with high bit 11; otherwise 8 are stored with high
    // bit 7. The masks below keep the values in that range.
    const int stored = bits == 16 ? 12 : 8;
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(stored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(stored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    const size_t count = size_t(rows) * size_t(columns);
    if (bits == 16) {
        // Column 2, row 1 and seed 3 give 2*7 + 1*3 + 3*11 = 50. Values above 4095 wrap round to
        // stay within 12 bits.
        std::vector<Uint16> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint16(((i % size_t(columns)) * 7 + (i / size_t(columns)) * 3 + size_t(seed) * 11) & 0x0FFF);
        ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), (unsigned long)count);
    } else {
        // Here column 2, row 1 and seed 3 give 2 + 1*2 + 3*5 = 19, and values above 255 wrap
        // round.
        std::vector<Uint8> pixels(count);
        for (size_t i = 0; i < count; ++i)
            pixels[i] = Uint8(((i % size_t(columns)) + (i / size_t(columns)) * 2 + size_t(seed) * 5) & 0xFF);
        ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), (unsigned long)count);
    }
}

void registerCodecs()
{
    // DCMTK keeps its codec list for the whole process, so one registration serves later calls
    // too.
    static bool done = false;
    if (!done) {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        Jpeg2000DecoderRegistration::registerCodecs();
        done = true;
    }
}

} // namespace

bool writeTestImage(const QString &path, const QString &sopInstanceUid, int rows, int columns, int bitsAllocated,
                    int seed)
{
    DcmFileFormat file;
    fillImage(file.getDataset(), sopInstanceUid, rows, columns, bitsAllocated, seed);
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

namespace {

// Loads a file up to its pixel data; false when it is no readable DICOM file.
bool loadHeader(DcmFileFormat &file, const QString &path)
{
    return file.loadFileUntilTag(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                 ERM_autoDetect, DCM_PixelData).good();
}

} // namespace

// An empty string stands both for an unreadable file and for a data set without the UID.
QString fileSopInstanceUid(const QString &path)
{
    DcmFileFormat file;
    if (!loadHeader(file, path))
        return QString();
    OFString value;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, value);
    return QString::fromLatin1(value.c_str());
}

// Reads the syntax from the file's meta header, which states how the data set is encoded on disk.
// It is empty when the file cannot be read or the header lacks the element.
QString fileTransferSyntax(const QString &path)
{
    DcmFileFormat file;
    if (!loadHeader(file, path))
        return QString();
    OFString value;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, value);
    return QString::fromLatin1(value.c_str());
}

// Hashes the decoded pixels and not the stored bytes, so a losslessly compressed copy yields the
// same SHA-1 as its uncompressed source. Each failure returns an empty string, so a comparison
// should first check that the result is not empty.
QString pixelChecksum(const QString &path)
{
    registerCodecs();
    DcmFileFormat file;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return QString();
    DcmDataset *ds = file.getDataset();
    // Decompresses in memory where needed; this fails unless a codec for the file's syntax has
    // been registered.
    if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return QString();
    const Uint8 *data = nullptr;
    unsigned long length = 0;
    DcmElement *element = nullptr;
    if (ds->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return QString();
    Uint8 *bytes = nullptr;
    if (element->getUint8Array(bytes).bad())
        return QString();
    // The bytes belong to the element and the view below does not copy them, so file has to stay
    // alive until the hash is computed.
    data = bytes;
    length = element->getLength();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(length)),
                                 QCryptographicHash::Sha1).toHex());
}

namespace {

// State handed through DCMTK's untyped callback pointer. It borrows the association and has to
// outlive the send call that uses it.
struct CutContext
{
    T_ASC_Association *assoc = nullptr;
    BadPeerMode mode = BadPeerMode::DropMidImage;
    bool cut = false;
};

// The socket of a connection; the accessor is protected in the toolkit.
struct SocketOf : DcmTransportConnection
{
    static int get(DcmTransportConnection *connection)
    {
        // Naming the member through the derived struct satisfies the protected access check, yet
        // the resulting pointer has the base class's type. It can therefore be applied to a plain
        // DcmTransportConnection, and no SocketOf object is ever made.
        auto accessor = &SocketOf::getSocket;
        return int((connection->*accessor)());
    }
};

// Progress callback that breaks the connection once 200000 bytes are reported. The image sent by
// runBadPeer has 1024 * 1024 * 2 = 2097152 pixel bytes, so the break falls roughly a tenth of the
// way in.
void cutAfterSomeData(void *context, unsigned long bytes)
{
    auto *ctx = static_cast<CutContext *>(context);
    if (ctx->cut || bytes < 200000)
        return;
    // Set before the socket is touched, so later progress calls do not cut a second time. The
    // socket is shut down and not closed, because the association still owns the descriptor.
    ctx->cut = true;
    const int fd = SocketOf::get(DUL_getTransportConnection(ctx->assoc->DULassociation));
    if (ctx->mode == BadPeerMode::AbortMidImage) {
        // A-ABORT PDU, written between two P-DATA PDUs.
        const unsigned char abortPdu[10] = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};
        (void)!::write(fd, abortPdu, sizeof abortPdu);
    }
    ::shutdown(fd, SHUT_RDWR);
}

} // namespace

namespace {

// The parameters of an association from callingAet to calledAet at 127.0.0.1:port, on a new
// requestor network in net; nullptr when the network could not be made.
T_ASC_Parameters *requestParameters(T_ASC_Network *&net, const char *callingAet, const QString &calledAet, int port)
{
    // When this fails there is no network to drop, which is why callers simply return on nullptr.
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &net).bad())
        return nullptr;
    T_ASC_Parameters *params = nullptr;
    ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU);
    ASC_setAPTitles(params, callingAet, calledAet.toLatin1().constData(), nullptr);
    const QByteArray address = QStringLiteral("127.0.0.1:%1").arg(port).toLatin1();
    ASC_setPresentationAddresses(params, "localhost", address.constData());
    return params;
}

// Requests the association; when that fails, frees what the request left and assoc is null.
bool requestAssociation(T_ASC_Network *net, T_ASC_Parameters *params, T_ASC_Association *&assoc)
{
    if (ASC_requestAssociation(net, params, &assoc).good())
        return true;
    // A half-made association already owns params and frees them with itself; without one they are
    // freed directly. In both cases the caller must not touch params again.
    if (assoc)
        ASC_destroyAssociation(&assoc);
    else
        ASC_destroyAssociationParameters(&params);
    assoc = nullptr;
    return false;
}

bool isDeflatedMode(BadPeerMode mode)
{
    return mode == BadPeerMode::DamagedDeflatedDataSet || mode == BadPeerMode::SpoiltDeflatedDataSet;
}

} // namespace

// Connects as a storage client and misbehaves as mode says. Some modes send a sound command
// followed by an unfit data set and wait for the reply; the others cut the connection in the
// middle of a large image. The result tells how far the exchange got.
BadPeerResult runBadPeer(int port, const QString &calledAet, BadPeerMode mode)
{
    BadPeerResult result;
    T_ASC_Network *net = nullptr;
    T_ASC_Parameters *params = requestParameters(net, "BADPEER", calledAet, port);
    if (!params)
        return result;
    const char *ts[] = {isDeflatedMode(mode) ? UID_DeflatedExplicitVRLittleEndianTransferSyntax
                                                                    : UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_SecondaryCaptureImageStorage, ts, 1);
    // A second, properly negotiated context lets the data set travel under an ID other than the
    // command's.
    if (mode == BadPeerMode::DataSetOnOtherContext)
        ASC_addPresentationContext(params, 3, UID_CTImageStorage, ts, 1);
    T_ASC_Association *assoc = nullptr;
    // The order of the two tests matters: after a failed request params are already freed, and the
    // short circuit keeps them from being read.
    if (!requestAssociation(net, params, assoc) || ASC_countAcceptedPresentationContexts(params) == 0) {
        if (assoc)
            ASC_destroyAssociation(&assoc);
        ASC_dropNetwork(&net);
        return result;
    }
    result.associated = true;

    T_DIMSE_Message msg;
    std::memset(&msg, 0, sizeof msg);
    msg.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ &req = msg.msg.CStoreRQ;
    req.MessageID = assoc->nextMsgID++;
    OFStandard::strlcpy(req.AffectedSOPClassUID, UID_SecondaryCaptureImageStorage, sizeof req.AffectedSOPClassUID);
    OFStandard::strlcpy(req.AffectedSOPInstanceUID, "1.2.826.0.1.3680043.2.1143.99", sizeof req.AffectedSOPInstanceUID);
    req.DataSetType = DIMSE_DATASET_PRESENT;
    req.Priority = DIMSE_PRIORITY_MEDIUM;

    if (mode == BadPeerMode::GarbageDataSet || mode == BadPeerMode::DataSetOnOtherContext
        || isDeflatedMode(mode)) {
        // The command as the toolkit would encode it, then one data PDV of junk.
        DcmDataset command;
        // Built by hand because the toolkit's send function would also encode the data set and put
        // both on one context.
        command.putAndInsertString(DCM_AffectedSOPClassUID, req.AffectedSOPClassUID);
        command.putAndInsertUint16(DCM_CommandField, 0x0001);
        command.putAndInsertUint16(DCM_MessageID, req.MessageID);
        command.putAndInsertUint16(DCM_Priority, 0);
        command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
        command.putAndInsertString(DCM_AffectedSOPInstanceUID, req.AffectedSOPInstanceUID);
        std::vector<char> buffer(4096);
        DcmOutputBufferStream out(buffer.data(), offile_off_t(buffer.size()));
        command.transferInit();
        // DICOM commands are always implicit VR little endian and begin with a group length, which
        // EGL_withGL fills in.
        command.write(out, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr, EGL_withGL);
        command.transferEnd();
        void *commandBytes = nullptr;
        offile_off_t commandLength = 0;
        // commandBytes points into buffer, so buffer has to live until the PDVs are written.
        out.flushBuffer(commandBytes, commandLength);

        QByteArray garbage;
        T_ASC_PresentationContextID dataContext = 1;
        if (mode == BadPeerMode::DataSetOnOtherContext || isDeflatedMode(mode)) {
            DcmDataset image;
            fillImage(&image, QString::fromLatin1(req.AffectedSOPInstanceUID), mode == BadPeerMode::DataSetOnOtherContext ? 16 : 128,
                      mode == BadPeerMode::DataSetOnOtherContext ? 16 : 128, 16, 3);
            if (isDeflatedMode(mode)) {
                // Noisy pixels: most of the compressed stream is then the pixel data.
                std::vector<Uint16> noise(128 * 128);
                // A fixed start value makes the noise the same on each run. The upper half of the
                // state is used because the low bits of such a generator repeat quickly; the first
                // pixel comes out as 988.
                Uint32 state = 12345;
                for (Uint16 &v : noise) {
                    state = state * 1103515245u + 12345u;
                    v = Uint16((state >> 16) & 0x0FFF);
                }
                image.putAndInsertUint16Array(DCM_PixelData, noise.data(), (unsigned long)noise.size());
            }
            // The stream writes straight into this array, so it must hold the whole encoded image:
            // 128 * 128 * 2 = 32768 pixel bytes plus the header fit in 65536. Shrinking it
            // afterwards leaves just the encoded part.
            garbage.resize(64 * 1024);
            DcmOutputBufferStream imageOut(garbage.data(), offile_off_t(garbage.size()));
            image.transferInit();
            image.write(imageOut, EXS_LittleEndianExplicit, EET_ExplicitLength, nullptr);
            image.transferEnd();
            void *imageBytes = nullptr;
            offile_off_t imageLength = 0;
            imageOut.flushBuffer(imageBytes, imageLength);
            garbage.resize(int(imageLength));
            if (mode == BadPeerMode::DataSetOnOtherContext) {
                dataContext = 3;
            } else {
                // Raw deflate as DICOM sends it, then a stretch of the second half spoilt.
                z_stream zs{};
                deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
                // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH
                // can complete the stream.
                QByteArray packed(int(deflateBound(&zs, uLong(garbage.size()))), '\0');
                zs.next_in = reinterpret_cast<Bytef *>(garbage.data());
                zs.avail_in = uInt(garbage.size());
                zs.next_out = reinterpret_cast<Bytef *>(packed.data());
                zs.avail_out = uInt(packed.size());
                deflate(&zs, Z_FINISH);
                packed.resize(int(zs.total_out));
                deflateEnd(&zs);
                // The first half stays intact, so a receiver can inflate the header and some
                // pixels before it meets the overwritten stretch of 2048 or 32 bytes.
                const int spoilt = mode == BadPeerMode::DamagedDeflatedDataSet ? 2048 : 32;
                for (int i = packed.size() / 2; i < packed.size() / 2 + spoilt && i < packed.size(); ++i)
                    packed[i] = mode == BadPeerMode::DamagedDeflatedDataSet ? char(0x55) : char(0xFF);
                garbage = packed;
            }
        } else {
            for (int i = 0; i < 5000; ++i)
                garbage.append(char((i * 37 + 11) & 0xFF));
            garbage.append("This is not a DICOM data set at all.\n");
        }
        // DICOM wants fragments of even length. The junk above is 5000 + 37 = 5037 bytes, so it
        // grows to 5038.
        if (garbage.size() % 2)
            garbage.append('\n');

        // Both fragments are marked as the last of their kind, so the receiver sees a complete
        // command and a complete data set, whatever the content.
        DUL_PDV pdvs[2];
        pdvs[0] = {(unsigned long)commandLength, 1, DUL_COMMANDPDV, OFTrue, commandBytes};
        pdvs[1] = {(unsigned long)garbage.size(), dataContext, DUL_DATASETPDV, OFTrue, garbage.data()};
        bool sent = true;
        for (DUL_PDV &pdv : pdvs) {
            DUL_PDVLIST list;
            std::memset(&list, 0, sizeof list);
            list.count = 1;
            list.pdv = &pdv;
            // Once a write fails, the short circuit skips the next one, so no data set follows a
            // command that did not go out.
            sent = sent && DUL_WritePDVs(&assoc->DULassociation, &list).good();
        }
        if (sent) {
            T_DIMSE_Message rsp;
            std::memset(&rsp, 0, sizeof rsp);
            T_ASC_PresentationContextID presID = 0;
            DcmDataset *detail = nullptr;
            // Waits up to 20 seconds. Silence, an abort or some other message leaves answered and
            // status untouched.
            if (DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, 20, &presID, &rsp, &detail).good()
                && rsp.CommandField == DIMSE_C_STORE_RSP) {
                result.answered = true;
                result.status = rsp.msg.CStoreRSP.DimseStatus;
            }
            delete detail;
        }
        ASC_releaseAssociation(assoc);
    } else {
        DcmDataset dataset;
        fillImage(&dataset, QStringLiteral("1.2.826.0.1.3680043.2.1143.99"), 1024, 1024, 16, 3);
        CutContext ctx;
        ctx.assoc = assoc;
        ctx.mode = mode;
        // The return value is ignored since the callback breaks this very transfer. The
        // association is then dropped without a release, which would need a working connection.
        DIMSE_sendMessageUsingMemoryData(assoc, 1, &msg, nullptr, &dataset, cutAfterSomeData, &ctx);
        ASC_dropAssociation(assoc);
    }
    ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
    return result;
}

// Sends a file with the negotiated class and the class named in the command chosen separately, so
// the two can disagree. Returns the peer's status, 0xFFFE when it accepted no context, or 0xFFFF
// when loading, connecting or the exchange failed.
unsigned storeOnContext(int port, const QString &calledAet, const char *contextClass, const char *affectedClass,
                        const QString &file, const QString &affectedInstance)
{
    DcmFileFormat image;
    if (image.loadFile(QFile::encodeName(file).constData()).bad())
        return 0xFFFF;
    OFString ownInstance;
    image.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, ownInstance);
    // An empty affectedInstance means the file's own UID; another value makes the command
    // contradict the data set.
    const QByteArray instance = affectedInstance.isEmpty() ? QByteArray(ownInstance.c_str()) : affectedInstance.toLatin1();

    T_ASC_Network *net = nullptr;
    T_ASC_Parameters *params = requestParameters(net, "CONTEXTPEER", calledAet, port);
    if (!params)
        return 0xFFFF;
    const char *ts[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, contextClass, ts, 1);
    T_ASC_Association *assoc = nullptr;
    unsigned status = 0xFFFF;
    if (!requestAssociation(net, params, assoc)) {
        ASC_dropNetwork(&net);
        return status;
    }
    if (ASC_countAcceptedPresentationContexts(params) == 0) {
        status = 0xFFFE;
    } else {
        T_DIMSE_C_StoreRQ req;
        std::memset(&req, 0, sizeof req);
        req.MessageID = assoc->nextMsgID++;
        OFStandard::strlcpy(req.AffectedSOPClassUID, affectedClass, sizeof req.AffectedSOPClassUID);
        OFStandard::strlcpy(req.AffectedSOPInstanceUID, instance.constData(), sizeof req.AffectedSOPInstanceUID);
        req.DataSetType = DIMSE_DATASET_PRESENT;
        req.Priority = DIMSE_PRIORITY_MEDIUM;
        T_DIMSE_C_StoreRSP rsp;
        std::memset(&rsp, 0, sizeof rsp);
        DcmDataset *detail = nullptr;
        if (DIMSE_storeUser(assoc, 1, &req, nullptr, image.getDataset(), nullptr, nullptr, DIMSE_NONBLOCKING, 20,
                            &rsp, &detail).good())
            status = rsp.DimseStatus;
        delete detail;
    }
    ASC_releaseAssociation(assoc);
    ASC_destroyAssociation(&assoc);
    ASC_dropNetwork(&net);
    return status;
}

bool associateWithManyContexts(int port, const QString &calledAet, int contexts, int syntaxesEach)
{
    T_ASC_Network *net = nullptr;
    T_ASC_Parameters *params = requestParameters(net, "MANYCONTEXTS", calledAet, port);
    if (!params)
        return false;
    const char *known[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax,
                           UID_BigEndianExplicitTransferSyntax, UID_JPEGProcess14SV1TransferSyntax,
                           UID_RLELosslessTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax};
    std::vector<const char *> syntaxes;
    // The six syntaxes are reused in turn: with syntaxesEach at 8, the last two entries repeat the
    // first two.
    for (int i = 0; i < syntaxesEach; ++i)
        syntaxes.push_back(known[i % int(std::size(known))]);
    // Context IDs are odd numbers in one byte, so c = 127 gives the highest, 255, and 128 contexts
    // is the ceiling. The table of storage classes may end the loop sooner.
    for (int c = 0; c < contexts && c < 128 && c < numberOfDcmAllStorageSOPClassUIDs; ++c)
        ASC_addPresentationContext(params, T_ASC_PresentationContextID(2 * c + 1), dcmAllStorageSOPClassUIDs[c],
                                   syntaxes.data(), int(syntaxes.size()));
    T_ASC_Association *assoc = nullptr;
    bool accepted = false;
    if (requestAssociation(net, params, assoc)) {
        accepted = ASC_countAcceptedPresentationContexts(params) > 0;
        ASC_releaseAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
    ASC_dropNetwork(&net);
    return accepted;
}

// Leaves a peer waiting in the middle of a PDU: of the 400 bytes announced after the 6-byte
// header, 6 are sent and 394 never come. The caller owns the open descriptor.
int openHalfRequest(int port)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    // A-ASSOCIATE-RQ, 400 bytes promised; the protocol version and a few bytes of the titles follow.
    const unsigned char start[] = {0x01, 0x00, 0x00, 0x00, 0x01, 0x90, 0x00, 0x01, 0x00, 0x00, 'X', 'R'};
    // MSG_NOSIGNAL turns a connection already closed by the peer into an error return, where
    // SIGPIPE would end the test process.
    if (::send(fd, start, sizeof start, MSG_NOSIGNAL) != ssize_t(sizeof start)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns true once the peer has closed or reset the connection, and false at the timeout. The
// descriptor stays open and remains the caller's.
bool waitForPeerClose(int fd, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    while (timer.elapsed() < timeoutMs) {
        pollfd pfd = {fd, POLLIN, 0};
        // Short waits of 50 ms let the loop check the time, so the limit is overrun by little.
        if (::poll(&pfd, 1, 50) > 0) {
            // Data that arrives is read and thrown away, because the end of the stream shows up
            // only after the bytes before it.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return true;
        }
    }
    return false;
}

// Includes hidden and special entries, so leftovers such as dot files show up too. Sorting by name
// makes two listings comparable.
QStringList folderEntries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                               QDir::Name);
    return names;
}

// Opens an association and keeps it idle for the object's lifetime, occupying a place at the peer.
HeldAssociation::HeldAssociation(int port, const QString &calledAet)
{
    T_ASC_Parameters *params = requestParameters(m_net, "HOLDER", calledAet, port);
    if (!params)
        return;
    const char *ts[] = {UID_LittleEndianExplicitTransferSyntax};
    ASC_addPresentationContext(params, 1, UID_VerificationSOPClass, ts, 1);
    // The result needs no check here: on failure m_assoc is null, which is what the destructor
    // tests.
    requestAssociation(m_net, params, m_assoc);
}

HeldAssociation::~HeldAssociation()
{
    if (m_assoc) {
        ASC_releaseAssociation(m_assoc);
        ASC_destroyAssociation(&m_assoc);
    }
    // Tested apart from the association, since a refused request leaves a network without one. It
    // goes last because the association runs on it.
    if (m_net)
        ASC_dropNetwork(&m_net);
}

#include "platform/libstoreserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

namespace {

// Transfer syntaxes of images, in the order of preference when a peer offers several.
const char *kImageTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
    UID_DeflatedExplicitVRLittleEndianTransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax,
    UID_JPEGProcess14TransferSyntax,
    UID_JPEGLSLosslessTransferSyntax,
    UID_RLELosslessTransferSyntax,
    UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess2_4TransferSyntax,
    UID_JPEGLSLossyTransferSyntax,
};
const char *kVerificationTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
};

constexpr long kMaxReceivePdu = 131072;
constexpr int kIdleSeconds = 300;          // an association silent for longer is aborted
constexpr int kUidNameAttempts = 8;

QString trimmedUid(const char *text)
{
    QString s = QString::fromLatin1(text ? text : "");
    while (!s.isEmpty() && (s.back() == QChar(' ') || s.back() == QChar('\0')))
        s.chop(1);
    return s.trimmed();
}

QString newUid()
{
    char buf[100];
    dcmGenerateUniqueIdentifier(buf, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(buf);
}

// Renames without replacing: false with EEXIST in errno when the target exists.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link refuses an existing name as well.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

bool IsValidUidFileName(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64)
        return false;
    if (uid.front() == QChar('.') || uid.back() == QChar('.'))
        return false;
    QChar previous;
    for (QChar c : uid) {
        if (c == QChar('.')) {
            if (previous == QChar('.'))
                return false;
        } else if (c < QChar('0') || c > QChar('9')) {
            return false;
        }
        previous = c;
    }
    return true;
}

struct LibStoreServer::Impl
{
    struct Listener
    {
        int port = 0;
        T_ASC_Network *net = nullptr;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    };
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };

    LibStoreServer *q = nullptr;
    mutable std::mutex mutex;           // guards the fields below
    std::condition_variable wake;       // wakes acceptors on stop
    QString folder;
    QString aet;
    bool prepared = false;
    int timeout = 30;
    int acseTimeout = 5;
    int maxAssociations = 16;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<Worker> workers;
    std::atomic<int> active{0};
    std::atomic<bool> shutdown{false};

    void acceptLoop(Listener *listener);
    void handOver(T_ASC_Association *assoc, std::shared_ptr<std::atomic<bool>> stop);
    void serveAssociation(T_ASC_Association *assoc, const std::shared_ptr<std::atomic<bool>> &stop);
    bool negotiate(T_ASC_Association *assoc);
    bool handleStore(T_ASC_Association *assoc, T_ASC_PresentationContextID presID, T_DIMSE_C_StoreRQ &req);
    void reject(T_ASC_Association *assoc, T_ASC_RejectParametersResult result,
                T_ASC_RejectParametersSource source, T_ASC_RejectParametersReason reason);
    void reapWorkers();
    void fail(int number, const QString &description)
    {
        emit q->ReceiveFailed(number, description);
    }
};

void LibStoreServer::Impl::acceptLoop(Listener *listener)
{
    while (!listener->stop->load()) {
        if (!ASC_associationWaiting(listener->net, 0)) {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(20), [&] { return listener->stop->load(); });
            continue;
        }
        T_ASC_Association *assoc = nullptr;
        // The request itself is read with the network's association timeout.
        OFCondition cond = ASC_receiveAssociation(listener->net, &assoc, kMaxReceivePdu, nullptr, nullptr,
                                                  OFFalse, DUL_NOBLOCK, 1);
        if (cond.bad()) {
            if (assoc) {
                ASC_dropAssociation(assoc);
                ASC_destroyAssociation(&assoc);
            }
            if (cond != DUL_NOASSOCIATIONREQUEST)
                fail(ErrTransferBroken, QStringLiteral("Association request on port %1 failed: %2")
                                            .arg(listener->port).arg(QString::fromLocal8Bit(cond.text())));
            continue;
        }
        handOver(assoc, listener->stop);
    }
}

void LibStoreServer::Impl::reapWorkers()
{
    // Called with mutex held.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

void LibStoreServer::Impl::reject(T_ASC_Association *assoc, T_ASC_RejectParametersResult result,
                                  T_ASC_RejectParametersSource source, T_ASC_RejectParametersReason reason)
{
    T_ASC_RejectParameters rej = {result, source, reason};
    ASC_rejectAssociation(assoc, &rej);
}

void LibStoreServer::Impl::handOver(T_ASC_Association *assoc, std::shared_ptr<std::atomic<bool>> stop)
{
    int limit = 0;
    {
        std::lock_guard lock(mutex);
        reapWorkers();
        if (active.load() < maxAssociations) {
            ++active;
            Worker worker;
            auto done = worker.done;
            worker.thread = std::thread([this, assoc, stop, done]() {
                serveAssociation(assoc, stop);
                --active;
                done->store(true);
            });
            workers.push_back(std::move(worker));
            return;
        }
        limit = maxAssociations;
    }
    reject(assoc, ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
           ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
    ASC_dropAssociation(assoc);
    ASC_destroyAssociation(&assoc);
    fail(ErrRefused, QStringLiteral("Association refused: more than %1 at once").arg(limit));
}

bool LibStoreServer::Impl::negotiate(T_ASC_Association *assoc)
{
    char context[256] = {0};
    ASC_getApplicationContextName(assoc->params, context, sizeof context);
    if (std::strcmp(context, UID_StandardApplicationContext) != 0) {
        reject(assoc, ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
               ASC_REASON_SU_APPCONTEXTNAMENOTSUPPORTED);
        fail(ErrRefused, QStringLiteral("Association refused: application context %1 not supported")
                                    .arg(QString::fromLatin1(context)));
        return false;
    }

    QString ownAet;
    {
        std::lock_guard lock(mutex);
        ownAet = aet.trimmed();
    }
    const QString called = QString::fromLatin1(assoc->params->DULparams.calledAPTitle).trimmed();
    if (!ownAet.isEmpty() && called != ownAet) {
        reject(assoc, ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER,
               ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
        fail(ErrRefused, QStringLiteral("Association refused: called AE title \"%1\" is not \"%2\"")
                                    .arg(called, ownAet));
        return false;
    }

    const char *verification[] = {UID_VerificationSOPClass};
    ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, verification, 1, kVerificationTransferSyntaxes,
                                                    int(std::size(kVerificationTransferSyntaxes)));
    ASC_acceptContextsWithPreferredTransferSyntaxes(assoc->params, dcmAllStorageSOPClassUIDs,
                                                    numberOfDcmAllStorageSOPClassUIDs, kImageTransferSyntaxes,
                                                    int(std::size(kImageTransferSyntaxes)));
    if (ASC_countAcceptedPresentationContexts(assoc->params) == 0) {
        reject(assoc, ASC_RESULT_REJECTEDPERMANENT, ASC_SOURCE_SERVICEUSER, ASC_REASON_SU_NOREASON);
        fail(ErrRefused, QStringLiteral("Association refused: no acceptable presentation context"));
        return false;
    }
    return ASC_acknowledgeAssociation(assoc).good();
}

void LibStoreServer::Impl::serveAssociation(T_ASC_Association *assoc, const std::shared_ptr<std::atomic<bool>> &stop)
{
    if (negotiate(assoc)) {
        int idle = 0;
        int dimseTimeout;
        {
            std::lock_guard lock(mutex);
            dimseTimeout = timeout;
        }
        for (;;) {
            if (stop->load() || shutdown.load()) {
                ASC_abortAssociation(assoc);
                break;
            }
            if (!ASC_dataWaiting(assoc, 1)) {
                if (++idle > kIdleSeconds) {
                    ASC_abortAssociation(assoc);
                    break;
                }
                continue;
            }
            idle = 0;
            T_ASC_PresentationContextID presID = 0;
            T_DIMSE_Message msg;
            std::memset(&msg, 0, sizeof msg);
            DcmDataset *statusDetail = nullptr;
            OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_NONBLOCKING, dimseTimeout, &presID, &msg,
                                                    &statusDetail);
            delete statusDetail;
            if (cond == DUL_PEERREQUESTEDRELEASE) {
                ASC_acknowledgeRelease(assoc);
                break;
            }
            if (cond == DUL_PEERABORTEDASSOCIATION)
                break;
            if (cond.bad()) {
                ASC_abortAssociation(assoc);
                break;
            }
            bool keep = true;
            switch (msg.CommandField) {
            case DIMSE_C_ECHO_RQ:
                keep = DIMSE_sendEchoResponse(assoc, presID, &msg.msg.CEchoRQ, STATUS_Success, nullptr).good();
                break;
            case DIMSE_C_STORE_RQ:
                keep = handleStore(assoc, presID, msg.msg.CStoreRQ);
                break;
            default:
                fail(ErrTransferBroken, QStringLiteral("Unexpected DIMSE command 0x%1; association aborted")
                                            .arg(unsigned(msg.CommandField), 4, 16, QChar('0')));
                keep = false;
                break;
            }
            if (!keep) {
                ASC_abortAssociation(assoc);
                break;
            }
        }
    }
    ASC_dropSCPAssociation(assoc);
    ASC_destroyAssociation(&assoc);
}

// Receives the data set of one C-STORE into the receive folder and answers the peer.
// False when the association can no longer be used.
bool LibStoreServer::Impl::handleStore(T_ASC_Association *assoc, T_ASC_PresentationContextID presID,
                                       T_DIMSE_C_StoreRQ &req)
{
    QString target;
    int dimseTimeout;
    {
        std::lock_guard lock(mutex);
        target = folder;
        dimseTimeout = timeout;
    }
    const QString dirPath = QDir::cleanPath(QDir(target).absolutePath());

    T_DIMSE_C_StoreRSP rsp;
    std::memset(&rsp, 0, sizeof rsp);
    rsp.MessageIDBeingRespondedTo = req.MessageID;
    OFStandard::strlcpy(rsp.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof rsp.AffectedSOPClassUID);
    OFStandard::strlcpy(rsp.AffectedSOPInstanceUID, req.AffectedSOPInstanceUID, sizeof rsp.AffectedSOPInstanceUID);
    rsp.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    rsp.DataSetType = DIMSE_DATASET_NULL;
    auto answer = [&](DIC_US status) {
        rsp.DimseStatus = status;
        return DIMSE_sendStoreResponse(assoc, presID, &req, &rsp, nullptr).good();
    };

    const QString tmpPath = dirPath + QStringLiteral("/.recv-")
                            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    auto discard = [&] { ::unlink(tmpName.constData()); };

    // Where the file cannot even be created, the data set is still read so that the association
    // stays in step, and the peer learns that the image was not stored.
    DcmOutputFileStream *stream = nullptr;
    OFCondition cond = EC_IllegalCall;
    if (QDir().mkpath(dirPath))
        cond = DIMSE_createFilestream(OFFilename(tmpName.constData()), &req, assoc, presID, OFTrue, &stream);
    if (cond.bad()) {
        delete stream;
        discard();
        DIC_UL bytes = 0, pdvs = 0;
        OFCondition drained = DIMSE_ignoreDataSet(assoc, DIMSE_NONBLOCKING, dimseTimeout, &bytes, &pdvs);
        fail(ErrWriteFailed, QStringLiteral("Cannot create a file in %1: %2").arg(dirPath, QString::fromLocal8Bit(cond.text())));
        return drained.good() && answer(STATUS_STORE_Refused_OutOfResources);
    }

    T_ASC_PresentationContextID dataPresID = 0;
    cond = DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, dimseTimeout, &dataPresID, stream, nullptr, nullptr);
    const offile_off_t written = stream->tell();
    const bool streamGood = stream->good();
    delete stream; // closes the file
    if (cond.bad()) {
        discard();
        if (cond == DIMSE_OUTOFRESOURCES) {
            // The file could not take the data; the rest of the data set was read and dropped.
            fail(ErrWriteFailed, QStringLiteral("Cannot write a received image into %1: %2")
                                     .arg(dirPath, QString::fromLocal8Bit(cond.text())));
            return answer(STATUS_STORE_Refused_OutOfResources);
        }
        fail(ErrTransferBroken, QStringLiteral("Image transfer from %1 broke off: %2")
                                    .arg(QString::fromLatin1(assoc->params->DULparams.callingAPTitle).trimmed(),
                                         QString::fromLocal8Bit(cond.text())));
        return false;
    }
    // A write that failed on closing (a full disk) shows as a short file.
    if (!streamGood || QFileInfo(tmpPath).size() != qint64(written)) {
        discard();
        fail(ErrWriteFailed, QStringLiteral("Cannot write a received image into %1").arg(dirPath));
        return answer(STATUS_STORE_Refused_OutOfResources);
    }

    // The whole file must read as DICOM; its SOP Instance UID names it.
    QString uid;
    {
        DcmFileFormat file;
        // Values above the read limit (the pixel data) are passed over, not loaded.
        OFCondition parsed = file.loadFile(OFFilename(tmpName.constData()), EXS_Unknown, EGL_noChange,
                                           DCM_MaxReadLength, ERM_autoDetect);
        const char *value = nullptr;
        if (parsed.bad() || file.getDataset()->card() == 0) {
            discard();
            fail(ErrNotDicom, QStringLiteral("Received data set is not readable DICOM: %1")
                                  .arg(QString::fromLocal8Bit(parsed.bad() ? parsed.text() : "empty data set")));
            return answer(STATUS_STORE_Error_CannotUnderstand);
        }
        if (file.getDataset()->findAndGetString(DCM_SOPInstanceUID, value).good())
            uid = trimmedUid(value);
    }

    QString name = IsValidUidFileName(uid) ? uid : newUid();
    for (int attempt = 0; attempt < kUidNameAttempts; ++attempt) {
        const QString finalPath = QDir::cleanPath(dirPath + QChar('/') + name + QStringLiteral(".dcm"));
        if (QFileInfo(finalPath).absolutePath() != dirPath || !IsValidUidFileName(name)) {
            name = newUid();
            continue;
        }
        if (renameNoReplace(tmpName, QFile::encodeName(finalPath))) {
            emit q->ImageReceived(0, finalPath, uid);
            return answer(STATUS_Success);
        }
        if (errno != EEXIST)
            break;
        name = newUid(); // a file of that name exists: keep it, take a new name
    }
    const int err = errno;
    discard();
    fail(ErrWriteFailed, QStringLiteral("Cannot move a received image into place in %1: %2")
                             .arg(dirPath, QString::fromLocal8Bit(std::strerror(err))));
    return answer(STATUS_STORE_Refused_OutOfResources);
}

LibStoreServer::LibStoreServer(QObject *parent) : QObject(parent), d(std::make_shared<Impl>())
{
    d->q = this;
}

LibStoreServer::~LibStoreServer()
{
    std::vector<std::unique_ptr<Impl::Listener>> listeners;
    {
        std::lock_guard lock(d->mutex);
        listeners.swap(d->listeners);
        for (auto &l : listeners)
            l->stop->store(true);
        d->shutdown.store(true);
    }
    d->wake.notify_all();
    for (auto &l : listeners) {
        l->thread.join();
        ASC_dropNetwork(&l->net);
    }
    std::vector<Impl::Worker> workers;
    {
        std::lock_guard lock(d->mutex);
        workers.swap(d->workers);
    }
    for (auto &w : workers)
        w.thread.join();
}

void LibStoreServer::setReceiveFolder(const QString &folder)
{
    std::lock_guard lock(d->mutex);
    d->folder = folder;
}

QString LibStoreServer::receiveFolder() const
{
    std::lock_guard lock(d->mutex);
    return d->folder;
}

void LibStoreServer::setLocalAET(const QString &aet)
{
    std::lock_guard lock(d->mutex);
    d->aet = aet;
}

QString LibStoreServer::localAET() const
{
    std::lock_guard lock(d->mutex);
    return d->aet;
}

void LibStoreServer::setPrepareServer(bool on)
{
    std::lock_guard lock(d->mutex);
    d->prepared = on;
}

bool LibStoreServer::PrepareServer() const
{
    std::lock_guard lock(d->mutex);
    return d->prepared;
}

void LibStoreServer::setNetworkTimeout(int seconds)
{
    std::lock_guard lock(d->mutex);
    d->timeout = qMax(1, seconds);
}

void LibStoreServer::setAssociationTimeout(int seconds)
{
    std::lock_guard lock(d->mutex);
    d->acseTimeout = qMax(1, seconds);
}

void LibStoreServer::setMaxAssociations(int count)
{
    std::lock_guard lock(d->mutex);
    d->maxAssociations = qMax(1, count);
}

bool LibStoreServer::setError(int number, const QString &description)
{
    m_errorNumber = number;
    m_errorDescription = description;
    return number == 0;
}

bool LibStoreServer::StartListening(int port)
{
    int acseTimeout;
    {
        std::lock_guard lock(d->mutex);
        if (!d->prepared)
            return setError(ErrNotPrepared, QStringLiteral("The storage server is not prepared for listening"));
        if (port < 1 || port > 65535)
            return setError(ErrBadPort, QStringLiteral("Port %1 is outside 1 to 65535").arg(port));
        for (auto &l : d->listeners)
            if (l->port == port)
                return setError(ErrAlreadyListening, QStringLiteral("Already listening on port %1").arg(port));
        if (d->folder.isEmpty())
            return setError(ErrNoReceiveFolder, QStringLiteral("No folder for received images is set"));
        acseTimeout = d->acseTimeout;
    }
    // A peer that goes away while we write to it must not end the program.
    struct sigaction current;
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGPIPE, SIG_IGN);

    auto listener = std::make_unique<Impl::Listener>();
    listener->port = port;
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, port, acseTimeout, &listener->net);
    if (cond.bad()) {
        if (listener->net)
            ASC_dropNetwork(&listener->net);
        return setError(ErrListenFailed, QStringLiteral("Cannot listen on port %1: %2")
                                             .arg(port).arg(QString::fromLocal8Bit(cond.text())));
    }
    Impl::Listener *raw = listener.get();
    Impl *impl = d.get();
    listener->thread = std::thread([impl, raw] { impl->acceptLoop(raw); });
    {
        std::lock_guard lock(d->mutex);
        d->listeners.push_back(std::move(listener));
    }
    return setError(0, QString());
}

bool LibStoreServer::StopListening(int port)
{
    std::unique_ptr<Impl::Listener> listener;
    {
        std::lock_guard lock(d->mutex);
        for (auto it = d->listeners.begin(); it != d->listeners.end(); ++it) {
            if ((*it)->port == port) {
                listener = std::move(*it);
                d->listeners.erase(it);
                break;
            }
        }
        if (!listener)
            return setError(ErrNotListening, QStringLiteral("Not listening on port %1").arg(port));
        listener->stop->store(true);
    }
    d->wake.notify_all();
    listener->thread.join();
    ASC_dropNetwork(&listener->net);
    return setError(0, QString());
}

bool LibStoreServer::isListening() const
{
    std::lock_guard lock(d->mutex);
    return !d->listeners.empty();
}

bool LibStoreServer::isListeningOn(int port) const
{
    std::lock_guard lock(d->mutex);
    for (auto &l : d->listeners)
        if (l->port == port)
            return true;
    return false;
}

int LibStoreServer::ErrorNumber() const
{
    return m_errorNumber;
}

QString LibStoreServer::ErrorDescription() const
{
    return m_errorDescription;
}

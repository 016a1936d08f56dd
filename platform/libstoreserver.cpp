#include "platform/libstoreserver.h"
#include "platform/filemove.h"
#include "platform/libuidgenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/dulstruc.h"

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
    UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,
};
const char *kVerificationTransferSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax,
    UID_LittleEndianImplicitTransferSyntax,
    UID_BigEndianExplicitTransferSyntax,
};

constexpr long kMaxReceivePdu = 131072;
constexpr int kUidNameAttempts = 8;
// Connections beyond the association limit that are still read, to be rejected as transient;
// further ones are closed at once.
constexpr int kMaxRejecting = 4;
// An association request is waited for until it lies whole in the socket's buffer, so that the
// toolkit reads it without waiting while it holds the hand-over lock. Real requests are a few
// kilobytes (128 contexts of a few transfer syntaxes each stay below 64 KiB); a larger one is
// refused.
constexpr qint64 kMaxRequestPdu = 256 * 1024;
constexpr qint64 kOrdinaryRequest = 48 * 1024;
constexpr int kRequestBuffer = 1024 * 1024; // asked for; the system may give less

// The toolkit takes an accepted socket only through one global; the hand-over is serialised.
std::mutex g_socketHandOver;

int listenSocketOf(T_ASC_Network *net)
{
    auto *key = static_cast<PRIVATE_NETWORKKEY *>(net->network);
    return key ? int(key->networkSpecific.TCP.listenSocket) : -1;
}

bool ownsSocket(T_ASC_Association *assoc)
{
    if (!assoc || !assoc->DULassociation)
        return false;
    return static_cast<PRIVATE_ASSOCIATIONKEY *>(assoc->DULassociation)->connection != nullptr;
}

QString trimmedUid(const char *text)
{
    QString s = QString::fromLatin1(text ? text : "");
    while (!s.isEmpty() && (s.back() == QChar(' ') || s.back() == QChar('\0')))
        s.chop(1);
    return s.trimmed();
}

QString newUid()
{
    return LibUidGenerator().NewUID();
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

// Follows the structure of an explicit VR little endian data set as its bytes go by, holding
// nothing but the open sequences and items: a deflated stream that was damaged often still
// inflates without an error, to bytes that do not end where the data set's own lengths say.
// Where the encoding is one it does not follow (a value of undefined length other than a
// sequence), it gives no verdict.
class StructureWalk
{
public:
    void feed(const Bytef *data, size_t size)
    {
        while (size > 0 && !m_broken && !m_unknown) {
            if (m_skip > 0) {
                const qint64 take = qMin<qint64>(m_skip, qint64(size));
                m_skip -= take;
                m_pos += take;
                data += take;
                size -= size_t(take);
                if (m_skip == 0)
                    closeEnded();
                continue;
            }
            m_head[m_have++] = *data++;
            --size;
            ++m_pos;
            if (m_have < 8 || (m_longVr && m_have < 12))
                continue;
            const quint16 group = quint16(m_head[0] | (m_head[1] << 8));
            const quint16 element = quint16(m_head[2] | (m_head[3] << 8));
            if (group == 0xFFFE) {
                item(element, le32(m_head + 4));
                m_have = 0;
                continue;
            }
            const char vr[3] = {char(m_head[4]), char(m_head[5]), 0};
            if (m_have == 8 && isLongVr(vr)) {
                m_longVr = true;
                continue;
            }
            const quint32 length = m_longVr ? le32(m_head + 8) : quint32(m_head[6] | (m_head[7] << 8));
            m_longVr = false;
            m_have = 0;
            value(vr, length);
        }
    }
    // True unless the bytes so far cannot be a whole data set: false when broken or incomplete.
    bool whole() const
    {
        return m_unknown || (!m_broken && m_have == 0 && m_skip == 0 && m_open.empty());
    }

private:
    struct Open
    {
        bool sequence;
        bool undefined;
        qint64 end; // where a defined length ends
    };
    static quint32 le32(const Bytef *p) { return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24); }
    static bool isLongVr(const char *vr)
    {
        static const char *longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char *v : longVrs)
            if (std::strcmp(v, vr) == 0)
                return true;
        return false;
    }
    bool inside(qint64 end) const { return m_open.empty() || m_open.back().undefined || end <= m_open.back().end; }
    void value(const char *vr, quint32 length)
    {
        if (!m_open.empty() && m_open.back().sequence) {
            m_broken = true; // a sequence holds items only
            return;
        }
        if (std::strcmp(vr, "SQ") == 0) {
            open(true, length);
            return;
        }
        if (length == 0xFFFFFFFFu) {
            m_unknown = true;
            return;
        }
        if (!inside(m_pos + qint64(length))) {
            m_broken = true;
            return;
        }
        m_skip = qint64(length);
        if (m_skip == 0)
            closeEnded();
    }
    void item(quint16 element, quint32 length)
    {
        if (element == 0xE000) {
            if (m_open.empty() || !m_open.back().sequence) {
                m_broken = true;
                return;
            }
            open(false, length);
        } else if (element == 0xE00D || element == 0xE0DD) {
            const bool sequence = element == 0xE0DD;
            if (length != 0 || m_open.empty() || m_open.back().sequence != sequence || !m_open.back().undefined) {
                m_broken = true;
                return;
            }
            m_open.pop_back();
            closeEnded();
        } else {
            m_broken = true;
        }
    }
    void open(bool sequence, quint32 length)
    {
        if (length == 0xFFFFFFFFu) {
            m_open.push_back({sequence, true, 0});
            return;
        }
        if (!inside(m_pos + qint64(length))) {
            m_broken = true;
            return;
        }
        m_open.push_back({sequence, false, m_pos + qint64(length)});
        closeEnded();
    }
    // Closes the sequences and items of defined length that end here.
    void closeEnded()
    {
        while (!m_open.empty() && !m_open.back().undefined) {
            if (m_pos > m_open.back().end) {
                m_broken = true;
                return;
            }
            if (m_pos < m_open.back().end)
                return;
            m_open.pop_back();
        }
    }

    std::vector<Open> m_open;
    qint64 m_pos = 0, m_skip = 0;
    Bytef m_head[12];
    int m_have = 0;
    bool m_longVr = false, m_broken = false, m_unknown = false;
};

// Passes a received data set on to its file and counts it: the bytes as received and, for a
// deflated transfer, the bytes they inflate to. Once either passes the limit, or the file cannot
// take more, the rest is read and dropped (the stream itself never fails: the toolkit would wait
// for more data after a failure on the last fragment).
class LimitedConsumer : public DcmConsumer
{
public:
    LimitedConsumer(DcmOutputStream &file, qint64 rawLimit, qint64 decodedLimit, bool deflated)
        : m_file(file), m_rawLimit(rawLimit), m_decodedLimit(decodedLimit), m_deflated(deflated)
    {
        if (m_deflated) {
            std::memset(&m_zs, 0, sizeof m_zs);
            m_inflating = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK; // raw deflate, as DICOM sends it
            if (!m_inflating)
                m_writeFailed = true;
        }
    }
    ~LimitedConsumer() override
    {
        if (m_inflating)
            inflateEnd(&m_zs);
    }
    LimitedConsumer(const LimitedConsumer &) = delete;
    LimitedConsumer &operator=(const LimitedConsumer &) = delete;

    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return dropping() || m_file.isFlushed(); }
    offile_off_t avail() const override { return dropping() ? offile_off_t(1) << 30 : m_file.avail(); }
    void flush() override
    {
        if (!dropping())
            m_file.flush();
    }

    offile_off_t write(const void *buf, offile_off_t buflen) override
    {
        if (dropping())
            return buflen;
        m_raw += qint64(buflen);
        if (m_raw > m_rawLimit) {
            m_tooLarge = true;
            return buflen;
        }
        if (m_deflated && !inflateCounted(buf, buflen))
            return buflen;
        // The file stream takes every byte or fails.
        offile_off_t done = 0;
        while (done < buflen && m_file.good()) {
            const offile_off_t n = m_file.write(static_cast<const char *>(buf) + done, buflen - done);
            if (n <= 0)
                break;
            done += n;
        }
        if (done < buflen || !m_file.good())
            m_writeFailed = true;
        return buflen;
    }

    bool tooLarge() const { return m_tooLarge; }
    bool writeFailed() const { return m_writeFailed; }
    qint64 decodedSize() const { return m_deflated ? m_decoded : m_raw; }
    // For a deflated transfer: the compressed stream came to its proper end, whole.
    bool deflateComplete() const { return !m_deflated || (m_streamEnd && !m_inflateFailed && m_walk.whole()); }

private:
    bool inflateCounted(const void *buf, offile_off_t buflen)
    {
        if (m_streamEnd || m_inflateFailed)
            return true; // padding after the end of the stream, or the rest of a broken one
        m_zs.next_in = static_cast<Bytef *>(const_cast<void *>(buf));
        m_zs.avail_in = uInt(buflen);
        while (m_zs.avail_in > 0 && !m_streamEnd) {
            m_zs.next_out = m_scratch;
            m_zs.avail_out = sizeof m_scratch;
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            const size_t produced = sizeof m_scratch - m_zs.avail_out;
            m_decoded += qint64(produced);
            m_walk.feed(m_scratch, produced);
            if (m_decoded > m_decodedLimit) {
                m_tooLarge = true;
                return false;
            }
            if (rc == Z_STREAM_END) {
                m_streamEnd = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                // Not a deflate stream, or one broken somewhere (the check of the file reads only
                // up to the pixel data, so it must be told).
                m_inflateFailed = true;
                break;
            }
        }
        return true;
    }

    bool dropping() const { return m_tooLarge || m_writeFailed; }

    DcmOutputStream &m_file;
    qint64 m_rawLimit, m_decodedLimit;
    bool m_deflated;
    bool m_inflating = false, m_streamEnd = false, m_inflateFailed = false, m_tooLarge = false, m_writeFailed = false;
    qint64 m_raw = 0, m_decoded = 0;
    z_stream m_zs;
    StructureWalk m_walk;
    Bytef m_scratch[64 * 1024];
};

// An output stream over the consumer above.
class LimitedStream : public DcmOutputStream
{
public:
    explicit LimitedStream(LimitedConsumer &consumer) : DcmOutputStream(&consumer) {}
};

bool isStorageClass(const char *uid)
{
    for (int i = 0; i < numberOfDcmAllStorageSOPClassUIDs; ++i)
        if (std::strcmp(dcmAllStorageSOPClassUIDs[i], uid) == 0)
            return true;
    return false;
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
        // Workers that are reading an association request through the network right now: it
        // is dropped only when none is.
        std::shared_ptr<std::atomic<int>> receiving = std::make_shared<std::atomic<int>>(0);
    };
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    };
    // A connection whose association request is still being read, with the time it must be in by.
    struct Pending
    {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
    };

    LibStoreServer *q = nullptr;
    mutable std::mutex mutex;           // guards the fields below
    std::condition_variable wake;       // wakes acceptors on stop
    QString folder;
    QString aet;
    bool prepared = false;
    int timeout = 30;
    int acseTimeout = 10;
    int idleTimeout = 60;
    int maxAssociations = 16;
    qint64 maxDataSetSize = qint64(1) << 30;
    std::vector<std::unique_ptr<Listener>> listeners;
    std::vector<Worker> workers;
    std::vector<Pending> pending;
    int rejecting = 0;
    std::atomic<int> active{0};
    std::atomic<bool> shutdown{false};

    void acceptLoop(Listener *listener);
    void handOver(int fd, Listener *listener);
    void serveConnection(int fd, T_ASC_Network *net, int port, bool refuse,
                         const std::shared_ptr<std::atomic<bool>> &stop,
                         const std::shared_ptr<std::atomic<int>> &receiving);
    void waitForRequestReaders(Listener &listener);
    bool waitForRequest(int fd, std::chrono::steady_clock::time_point deadline,
                        const std::shared_ptr<std::atomic<bool>> &stop, QString &reason);
    void expirePending();
    void serveAssociation(T_ASC_Association *assoc, int fd, const std::shared_ptr<std::atomic<bool>> &stop);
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

// Accepts connections and hands each to a worker at once: no peer is ever read on this thread.
void LibStoreServer::Impl::acceptLoop(Listener *listener)
{
    const int listenFd = listenSocketOf(listener->net);
    while (!listener->stop->load()) {
        expirePending();
        pollfd pfd = {listenFd, POLLIN, 0};
        if (::poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        handOver(fd, listener);
    }
}

// Ends the connections whose association request did not arrive in time: the read waiting for
// it returns at once.
void LibStoreServer::Impl::expirePending()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    for (Pending &p : pending) {
        if (p.fd >= 0 && now > p.deadline) {
            ::shutdown(p.fd, SHUT_RDWR);
            p.fd = -1;
        }
    }
}

// Waits until no worker reads an association request through the listener's network (its stop
// flag is set, so no new one starts); requests past their deadline are ended meanwhile.
void LibStoreServer::Impl::waitForRequestReaders(Listener &listener)
{
    while (listener.receiving->load() > 0) {
        expirePending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

void LibStoreServer::Impl::handOver(int fd, Listener *listener)
{
    int limit = 0;
    {
        std::lock_guard lock(mutex);
        reapWorkers();
        // Within the limit a connection becomes an association; a few beyond it are read only to
        // be told to come back later.
        const bool within = active.load() < maxAssociations;
        if (within || rejecting < kMaxRejecting) {
            if (within)
                ++active;
            else
                ++rejecting;
            Worker worker;
            auto done = worker.done;
            auto stop = listener->stop;
            auto receiving = listener->receiving;
            T_ASC_Network *net = listener->net;
            const int port = listener->port;
            worker.thread = std::thread([this, fd, net, port, within, stop, receiving, done]() {
                serveConnection(fd, net, port, !within, stop, receiving);
                {
                    std::lock_guard lock(mutex);
                    if (within)
                        --active;
                    else
                        --rejecting;
                }
                done->store(true);
            });
            workers.push_back(std::move(worker));
            return;
        }
        limit = maxAssociations;
    }
    ::close(fd);
    fail(ErrRefused, QStringLiteral("Connection closed: more than %1 associations at once").arg(limit));
}

// Waits until the association request lies whole in the socket's buffer. False when the peer
// closed, sent something else, sent too large a request or missed the deadline; reason says which.
bool LibStoreServer::Impl::waitForRequest(int fd, std::chrono::steady_clock::time_point deadline,
                                          const std::shared_ptr<std::atomic<bool>> &stop, QString &reason)
{
    qint64 needed = 0;
    for (;;) {
        if (stop->load() || shutdown.load())
            return false;
        if (std::chrono::steady_clock::now() > deadline) {
            reason = QStringLiteral("no complete request in time");
            return false;
        }
        pollfd pfd = {fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 50);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        unsigned char head[6];
        const ssize_t got = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0) {
            reason = QStringLiteral("closed before a request came");
            return false;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        if (needed == 0 && got == 6) {
            if (head[0] != 0x01) {
                reason = QStringLiteral("not an association request");
                return false;
            }
            const qint64 length = (qint64(head[2]) << 24) | (qint64(head[3]) << 16) | (qint64(head[4]) << 8) | head[5];
            if (length > kMaxRequestPdu) {
                reason = QStringLiteral("request of %1 bytes is too large").arg(length);
                return false;
            }
            needed = 6 + length;
            // The system's first buffer holds an ordinary request; only for a large one is it made
            // larger (which ends its growing with the traffic, so not for every association).
            if (needed > kOrdinaryRequest)
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRequestBuffer, sizeof kRequestBuffer);
        }
        int available = 0;
        if (::ioctl(fd, FIONREAD, &available) != 0)
            return false;
        if (needed > 0 && available >= needed)
            return true;
        // Part of it is there: wait for more rather than spinning on the same bytes.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void LibStoreServer::Impl::serveConnection(int fd, T_ASC_Network *net, int port, bool refuse,
                                           const std::shared_ptr<std::atomic<bool>> &stop,
                                           const std::shared_ptr<std::atomic<int>> &receiving)
{
    int requestSeconds;
    {
        std::lock_guard lock(mutex);
        requestSeconds = acseTimeout;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(requestSeconds);
    QString reason;
    if (!waitForRequest(fd, deadline, stop, reason)) {
        ::close(fd);
        if (!stop->load() && !shutdown.load())
            fail(ErrTransferBroken, QStringLiteral("Connection on port %1 closed: %2 (%3 s allowed)")
                                        .arg(port).arg(reason.isEmpty() ? QStringLiteral("read failed") : reason)
                                        .arg(requestSeconds));
        return;
    }

    // The toolkit gets a descriptor of its own, which it closes when it likes; this one stays
    // open until the association is over, so that shutting it down can never touch a later
    // connection that was given the toolkit's number.
    const int toolkitFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (toolkitFd < 0) {
        ::close(fd);
        fail(ErrTransferBroken, QStringLiteral("Association request on port %1 failed: %2")
                                    .arg(port).arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    struct CloseAtEnd
    {
        int fd;
        ~CloseAtEnd() { ::close(fd); }
    } closeAtEnd{fd};

    // The toolkit's read should not wait (the request lies whole in the buffer); should it wait
    // all the same, the deadline shuts the connection. The network is used only while its
    // listener runs: a stop set before this point ends the connection here.
    {
        std::lock_guard lock(mutex);
        if (stop->load() || shutdown.load()) {
            ::close(toolkitFd);
            return;
        }
        ++*receiving;
        pending.push_back({fd, deadline});
    }
    T_ASC_Association *assoc = nullptr;
    OFCondition cond;
    {
        std::lock_guard handOverLock(g_socketHandOver);
        dcmExternalSocketHandle.set(toolkitFd);
        cond = ASC_receiveAssociation(net, &assoc, kMaxReceivePdu, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1);
        dcmExternalSocketHandle.set(DCMNET_INVALID_SOCKET);
    }
    {
        std::lock_guard lock(mutex);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->fd == fd) {
                pending.erase(it);
                break;
            }
        }
        --*receiving;
    }
    if (!ownsSocket(assoc))
        ::close(toolkitFd);
    if (cond.bad()) {
        if (assoc) {
            ASC_dropAssociation(assoc);
            ASC_destroyAssociation(&assoc);
        }
        fail(ErrTransferBroken, QStringLiteral("Association request on port %1 failed: %2")
                                    .arg(port).arg(QString::fromLocal8Bit(cond.text())));
        return;
    }
    if (refuse) {
        int limit;
        {
            std::lock_guard lock(mutex);
            limit = maxAssociations;
        }
        reject(assoc, ASC_RESULT_REJECTEDTRANSIENT, ASC_SOURCE_SERVICEPROVIDER_PRESENTATION_RELATED,
               ASC_REASON_SP_PRES_LOCALLIMITEXCEEDED);
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
        fail(ErrRefused, QStringLiteral("Association refused: more than %1 at once").arg(limit));
        return;
    }
    serveAssociation(assoc, fd, stop);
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

void LibStoreServer::Impl::serveAssociation(T_ASC_Association *assoc, int fd, const std::shared_ptr<std::atomic<bool>> &stop)
{
    // The toolkit waits after an A-ABORT until the peer closes; a peer that reads nothing would
    // hold this worker that long. With the reading side shut the A-ABORT still goes out, and the
    // wait ends at once.
    auto abortNow = [&] {
        ::shutdown(fd, SHUT_RD);
        ASC_abortAssociation(assoc);
    };
    if (negotiate(assoc)) {
        int idle = 0;
        int dimseTimeout, idleLimit;
        {
            std::lock_guard lock(mutex);
            dimseTimeout = timeout;
            idleLimit = idleTimeout;
        }
        for (;;) {
            if (stop->load() || shutdown.load()) {
                abortNow();
                break;
            }
            if (!ASC_dataWaiting(assoc, 1)) {
                if (++idle >= idleLimit) {
                    fail(ErrTransferBroken, QStringLiteral("Association from %1 aborted: silent for %2 s")
                                                .arg(QString::fromLatin1(assoc->params->DULparams.callingAPTitle).trimmed())
                                                .arg(idleLimit));
                    abortNow();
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
                abortNow();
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
                abortNow();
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
    qint64 sizeLimit;
    {
        std::lock_guard lock(mutex);
        target = folder;
        dimseTimeout = timeout;
        sizeLimit = maxDataSetSize;
    }
    const QString dirPath = QDir::cleanPath(QDir(target).absolutePath());
    const QString caller = QString::fromLatin1(assoc->params->DULparams.callingAPTitle).trimmed();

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
    // Reads the data set without keeping it, so that the association stays in step.
    auto drainAndAnswer = [&](DIC_US status) {
        DIC_UL bytes = 0, pdvs = 0;
        OFCondition drained = DIMSE_ignoreDataSet(assoc, DIMSE_NONBLOCKING, dimseTimeout, &bytes, &pdvs);
        return drained.good() && answer(status);
    };

    // The image must come on a context of its own class, and that class must be one we store.
    T_ASC_PresentationContext pc;
    std::memset(&pc, 0, sizeof pc);
    const bool haveContext = ASC_findAcceptedPresentationContext(assoc->params, presID, &pc).good();
    if (!haveContext || std::strcmp(pc.abstractSyntax, req.AffectedSOPClassUID) != 0
        || !isStorageClass(req.AffectedSOPClassUID)) {
        fail(ErrRefused, QStringLiteral("Image from %1 refused: class %2 sent on a context for %3")
                             .arg(caller, QString::fromLatin1(req.AffectedSOPClassUID),
                                  QString::fromLatin1(haveContext ? pc.abstractSyntax : "none")));
        return drainAndAnswer(STATUS_STORE_Refused_SOPClassNotSupported);
    }
    const bool deflated = std::strcmp(pc.acceptedTransferSyntax, UID_DeflatedExplicitVRLittleEndianTransferSyntax) == 0;

    // What the disk can take: the data set must leave some room for everything else.
    constexpr qint64 kDiskReserve = 8 * 1024 * 1024;
    qint64 rawLimit = sizeLimit;
    if (QDir().mkpath(dirPath)) {
        const QStorageInfo disk(dirPath);
        if (disk.isValid() && disk.bytesAvailable() >= 0)
            rawLimit = qMin(rawLimit, disk.bytesAvailable() - kDiskReserve);
    }
    if (rawLimit <= 0) {
        fail(ErrWriteFailed, QStringLiteral("No room for a received image in %1").arg(dirPath));
        return drainAndAnswer(STATUS_STORE_Refused_OutOfResources);
    }

    const QString tmpPath = dirPath + QStringLiteral("/.recv-")
                            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    const QByteArray tmpName = QFile::encodeName(tmpPath);
    auto discard = [&] { ::unlink(tmpName.constData()); };

    // Where the file cannot even be created, the data set is still read, and the peer learns that
    // the image was not stored.
    DcmOutputFileStream *stream = nullptr;
    OFCondition cond = EC_IllegalCall;
    if (QDir().mkpath(dirPath))
        cond = DIMSE_createFilestream(OFFilename(tmpName.constData()), &req, assoc, presID, OFTrue, &stream);
    if (cond.bad()) {
        delete stream;
        discard();
        fail(ErrWriteFailed, QStringLiteral("Cannot create a file in %1: %2").arg(dirPath, QString::fromLocal8Bit(cond.text())));
        return drainAndAnswer(STATUS_STORE_Refused_OutOfResources);
    }

    T_ASC_PresentationContextID dataPresID = 0;
    bool tooLarge = false, writeFailed = false, deflateComplete = true;
    {
        LimitedConsumer consumer(*stream, rawLimit, sizeLimit, deflated);
        LimitedStream limited(consumer);
        cond = DIMSE_receiveDataSetInFile(assoc, DIMSE_NONBLOCKING, dimseTimeout, &dataPresID, &limited, nullptr, nullptr);
        tooLarge = consumer.tooLarge();
        writeFailed = consumer.writeFailed();
        deflateComplete = consumer.deflateComplete();
    }
    const offile_off_t written = stream->tell();
    const bool streamGood = stream->good();
    delete stream; // closes the file
    if (cond.bad()) {
        discard();
        if (cond == DIMSE_OUTOFRESOURCES) {
            // The rest of the data set was read and dropped.
            fail(ErrWriteFailed, QStringLiteral("Cannot write a received image into %1: %2")
                                     .arg(dirPath, QString::fromLocal8Bit(cond.text())));
            return answer(STATUS_STORE_Refused_OutOfResources);
        }
        fail(ErrTransferBroken, QStringLiteral("Image transfer from %1 broke off: %2")
                                    .arg(caller, QString::fromLocal8Bit(cond.text())));
        return false;
    }
    if (dataPresID != presID) {
        // Command and data set belong to one context; a data set on another may be of another
        // class or transfer syntax than the one its file would be read with.
        discard();
        fail(ErrRefused, QStringLiteral("Image from %1 refused: its data set came on context %2, its command on %3")
                             .arg(caller).arg(unsigned(dataPresID)).arg(unsigned(presID)));
        return answer(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass);
    }
    if (tooLarge) {
        discard();
        fail(ErrTooLarge, QStringLiteral("Image from %1 refused: larger than %2 bytes or the free space of %3")
                              .arg(caller).arg(sizeLimit).arg(dirPath));
        return answer(STATUS_STORE_Refused_OutOfResources);
    }
    // A write that failed on closing (a full disk) shows as a short file.
    if (writeFailed || !streamGood || QFileInfo(tmpPath).size() != qint64(written)) {
        discard();
        fail(ErrWriteFailed, QStringLiteral("Cannot write a received image into %1").arg(dirPath));
        return answer(STATUS_STORE_Refused_OutOfResources);
    }

    // The file must read as DICOM of the class and instance the command named; its SOP Instance
    // UID names it. Values above the read limit (the pixel data) are passed over, not loaded; a
    // deflated data set, whose stream was inflated whole and sound above, is read up to its pixel
    // data.
    QString uid;
    {
        DcmFileFormat file;
        OFCondition parsed = file.loadFileUntilTag(OFFilename(tmpName.constData()), EXS_Unknown, EGL_noChange,
                                                   DCM_MaxReadLength, ERM_autoDetect,
                                                   deflated ? DCM_PixelData : DCM_UndefinedTagKey);
        const char *value = nullptr;
        if (parsed.bad() || !deflateComplete || file.getDataset()->card() == 0) {
            discard();
            fail(ErrNotDicom, QStringLiteral("Received data set is not readable DICOM: %1")
                                  .arg(QString::fromLocal8Bit(parsed.bad()       ? parsed.text()
                                                              : !deflateComplete ? "its deflated stream is cut short or damaged"
                                                                                 : "empty data set")));
            return answer(STATUS_STORE_Error_CannotUnderstand);
        }
        OFString sopClass, sopInstance;
        file.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass);
        file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
        if (trimmedUid(sopClass.c_str()) != trimmedUid(req.AffectedSOPClassUID)
            || trimmedUid(sopInstance.c_str()) != trimmedUid(req.AffectedSOPInstanceUID)) {
            discard();
            fail(ErrNotDicom, QStringLiteral("Image from %1 refused: its data set (class %2, instance %3) is not "
                                             "the one its command named")
                                  .arg(caller, trimmedUid(sopClass.c_str()), trimmedUid(sopInstance.c_str())));
            return answer(STATUS_STORE_Error_DataSetDoesNotMatchSOPClass);
        }
        if (file.getDataset()->findAndGetString(DCM_SOPInstanceUID, value).good())
            uid = trimmedUid(value);
    }

    // The import syncs the file before it gives it its row: its data start for the disk now, while
    // the next image arrives.
    FileMove::startWriteBack(tmpPath);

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
        d->waitForRequestReaders(*l);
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

void LibStoreServer::setIdleTimeout(int seconds)
{
    std::lock_guard lock(d->mutex);
    d->idleTimeout = qMax(1, seconds);
}

void LibStoreServer::setMaxDataSetSize(qint64 bytes)
{
    std::lock_guard lock(d->mutex);
    d->maxDataSetSize = qMax<qint64>(1, bytes);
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
    // Peers are known by address; a slow name server must not hold up the hand-over of sockets.
    dcmDisableGethostbyaddr.set(OFTrue);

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
    d->waitForRequestReaders(*listener);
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

#pragma once
#include <QObject>
#include <QString>
#include <memory>

// DICOM storage server (storage SCP) over DCMTK.
//
// Each listening port has its own acceptor thread, which only accepts connections: every
// connection is negotiated and served on a thread of its own, so several peers can send at once
// and no peer can hold up another. The server answers verification and the storage SOP
// classes in the uncompressed, deflated, JPEG, JPEG-LS, RLE and JPEG 2000 transfer syntaxes, and
// only calls to its AE title when one is set (others are rejected with "called AE title not recognised").
//
// A received image is streamed into the receive folder under a temporary name (leading "." and
// ending ".part"), checked, and renamed into place as <SOP Instance UID>.dcm. A UID that is not a
// valid file name (digits and single dots, no dot at either end, at most 64 characters) or a name
// that already exists gets a new UID as its name. The peer gets Success only once the file is in
// place; an image that could not be written gets a failure status and leaves nothing behind.
//
// The work runs on worker threads; ImageReceived and ReceiveFailed are emitted from them, so
// connect with Qt::QueuedConnection (or Qt::AutoConnection from an object of the UI thread).
class LibStoreServer : public QObject
{
    Q_OBJECT
public:
    explicit LibStoreServer(QObject *parent = nullptr);
    // Stops every listener and waits for the running associations to end.
    ~LibStoreServer() override;

    // Folder that received images are written into; created when missing. Set before listening.
    void setReceiveFolder(const QString &folder);
    QString receiveFolder() const;
    // The AE title that calls must be addressed to; empty accepts any called AE title.
    void setLocalAET(const QString &aet);
    QString localAET() const;

    // The switch-on flag: listening is refused until it is set.
    void setPrepareServer(bool on);
    bool PrepareServer() const;

    // Opens the port (1 to 65535) and accepts associations on it. False with ErrorNumber and
    // ErrorDescription set when the port is out of range, already used by this server, or the
    // socket cannot listen (for example because another program holds the port).
    bool StartListening(int port);
    // Closes the port: no new association is accepted on it from now on. Associations still open
    // on it are aborted at their next message boundary, within about a second; an image already in
    // transfer is completed and stored first. False when the server does not listen on that port.
    bool StopListening(int port);

    bool isListening() const;
    bool isListeningOn(int port) const;

    // The failure of the last StartListening / StopListening.
    int ErrorNumber() const;
    QString ErrorDescription() const;

    // Tuning, mainly for tests: the longest silence inside a message before the association is
    // aborted (seconds, default 30); how long a peer that connected may take to send its whole
    // association request before the connection is closed (seconds, default 10; every connection
    // is read on a worker of its own, so a slow or silent peer delays nobody else); how long an
    // accepted association may stay silent between messages before it is aborted (seconds,
    // default 60); the most associations handled at once (default 16; connections being
    // negotiated count, and more are rejected as transient).
    void setNetworkTimeout(int seconds);
    void setAssociationTimeout(int seconds);
    void setIdleTimeout(int seconds);
    void setMaxAssociations(int count);
    // The largest data set that is received (bytes, default 1 GiB, counted as decoded from a
    // deflated transfer). A larger one, or one that does not fit the free space of the receive
    // folder, is refused with status A700 and leaves nothing behind.
    void setMaxDataSetSize(qint64 bytes);

    // Error numbers.
    enum : int {
        ErrNotPrepared = 1001,
        ErrBadPort = 1002,
        ErrAlreadyListening = 1003,
        ErrListenFailed = 1004,
        ErrNotListening = 1005,
        ErrNoReceiveFolder = 1006,
        ErrWriteFailed = 1010,
        ErrNotDicom = 1011,
        ErrTransferBroken = 1012,
        ErrRefused = 1013, // an association or an image that was not accepted
        ErrTooLarge = 1014, // an image larger than the size limit or the free space
    };

signals:
    // An image lies complete in the receive folder at path; first is always 0.
    void ImageReceived(int first, const QString &path, const QString &sopInstanceUid);
    // An image or an association could not be handled; nothing of it was kept.
    void ReceiveFailed(int number, const QString &description);

private:
    struct Impl;
    std::shared_ptr<Impl> d;
    int m_errorNumber = 0;
    QString m_errorDescription;
    bool setError(int number, const QString &description);
};

// True when text may become a file name as a UID: digits and single dots, no dot at either end,
// 1 to 64 characters.
bool IsValidUidFileName(const QString &uid);

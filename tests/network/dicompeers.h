#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Helpers for tests that talk to the storage server: free ports, test images, the dcmtk peers
// and a hand-made peer that misbehaves on purpose. Everything runs on 127.0.0.1.

// A TCP port that nobody listens on at the moment.
int freePort();
// True when a TCP connection to 127.0.0.1:port is accepted.
bool canConnect(int port);
// A socket that holds a port (all addresses) as another program would; close with ::close.
// port receives the port number. -1 on failure.
int holdPort(int &port);
// An open TCP connection to 127.0.0.1:port that sends nothing; -1 on failure.
int openSilentConnection(int port);

struct PeerResult
{
    int exitCode = -1;
    bool finished = false;
    QString output; // stdout and stderr together
};

// Runs a dcmtk program (echoscu, storescu, ...) with an argument list and waits for it.
PeerResult runPeer(const QString &program, const QStringList &args, int timeoutMs = 60000);

// Writes a secondary-capture image in explicit VR little endian. The pixel values follow seed.
// Returns false when the file could not be written.
bool writeTestImage(const QString &path, const QString &sopInstanceUid, int rows, int columns, int bitsAllocated,
                    int seed = 1);

// The SOP Instance UID and the transfer syntax of a DICOM file ("" when unreadable).
QString fileSopInstanceUid(const QString &path);
QString fileTransferSyntax(const QString &path);
// A checksum of the decoded pixel values (codecs registered), "" when unreadable.
QString pixelChecksum(const QString &path);

// storescp from the dcmtk package on 127.0.0.1 on a free port, storing into its own temporary
// folder and called "DEST"; extra options go before the port. It listens when the constructor
// returns (or gave up after 10 s) and is stopped when the object goes.
class StoreScp
{
public:
    explicit StoreScp(const QStringList &extra = {});
    ~StoreScp();
    // The files it stored, with their paths.
    QStringList files() const;

    QTemporaryDir dir;
    int port;
    QProcess proc;
};

// A peer that opens an association to 127.0.0.1:port, sends a C-STORE and then misbehaves.
enum class BadPeerMode {
    DropMidImage,  // closes the connection after part of the data set
    AbortMidImage, // sends an A-ABORT after part of the data set
    GarbageDataSet, // sends bytes that are not a DICOM data set and waits for the answer
    DataSetOnOtherContext, // sends the command on one context (secondary capture) and a whole,
                           // valid data set on another (CT), and waits for the answer
    DamagedDeflatedDataSet, // sends an image on a deflated context with 2 KiB of its compressed
                            // stream spoilt in the second half, and waits for the answer
    SpoiltDeflatedDataSet   // likewise with 32 bytes spoilt: it inflates without an error, to
                            // bytes that do not end where the data set's lengths say
};
struct BadPeerResult
{
    bool associated = false;
    bool answered = false;
    unsigned status = 0xFFFF; // the store response status when answered
};
BadPeerResult runBadPeer(int port, const QString &calledAet, BadPeerMode mode);

// Opens an association to 127.0.0.1:port proposing one context for contextClass (explicit VR
// little endian) and sends the image in file with the command naming affectedClass and
// affectedInstance (empty: the data set's own). Returns the store response status, or 0xFFFF when
// there was no answer (no association, or the context was not accepted: 0xFFFE).
unsigned storeOnContext(int port, const QString &calledAet, const char *contextClass, const char *affectedClass,
                        const QString &file, const QString &affectedInstance = QString());

// Opens an association proposing `contexts` storage contexts (at most 128) of `syntaxesEach`
// transfer syntaxes each (a large association request), and releases it. True when it was accepted.
bool associateWithManyContexts(int port, const QString &calledAet, int contexts, int syntaxesEach);

// A connection to 127.0.0.1:port that sends the start of an A-ASSOCIATE-RQ (a PDU header that
// promises 400 bytes) and then nothing; -1 on failure.
int openHalfRequest(int port);
// Waits until the peer closes the connection fd (or resets it); false when it is still open after
// timeoutMs. Bytes the peer sends meanwhile are read and dropped.
bool waitForPeerClose(int fd, int timeoutMs);

// Names of the files in folder, hidden ones included, sorted.
QStringList folderEntries(const QString &folder);

// An association held open to 127.0.0.1:port until the object goes.
class HeldAssociation
{
public:
    HeldAssociation(int port, const QString &calledAet);
    ~HeldAssociation();
    bool isOpen() const { return m_assoc != nullptr; }

private:
    struct T_ASC_Network *m_net = nullptr;
    struct T_ASC_Association *m_assoc = nullptr;
};

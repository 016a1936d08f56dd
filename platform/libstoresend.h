#pragma once
#include <QString>
#include <QtGlobal>

class DcmDataset;

// Store-send of one image to a storage destination (C-STORE over an association of its own).
// Blocking: the program calls it on a worker thread.
struct StoreSendOptions
{
    int connectTimeoutSeconds = 10; // TCP connection and association negotiation
    int networkTimeoutSeconds = 60; // longest wait for the peer during the transfer
};

// Result of a store-send: 0 when the destination stored the image (success, or a warning status).
// Otherwise a non-zero number and a description: the DIMSE failure status the peer answered
// (e.g. 0xA700), or one of the numbers below.
struct StoreSendResult
{
    enum Code : qint32 {
        Stored = 0,
        BadArguments = 31001,        // empty host or AE title, port outside 1..65535
        NoDataset = 31002,           // no SOP Class or SOP Instance UID
        ConnectionFailed = 31003,    // no connection (refused, unreachable, time-out)
        AssociationRejected = 31004, // the peer rejected the association
        NotAccepted = 31005,         // no presentation context accepted for the image
        TransferFailed = 31006,      // the association broke during the C-STORE
    };
    qint32 status = Stored;
    QString description;
    bool stored() const { return status == Stored; }
};

// Sends the data set from callingAET to calledAET at host:port: a compressed image in its own
// transfer syntax, or decoded to explicit or implicit VR little endian when the destination takes
// only uncompressed images (it is never compressed anew); an uncompressed one, or one whose pixels
// were replaced since it was read (they exist only uncompressed), in explicit or implicit VR little
// endian.
StoreSendResult StoreSend(DcmDataset &dataset, const QString &host, int port, const QString &callingAET,
                          const QString &calledAET, const StoreSendOptions &options = StoreSendOptions());

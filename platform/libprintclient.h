#pragma once
#include "platform/libattribute.h"
#include <QString>
#include <QtGlobal>
#include <memory>

class DcmDataset;
class DVPSPrintMessageHandler;
class LibImage;

// The DICOM print client (Basic Grayscale Print Management SCU): one association to a film
// printer, on which PrintImage puts one image on one film (film session, film box, image box,
// print, film session deleted). Blocking: the program calls it on a worker thread.
//
// Failures throw LibError with one of the numbers below and a description that names the step
// and, for an answer of the printer, its status.
class LibPrintClient
{
public:
    enum Code : qint32 {
        BadArguments = 32001,        // empty host or AE title, port no number in 1..65535
        ConnectionFailed = 32003,    // no connection (refused, unreachable, time-out)
        AssociationRejected = 32004, // the printer rejected the association
        NotAccepted = 32005,         // the printer accepted no print management context
        PrinterRefused = 32006,      // the printer answered a request with a failure status
        TransferFailed = 32007,      // the association broke or the printer did not answer
        NotOpen = 32008,             // printing without an open association
    };

    struct Options
    {
        int connectTimeoutSeconds = 10; // TCP connection and association negotiation
        int networkTimeoutSeconds = 60; // longest wait for each answer of the printer
    };

    LibPrintClient();
    ~LibPrintClient();
    LibPrintClient(const LibPrintClient &) = delete;
    LibPrintClient &operator=(const LibPrintClient &) = delete;

    QString Host;
    QString Port;                 // as typed
    QString CallingAETitle;
    QString CalledAETitle;
    QString ImageDisplayFormat = QStringLiteral("STANDARD\\1,1");
    QString FilmOrientation = QStringLiteral("PORTRAIT");
    QString FilmSize;             // Film Size ID; empty: the printer's default
    Options options;

    // Further attributes of the film box, sent when it is created (e.g. (2010,0060)).
    LibAttributes FilmBox();

    void Open();                  // throws LibError
    bool IsOpen() const;
    // Prints the image as displayed (window, inversion, rotation, flip, edge enhancement) at its
    // own size, in 8-bit grey (a colour image by its luminance); its visible labels are burnt in
    // when withLabels. colour must be false: colour films are not offered.
    void PrintImage(const LibImage &image, bool colour, bool withLabels);
    // Releases the association (aborts it when the release fails); nothing happens when closed.
    void Close();

    // True for the statuses of an N-service answer that count as done (success and warnings).
    static bool isSuccessStatus(quint16 status);

private:
    std::unique_ptr<DVPSPrintMessageHandler> m_handler;
    std::unique_ptr<DcmDataset> m_filmBox;
    bool m_open = false;
};

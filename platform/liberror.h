#pragma once
#include <QString>
#include <stdexcept>

// A failure of a toolkit operation: an error number and a description, as the callers' error
// handlers log them (LogError(number, description, source)). Attribute look-ups never throw;
// file reading and writing, imports, exports and copies do.
class LibError : public std::runtime_error
{
public:
    // Numbers used by the toolkit layer.
    enum Code {
        FileNotFound = 53,        // no file at the path
        FileAccess = 75,          // the file cannot be opened, read or written
        BadFormat = 30001,        // not a DICOM file, or a picture that cannot be decoded
        NoPixelData = 30002,      // the operation needs pixel data the image does not have
        Unsupported = 30003,      // pixel layout or transfer syntax the toolkit cannot handle
        InvalidArgument = 30004,  // a region, size or value out of range
        // Network operations (the same numbers as the store-send's results).
        BadNetworkArguments = 31001, // empty host or AE title, port no number in 1..65535
        ConnectionFailed = 31003,    // no connection (refused, unreachable, time-out)
        AssociationRejected = 31004, // the peer rejected the association
        NotAccepted = 31005,         // the peer accepted no presentation context for the request
        TransferFailed = 31006,      // the association broke during the operation
        QueryFailed = 31007,         // the peer answered a query with a failure status
    };

    LibError(int number, const QString &description)
        : std::runtime_error(description.toStdString()), m_number(number), m_description(description) {}

    int number() const { return m_number; }
    const QString &description() const { return m_description; }

private:
    int m_number;
    QString m_description;
};

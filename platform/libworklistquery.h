#pragma once
#include "platform/libdataset.h"
#include <QString>

// A C-FIND query client: one association per query, from CallingAE to CalledAE at Node:Port.
// Blocking: the program runs DoQuery on a worker thread.
class LibWorklistQuery
{
public:
    QString Node;                              // host name or address of the provider
    QString Port;                              // port as text
    QString CalledAE;
    QString CallingAE;
    QString Root = QStringLiteral("WORKLIST"); // information model; only the worklist is offered
    int ConnectTimeoutSeconds = 10;            // connection and association negotiation
    int NetworkTimeoutSeconds = 30;            // longest wait for the next answer

    // Sends the identifier and returns the answers (one data set per pending response, in the
    // order received). Throws LibError: BadNetworkArguments, ConnectionFailed,
    // AssociationRejected, NotAccepted, TransferFailed, or QueryFailed when the provider ends the
    // query with a failure status (answers received before it are dropped then).
    LibDataSetList DoQuery(const LibDataSet &identifier) const;
};

/*
 * Runs one worklist C-FIND from start to end on a local DcmSCU, so concurrent queries share no
 * state here. The arguments are checked before any network use; then the association is
 * negotiated, the query sent, the association released, and only after that are the collected
 * responses judged. Each failure leaves as a LibError whose number tells the stage that failed.
 */
#include "platform/libworklistquery.h"
#include "platform/liberror.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

namespace {

QString conditionText(const OFCondition &cond) { return QString::fromLatin1(cond.text()); }

// The limit of 16 characters counts after trimming, as DoQuery also trims the titles before it
// passes them on.
bool validAETitle(const QString &aet) { return !aet.trimmed().isEmpty() && aet.trimmed().size() <= 16; }

const char *informationModel(const QString &root)
{
    if (root.trimmed().compare(QLatin1String("WORKLIST"), Qt::CaseInsensitive) == 0)
        return UID_FINDModalityWorklistInformationModel;
    return nullptr;
}

// Frees the responses of one query, whatever happens to the answers taken out of them.
struct Responses
{
    // The list holds owning pointers that DCMTK allocates. As a destructor does the freeing, the
    // throws in DoQuery need no clean-up of their own.
    OFList<QRResponse *> list;
    ~Responses()
    {
        for (QRResponse *r : list)
            delete r;
    }
};

bool pending(Uint16 status) { return status == STATUS_Pending || status == STATUS_FIND_Pending_WarningUnsupportedOptionalKeys; }

} // namespace

LibDataSetList LibWorklistQuery::DoQuery(const LibDataSet &identifier) const
{
    bool portOk = false;
    const int port = Port.trimmed().toInt(&portOk);
    // The range is checked before the cast to Uint16 below, which would wrap: 65640 would become
    // port 104.
    if (Node.trimmed().isEmpty() || !portOk || port < 1 || port > 65535)
        throw LibError(LibError::BadNetworkArguments,
                       QStringLiteral("Invalid address of the worklist provider %1:%2").arg(Node, Port));
    if (!validAETitle(CallingAE) || !validAETitle(CalledAE))
        throw LibError(LibError::BadNetworkArguments,
                       QStringLiteral("Invalid AE title (calling \"%1\", called \"%2\")").arg(CallingAE, CalledAE));
    const char *sopClass = informationModel(Root);
    if (!sopClass)
        throw LibError(LibError::BadNetworkArguments, QStringLiteral("Unknown query root \"%1\"").arg(Root));

    DcmSCU scu;
    scu.setAETitle(CallingAE.trimmed().toLatin1().constData());
    scu.setPeerAETitle(CalledAE.trimmed().toLatin1().constData());
    scu.setPeerHostName(Node.trimmed().toLatin1().constData());
    scu.setPeerPort(static_cast<Uint16>(port));
    scu.setMaxReceivePDULength(ASC_DEFAULTMAXPDU);
    scu.setConnectionTimeout(ConnectTimeoutSeconds);
    scu.setACSETimeout(static_cast<Uint32>(ConnectTimeoutSeconds));
    // The DIMSE timeout set next takes effect only in non-blocking mode; a blocking wait would
    // ignore it.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setDIMSETimeout(static_cast<Uint32>(NetworkTimeoutSeconds));
    scu.setVerbosePCMode(OFFalse);
    OFList<OFString> syntaxes;
    // Both syntaxes go into one presentation context, of which the provider accepts one.
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    if (scu.addPresentationContext(sopClass, syntaxes).bad())
        throw LibError(LibError::BadNetworkArguments, QStringLiteral("Cannot propose the worklist query"));

    OFCondition cond = scu.initNetwork();
    if (cond.bad())
        throw LibError(LibError::ConnectionFailed, conditionText(cond));
    cond = scu.negotiateAssociation();
    if (cond.bad()) {
        // The two specific conditions are tested first, because the general ConnectionFailed below
        // would otherwise cover them too.
        if (cond == NET_EC_NoAcceptablePresentationContexts)
            throw LibError(LibError::NotAccepted,
                           QStringLiteral("The worklist provider %1 does not offer the worklist query").arg(CalledAE));
        if (cond == DUL_ASSOCIATIONREJECTED)
            throw LibError(LibError::AssociationRejected, QStringLiteral("The worklist provider %1 rejected the association: %2")
                                                               .arg(CalledAE, conditionText(cond)));
        throw LibError(LibError::ConnectionFailed, QStringLiteral("No connection to the worklist provider %1 (%2:%3): %4")
                                                       .arg(CalledAE, Node.trimmed())
                                                       .arg(port)
                                                       .arg(conditionText(cond)));
    }
    // Explicit little endian is a preference: a context accepted with implicit little endian is
    // found as well. 0 means that none fits.
    const T_ASC_PresentationContextID pcid =
        scu.findAnyPresentationContextID(sopClass, UID_LittleEndianExplicitTransferSyntax);
    if (pcid == 0) {
        scu.abortAssociation();
        throw LibError(LibError::NotAccepted,
                       QStringLiteral("The worklist provider %1 does not offer the worklist query").arg(CalledAE));
    }

    // The request takes a non-const data set, so it works on a copy and the caller's identifier
    // stays unchanged.
    std::unique_ptr<DcmDataset> keys = identifier.CloneDataset();
    Responses responses;
    cond = scu.sendFINDRequest(pcid, keys.get(), &responses.list);
    if (cond.bad()) {
        scu.abortAssociation();
        throw LibError(LibError::TransferFailed,
                       QStringLiteral("The worklist query to %1 failed: %2").arg(CalledAE, conditionText(cond)));
    }
    // The exchange is complete here, so the association ends in an orderly way even if the status
    // turns out to be a refusal below.
    scu.releaseAssociation();

    LibDataSetList answers;
    Uint16 finalStatus = STATUS_Success;
    bool ended = false;
    for (QRResponse *r : responses.list) {
        if (pending(r->m_status)) {
            if (r->m_dataset) {
                // The answers belong to the conversation that the log control shows.
                DCMNET_DEBUG("Worklist answer " << answers.Count() + 1 << ":" << OFendl
                                                << DcmObject::PrintHelper(*r->m_dataset));
                answers.Add(LibDataSet::fromDataset(std::unique_ptr<DcmDataset>(r->m_dataset)));
                // The unique_ptr has taken the data set over. Without this reset, deleting the
                // response in ~Responses would free it a second time.
                r->m_dataset = nullptr;
            }
        } else {
            finalStatus = r->m_status;
            ended = true;
        }
    }
    // finalStatus starts as Success, so a list of nothing but pending responses would otherwise
    // pass for a complete answer.
    if (!ended)
        throw LibError(LibError::TransferFailed,
                       QStringLiteral("The worklist provider %1 did not end the query").arg(CalledAE));
    // Success, and the warnings (0x0001, 0xBxxx): the answers stand.
    if (finalStatus != STATUS_Success && finalStatus != 0x0001 && (finalStatus & 0xF000) != 0xB000)
        throw LibError(LibError::QueryFailed, QStringLiteral("The worklist provider %1 refused the query (status 0x%2)")
                                                  .arg(CalledAE)
                                                  .arg(finalStatus, 4, 16, QLatin1Char('0')));
    // Reached also with an empty list, when the provider found nothing. Status 0xB007 gets here,
    // as its top digit is B; 0xA700 has thrown above.
    return answers;
}

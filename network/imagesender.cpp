/*
 * Sends the marked strip images, or the displayed one, to up to three configured storage
 * destinations and records what arrived as archived. The two commands check their preconditions
 * and hand over to SendImage, which passes the images one by one to StartTransfer. That tries the
 * complete destinations in turn through storeOnWorker, which runs the store function on a worker
 * thread while a local event loop keeps the window alive. Since that loop can deliver further
 * calls, m_busy bars a second send. The window is reached through SendHost, implemented at the end
 * for MainWindow.
 */
#include "imagesender.h"
#include "transferform.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/language.h"
#include "core/mainwindow.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QStatusBar>
#include "core/settings.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "platform/liberror.h"
#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

namespace {

struct Destination { QString aet, ip, port; };

Destination destination(int k)
{
    const ProgramSettings &s = Settings();
    switch (k) {
    case 1: return {s.Remote1_AET, s.Remote1_IP, s.Remote1_Port};
    case 2: return {s.Remote2_AET, s.Remote2_IP, s.Remote2_Port};
    default: return {s.Remote3_AET, s.Remote3_IP, s.Remote3_Port};
    }
}

bool debugOn() { return Settings().Debug == 1; }

} // namespace

ImageSender::ImageSender(SendHost &host, QObject *parent) : QObject(parent), m_host(host)
{
    m_store = [](DcmDataset &ds, const QString &h, int p, const QString &calling, const QString &called) {
        return StoreSend(ds, h, p, calling, called);
    };
}

// Tests just for empty texts. A port such as "abc" counts as complete here and is reported later
// by StartTransfer, when it is turned into a number.
bool ImageSender::destinationComplete(int k)
{
    const Destination d = destination(k);
    return !d.aet.isEmpty() && !d.ip.isEmpty() && !d.port.isEmpty();
}

void ImageSender::mnuFileSend_Click()
{
    // The count includes the hidden template at index 0, so 1 means an empty strip; a main window
    // without a strip reports 1 as well.
    if (m_host.stripEntryCount() <= 1)
        return;
    if (!destinationComplete(1)) {
        MsgBox(m_host.window(), Messages()(4), MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok,
               AppState().AppTitle);
        return;
    }
    SendImage();
}

// Needs an image in the viewer, yet SendImage still prefers marked strip entries: the image on
// show is sent just when no visible entry is marked.
void ImageSender::SendFromViewerCommand()
{
    if (!m_host.GetCurrentImage())
        return;
    if (!destinationComplete(1)) {
        MsgBox(m_host.window(), Messages()(4), MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok,
               AppState().AppTitle);
        return;
    }
    SendImage();
}

void ImageSender::SendImage()
{
    if (m_busy)
        return; // one send at a time; the window stays usable meanwhile
    m_busy = true;
    m_host.setBusyCursor(true);
    try {
        LibImagePtr displayed;
        m_host.UpdateDicomImages(displayed);
        struct BatchItem { LibImagePtr image; int stripIndex; };
        QList<BatchItem> batch;
        // All files are read before the first transfer, so a LibError thrown while reading ends
        // the send with nothing transferred. The strip index is kept beside the image because the
        // marks belong to the entry.
        for (int i = 1; i < m_host.stripEntryCount(); ++i) {
            if (!m_host.stripEntryVisible(i) || !m_host.stripEntryMarked(i))
                continue;
            auto image = std::make_shared<LibImage>();
            image->ReadFile(m_host.stripEntryPath(i));
            image->setTag(i);
            batch.append({image, i});
        }
        if (!batch.isEmpty()) {
            const int n = batch.size();
            TransferForm progress(m_host.window());
            progress.start(n);
            progress.show();
            if (debugOn())
                LogDebug(QStringLiteral("Preparing %1 image(s) for send").arg(n));
            int stored = 0;
            for (BatchItem &item : batch) {
                m_host.UpdateDicomImages(item.image);
                LibImagePtr toSend = item.image;
                if (Settings().PermanentOrientation == 1)
                    toSend = MakeOrientationPermanent(item.image);
                bool cont = true;
                const bool ok = StartTransfer(toSend, true, cont, item.stripIndex);
                // An entry loses its send mark when its transfer succeeded; a failed one stays
                // marked and is picked up by the next send.
                if (ok) {
                    ++stored;
                    m_host.setStripEntryMarked(item.stripIndex, false);
                }
                progress.UpdateProgress();
                toSend.reset();
                item.image.reset();
                if (!cont)
                    break;
            }
            progress.hide();
            MsgBox(m_host.window(), QStringLiteral("%1/%2 ").arg(stored).arg(n) + Messages()(44),
                   MessageBoxes::Icon::Information);
        } else {
            LibImagePtr image = m_host.GetCurrentImage();
            // The sending thread reads a copy of its own: the image on show stays the window's, and
            // the window may save it (its display state into its data set) while the send runs.
            if (image)
                image = image->Clone();
            if (debugOn())
                LogDebug(QStringLiteral("Preparing 1 image for send"));
            // MakeOrientationPermanent sets rotation and flip on the image it is given, so it must
            // get the clone and not the image on show.
            if (image && Settings().PermanentOrientation == 1)
                image = MakeOrientationPermanent(image);
            bool cont = true;
            // The shown entry is looked up before the transfer starts, so the archived mark goes
            // to the right entry even if another image is shown meanwhile.
            StartTransfer(image, false, cont, m_host.shownStripEntry());
        }
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QStringLiteral("MainForm_SendImage"));
    }
    m_host.setBusyCursor(false);
    m_host.setStatusText(QString());
    m_busy = false;
}

// Blocks its caller until the transfer ends, which keeps image, and the data set the worker uses
// through a bare pointer, alive for the whole run.
StoreSendResult ImageSender::storeOnWorker(LibImage &image, const QString &host, int port, const QString &calledAET)
{
    DcmDataset *dataset = image.dataset();
    if (!dataset)
        return {StoreSendResult::NoDataset, QStringLiteral("No image to send")};
    // The transfer runs on a worker thread; the window keeps drawing and answering meanwhile.
    const QString calling = Settings().LocalAET;
    QFutureWatcher<StoreSendResult> watcher;
    QEventLoop loop;
    // Connected before the future is set, so the end of a very short transfer cannot be missed.
    connect(&watcher, &QFutureWatcher<StoreSendResult>::finished, &loop, &QEventLoop::quit);
    StoreFunction store = m_store;
    watcher.setFuture(QtConcurrent::run([store, dataset, host, port, calling, calledAET] {
        return store(*dataset, host, port, calling, calledAET);
    }));
    // A job that has already ended needs no loop. User input is held back while the loop runs;
    // paint and timer events go on.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return watcher.result();
}

// Makes one pass over the destinations and, in a batch, repeats it as long as the user chooses
// Retry. r is 0 for success and an error number otherwise; failures gathers the message text and
// stays empty when the pass went well.
bool ImageSender::StartTransfer(LibImagePtr &image, bool batch, bool &cont, int stripIndex)
{
    const QString source = QStringLiteral("MainForm StartTransfer");
    const QString uid = image ? image->SopInstanceUid() : QString();
    bool anyStored = false;
    for (;;) {
        if (debugOn())
            LogDebug(QStringLiteral("Start transfer for image ") + uid + QStringLiteral(" (") +
                     (image ? image->PatientName() : QString()) + QStringLiteral(")"));
        QString failures;
        // Incomplete destinations are skipped without a message. A retry goes through all of them
        // again, including those that took the image in the pass before.
        for (int k = 1; k <= 3; ++k) {
            if (!destinationComplete(k))
                continue;
            const Destination d = destination(k);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            m_host.setStatusText(k < 3 ? QStringLiteral("Sending image to ") + d.aet + QStringLiteral(" ... please wait!")
                                       : QStringLiteral("Sending image (") + uid + QStringLiteral(") to ") + d.aet +
                                             QStringLiteral(" ... please wait!"));
            if (debugOn())
                LogDebug(QStringLiteral("Sending image to ") + d.aet);
            qint32 r = 0;
            QString reason;
            bool portOk = false;
            // Blanks around the port are allowed: " 104 " gives 104, while "104a" fails and
            // becomes error 13 without a connection attempt.
            const int port = d.port.trimmed().toInt(&portOk);
            if (!image) {
                r = StoreSendResult::NoDataset;
                reason = QStringLiteral("No image to send");
                LogError(r, reason, source);
            } else if (!portOk) {
                r = 13; // type mismatch, as the port text is no number
                reason = QStringLiteral("The port of ") + d.aet + QStringLiteral(" is no number: ") + d.port;
                LogError(r, reason, source);
            } else {
                const StoreSendResult result = storeOnWorker(*image, d.ip.trimmed(), port, d.aet);
                r = result.status;
                reason = result.description;
                if (!result.stored())
                    LogError(r, result.description, source);
            }
            if (r != 0) {
                if (failures.isEmpty())
                    failures = Messages()(7);
                // Each destination that failed, with the reason (as the error log has it).
                failures += QStringLiteral("\r\n") + d.aet;
                if (!reason.trimmed().isEmpty())
                    failures += QStringLiteral(": ") + reason.trimmed();
                if (debugOn())
                    LogDebug(QStringLiteral("FAILED"));
            } else {
                anyStored = true;
                if (debugOn())
                    LogDebug(QStringLiteral("OK"));
            }
        }
        if (failures.isEmpty()) {
            if (!batch)
                MsgBox(m_host.window(), Messages()(8), MessageBoxes::Icon::Information, MessageBoxes::Buttons::Ok,
                       AppState().AppTitle);
            break;
        }
        // A single image gets no retry. If destination 1 stored it and destination 2 failed, the
        // loop ends here with anyStored true and the image still counts as archived.
        if (!batch) {
            MsgBox(m_host.window(), failures, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok, AppState().AppTitle);
            break;
        }
        if (MsgBox(m_host.window(), failures, MessageBoxes::Icon::None, MessageBoxes::Buttons::RetryCancel,
                   AppState().AppTitle) != MessageBoxes::Answer::Retry) {
            cont = false;
            return false;
        }
    }
    if (anyStored)
        markArchived(uid, stripIndex);
    image.reset();
    return anyStored;
}

// Strip and database are marked independently: index 0 means no strip entry, yet the database row
// is still updated by UID. A database error is logged and does not undo the mark on the strip.
void ImageSender::markArchived(const QString &sopInstanceUid, int stripIndex)
{
    // The mark goes to the entry whose image was sent.
    if (stripIndex > 0)
        m_host.setStripEntryArchived(stripIndex);
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.open()) {
        LogError(db.lastErrorNumber(), db.lastErrorText(), QStringLiteral("MainForm StartTransfer"));
        return;
    }
    if (!OpenImageDatabaseRecordset(QStringLiteral("UPDATE Images SET Archived = 1 WHERE InstanceUID = ?"), {sopInstanceUid}))
        LogError(db.lastErrorNumber(), db.lastErrorText(), QStringLiteral("MainForm StartTransfer"));
    db.close();
}

// Changes the image it is given: the stored rotation and flip are set on it as display state
// before the copy is made from it.
LibImagePtr ImageSender::MakeOrientationPermanent(const LibImagePtr &image)
{
    if (!image)
        return nullptr;
    try {
        bool ok = false;
        int rotation = 0, flip = 0;
        const LibAttribute rot = image->FindAttribute(0x0019, 0x0022);
        // The comma expression assigns the number and then tests ok, so a present but unreadable
        // value falls back to 0; an absent one keeps the 0 it started with.
        if (rot.IsPresent() && !(rotation = rot.toInt(&ok), ok))
            rotation = 0;
        const LibAttribute fl = image->FindAttribute(0x0019, 0x0023);
        if (fl.IsPresent() && !(flip = fl.toInt(&ok), ok))
            flip = 0;
        image->setDisplayRotation(rotation);
        image->setDisplayFlip(flip);
        const QString uid = image->SopInstanceUid();
        const int columns = image->PixelWidth(); // unsigned values, read as such
        const int rows = image->PixelHeight();
        LibImagePtr derived = image->MakeReducedCopy(0, 0, columns, rows, 1.0);
        // The UID has to stay that of the source: StartTransfer reads it from the derived image
        // and the database row is found by it.
        derived->setSopInstanceUid(uid);
        // The turn is now in the pixels; without these zeros a viewer that applies the two
        // attributes would turn the image a second time.
        derived->AddAttribute(0x0019, 0x0022, 0);
        derived->AddAttribute(0x0019, 0x0023, 0);
        return derived;
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), QStringLiteral("MainForm MakeOrientationPermanent"));
        return nullptr;
    }
}

namespace {

// Adapts MainWindow to SendHost and holds a reference, so the window must outlive it. Strip, image
// information and viewer are looked up at each call, and a null one gives an empty answer or no
// action.
class MainFormSendHost : public SendHost
{
public:
    explicit MainFormSendHost(MainWindow &form) : m_form(form) {}
    ThumbnailStrip *strip() const { return m_form.Strip; }
    int stripEntryCount() const override { return strip() ? strip()->entryCount() : 1; }
    bool stripEntryVisible(int i) const override { return strip() && strip()->entryVisible(i); }
    bool stripEntryMarked(int i) const override { return strip() && strip()->entryMarked(i); }
    void setStripEntryMarked(int i, bool m) override { if (strip()) strip()->setEntryMarked(i, m); }
    QString stripEntryPath(int i) const override { return strip() ? strip()->entryPath(i) : QString(); }
    int shownStripEntry() const override { return strip() ? strip()->shownEntry() : 0; }
    void setStripEntryArchived(int i) override { if (strip()) strip()->setEntryArchived(i); }
    void UpdateDicomImages(LibImagePtr &image) override { if (m_form.ImageInfo) m_form.ImageInfo->UpdateDicomImages(image); }
    LibImagePtr GetCurrentImage() override
    {
        DicomViewer *viewer = m_form.DV[0];
        if (!viewer || viewer->ViewerImages().ItemCount() < 1)
            return nullptr;
        return ViewerTools::GetCurrentImage();
    }
    void setStatusText(const QString &text) override { m_form.SetStatusText(1, text); }
    void setBusyCursor(bool busy) override
    {
        if (busy)
            m_form.setCursor(Qt::WaitCursor);
        else
            m_form.unsetCursor();
    }
    QWidget *window() override { return &m_form; }

private:
    MainWindow &m_form;
};

} // namespace

std::unique_ptr<SendHost> MakeMainFormSendHost(MainWindow &form) { return std::make_unique<MainFormSendHost>(form); }

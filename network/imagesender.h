#pragma once
#include "platform/libimage.h"
#include "platform/libstoresend.h"
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QWidget;
class TransferForm;

// What sending needs of the main window: the strip entries with their send marks, the viewer's
// image and the place to show status texts. The main window implements it.
class SendHost
{
public:
    virtual ~SendHost() = default;
    // Strip entries 1 .. stripEntryCount() - 1 (0 is the hidden template).
    virtual int stripEntryCount() const = 0;
    virtual bool stripEntryVisible(int index) const = 0;
    virtual bool stripEntryMarked(int index) const = 0;
    virtual void setStripEntryMarked(int index, bool marked) = 0;
    virtual QString stripEntryPath(int index) const = 0;
    // The strip entry whose image the viewer shows (0 when none).
    virtual int shownStripEntry() const = 0;
    // An entry's image reached a destination: the entry gets the archived mark, and the frame of the
    // shown entry turns green when it is that entry.
    virtual void setStripEntryArchived(int index) = 0;
    // Writes the patient fields' comment and the display state into image when it is the displayed
    // one (null: the displayed one).
    virtual void UpdateDicomImages(LibImagePtr &image) = 0;
    // The image the viewer shows; null when it holds none.
    virtual LibImagePtr GetCurrentImage() = 0;
    virtual void setStatusText(const QString &text) = 0;
    virtual void setBusyCursor(bool busy) = 0;
    virtual QWidget *window() = 0;
};

class MainWindow;
// The main window's strip, viewer and status bar as the send's host.
std::unique_ptr<SendHost> MakeMainFormSendHost(MainWindow &form);

// Sending images of the current study to the storage destinations 1 to 3 and the archived mark.
class ImageSender : public QObject
{
    Q_OBJECT
public:
    explicit ImageSender(SendHost &host, QObject *parent = nullptr);

    // The File menu's send: nothing with an empty strip; message 4 unless destination 1 is complete.
    void mnuFileSend_Click();
    // Sends the visible marked entries, or the displayed image when none is marked.
    void SendImage();
    // The send key of the X-ray toolbar and the touch panel: only with an image in the viewer, and
    // with message 4 unless destination 1 is complete.
    void SendFromViewerCommand();
    // Sends one image to every complete destination. stripIndex: the entry it was read for (0: the
    // displayed image). True when a destination stored it. cont becomes false on Cancel.
    bool StartTransfer(LibImagePtr &image, bool batch, bool &cont, int stripIndex);
    // A derived image with rotation and flip burnt into the pixels, the stored SOP Instance UID and
    // (0019,0022) = (0019,0023) = 0; null when it cannot be made (logged).
    static LibImagePtr MakeOrientationPermanent(const LibImagePtr &image);

    static bool destinationComplete(int k);

    // The store-send in use (tests replace it). Runs on a worker thread.
    using StoreFunction = std::function<StoreSendResult(DcmDataset &, const QString &host, int port,
                                                        const QString &callingAET, const QString &calledAET)>;
    void setStoreFunction(StoreFunction f) { m_store = std::move(f); }

    bool busy() const { return m_busy; }

private:
    StoreSendResult storeOnWorker(LibImage &image, const QString &host, int port, const QString &calledAET);
    void markArchived(const QString &sopInstanceUid, int stripIndex);

    SendHost &m_host;
    StoreFunction m_store;
    bool m_busy = false;
};

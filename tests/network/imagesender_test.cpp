/*
 * Tests how images leave the program for DICOM store destinations, from the single transfer up to
 * the main window. The lowest test calls StoreSend against live peers and checks the status it
 * returns. Most others drive ImageSender through FakeHost and Boxes, so a test scripts the strip
 * and the user's answers, then reads back marks, texts and calls. SendFixture gives them a
 * temporary folder and a real local database, whose Archived column shows whether a send counted
 * as complete. Two tests build a MainForm and check the same path through the real strip and
 * viewer.
 */
#include "core/appstate.h"
#include "core/language.h"
#include "core/settings.h"
#include "app/mainform.h"
#include "database/thumbnailstrip.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "dicompeers.h"
#include "platform/dicomviewer.h"
#include "viewer/imageinfocontrols.h"
#include "network/imagesender.h"
#include "network/transferform.h"
#include "platform/libimage.h"
#include "platform/libstoresend.h"
#include "sendimages.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

namespace {

// Listens on port 0 so that the system picks a free number, and closes the socket again when s
// goes out of scope. A connection to the returned port is then refused as long as no other program
// has taken the number, so fetch it shortly before use.
int unusedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// A small DX image with a bright top-left corner and the private display state.
LibImagePtr makeImage(const QString &uid, int rotation = 0, const QString &sopClass = "1.2.840.10008.5.1.4.1.1.1.1")
{
    // The 1.5 ends up in private element (0019,0020), where the transfer test looks for it on the
    // receiving side.
    LibImagePtr image = SmallSendImage(uid, rotation, 1.5, sopClass);
    image->AddAttribute(0x0008, 0x0060, "DX");
    return image;
}

// Holds the thumbnail strip as a plain list, so a test sets entries up directly and reads the
// sender's changes back from the same fields. Strip indexes start at 1 and list positions at 0,
// hence the i - 1 in each accessor.
class FakeHost : public SendHost
{
public:
    struct Entry { QString path; bool visible = true, marked = false, archived = false; };
    QList<Entry> entries; // index 1..
    int shown = 0;
    LibImagePtr current;
    // Empty texts are left out, so last() still gives the last real message after the status line
    // has been cleared.
    QStringList statusTexts;
    // The count is one more than the number of entries, because index 0 is no image: with four
    // entries it is 5, and the valid indexes are 1 to 4.
    int stripEntryCount() const override { return int(entries.size()) + 1; }
    // QList::value gives a default Entry for an index outside the list (visible, unmarked, no
    // path). The two setters use operator[] instead and need an index that exists.
    bool stripEntryVisible(int i) const override { return entries.value(i - 1).visible; }
    bool stripEntryMarked(int i) const override { return entries.value(i - 1).marked; }
    void setStripEntryMarked(int i, bool m) override { entries[i - 1].marked = m; }
    QString stripEntryPath(int i) const override { return entries.value(i - 1).path; }
    int shownStripEntry() const override { return shown; }
    void setStripEntryArchived(int i) override { entries[i - 1].archived = true; }
    void UpdateDicomImages(LibImagePtr &) override {}
    LibImagePtr GetCurrentImage() override { return current; }
    void setStatusText(const QString &t) override { if (!t.isEmpty()) statusTexts << t; }
    void setBusyCursor(bool) override {}
    QWidget *window() override { return nullptr; }
};

// Answers message boxes without a window and keeps their texts in the order shown. Once the
// scripted answers are used up, a Retry/Cancel box gets Cancel, so a send that keeps failing ends
// instead of retrying for ever.
class Boxes : public MessageBoxes
{
public:
    QStringList texts;
    QList<Answer> answers; // taken in order for Retry/Cancel boxes
    Answer show(QWidget *, const QString &text, Icon, Buttons buttons, const QString &) override
    {
        texts << text;
        if (buttons == Buttons::RetryCancel)
            return answers.isEmpty() ? Answer::Cancel : answers.takeFirst();
        return Answer::Ok;
    }
};

class SendFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture's members are built before SetUp runs, so the temporary program folder
        // already exists when settings, messages and database are loaded. A failed ASSERT here
        // skips the test body, but TearDown still runs.
        LoadSettings();
        LoadMessages();
        ASSERT_TRUE(CreateLocalDatabase());
        ASSERT_TRUE(ImageDatabase::instance().open());
        MessageBoxes::setStandIn(&boxes);
        Settings().LocalAET = "PAXSCAN";
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        ImageDatabase::instance().shutdown();
    }
    // The row starts with Archived = 0, the value the tests expect to find unchanged after a
    // failed or cancelled send. The ASSERT leaves only this helper; the calling test goes on.
    void addRow(const QString &uid)
    {
        QSqlQuery q(ImageDatabase::instance().connection());
        q.prepare("INSERT INTO Images (FKeyPatID1, InstanceUID, Archived) VALUES ('4711', ?, 0)");
        q.bindValue(0, uid);
        ASSERT_TRUE(q.exec());
    }
    // Gives 99 when the row is missing or the query fails. That differs from both values the tests
    // expect, 0 for not archived and -1 for archived, so a lost row cannot pass for either.
    int archived(const QString &uid)
    {
        QSqlQuery q(ImageDatabase::instance().connection());
        q.prepare("SELECT Archived FROM Images WHERE InstanceUID = ?");
        q.bindValue(0, uid);
        q.exec();
        return q.next() ? q.value(0).toInt() : 99;
    }
    // Creates both halves of a stored image, the file dcmimg/<uid>.dcm and its database row, and
    // returns the file's path for a strip entry.
    QString storedFile(const QString &uid)
    {
        const QString path = folder.file("dcmimg/" + uid + ".dcm");
        QDir().mkpath(folder.file("dcmimg"));
        makeImage(uid)->WriteFile(path);
        addRow(uid);
        return path;
    }
    // k runs from 1 to 3 and picks a row of pointers into the settings: k = 2 writes Remote2_AET,
    // Remote2_IP and Remote2_Port. An empty string makes the destination incomplete.
    static void setDestination(int k, const QString &aet, const QString &ip, const QString &port)
    {
        ProgramSettings &s = Settings();
        QString *f[3][3] = {{&s.Remote1_AET, &s.Remote1_IP, &s.Remote1_Port},
                            {&s.Remote2_AET, &s.Remote2_IP, &s.Remote2_Port},
                            {&s.Remote3_AET, &s.Remote3_IP, &s.Remote3_Port}};
        *f[k - 1][0] = aet; *f[k - 1][1] = ip; *f[k - 1][2] = port;
    }

    // Members are destroyed in reverse order, so the folder outlives the boxes and the host.
    TempProgramFolder folder;
    Boxes boxes;
    FakeHost host;
};

} // namespace

TEST(StoreSend, PeerStoresTheImageOrSaysWhyNot)
{
    StoreScp ok, refusing({"--refuse"}), aborting({"--abort-during"});
    const int nobody = unusedPort();
    // Each case has its own expected status, so the table also proves that the kinds of failure
    // can be told apart. The unknown SOP class goes to the same willing peer as the first case,
    // which pins that failure on the image and not on the connection.
    struct Case { const char *name; int port; const char *sopClass; qint32 status; } cases[] = {
        {"stored", ok.port, "1.2.840.10008.5.1.4.1.1.1.1", StoreSendResult::Stored},
        {"nobody listens", nobody, "1.2.840.10008.5.1.4.1.1.1.1", StoreSendResult::ConnectionFailed},
        {"association refused", refusing.port, "1.2.840.10008.5.1.4.1.1.1.1", StoreSendResult::AssociationRejected},
        {"unknown kind of image", ok.port, "1.2.826.0.1.3680043.9.7777.99", StoreSendResult::NotAccepted},
        {"peer aborts", aborting.port, "1.2.840.10008.5.1.4.1.1.1.1", StoreSendResult::TransferFailed},
    };
    for (const Case &c : cases) {
        LibImagePtr image = makeImage("1.2.826.0.1.3680043.9.7777.3", 0, c.sopClass);
        const StoreSendResult r = StoreSend(*image->dataset(), "127.0.0.1", c.port, "PAXSCAN", "DEST",
                                            StoreSendOptions{5, 10});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << qPrintable(r.description);
        EXPECT_EQ(r.stored(), c.status == 0) << c.name;
        if (c.status != 0) {
            EXPECT_FALSE(r.description.isEmpty()) << c.name;
        }
    }
    // What arrived is what was sent: patient, UIDs, display state and pixels.
    ASSERT_EQ(ok.files().size(), 1);
    LibImage received;
    received.ReadFile(ok.files().first());
    EXPECT_EQ(received.SopInstanceUid(), "1.2.826.0.1.3680043.9.7777.3");
    EXPECT_EQ(received.StudyInstanceUid(), "1.2.826.0.1.3680043.9.7777.1");
    // The umlaut checks that the name survives the character set on its way through file and
    // network.
    EXPECT_EQ(received.PatientName(), "Müller^Rex");
    EXPECT_DOUBLE_EQ(received.FindAttribute(0x0019, 0x0020).toDouble(), 1.5);
    EXPECT_EQ(received.Pixels()->grey, makeImage("x")->Pixels()->grey);
    // Port 0 is turned down as a bad argument, a status of its own beside ConnectionFailed.
    EXPECT_EQ(StoreSend(*makeImage("1.2.3")->dataset(), "127.0.0.1", 0, "PAXSCAN", "DEST").status,
              StoreSendResult::BadArguments);
}

TEST_F(SendFixture, BatchRetryCancelAndMarksFollowTheTable)
{
    // Three marked entries (one more marked but removed). The second image fails at destination 2:
    // Retry succeeds once, then on the third image Cancel ends the batch.
    for (int i = 1; i <= 4; ++i)
        host.entries.append({storedFile(QString("1.2.826.0.1.3680043.9.7777.10%1").arg(i)), i != 3, true, false});
    // Entry 2 is on show, yet the expected calls begin with 101: marked entries take precedence
    // over the shown image.
    host.shown = 2;
    setDestination(1, "ONE", "127.0.0.1", "104");
    setDestination(2, "TWO", "127.0.0.1", "105");
    setDestination(3, "", "127.0.0.1", "106"); // incomplete: never used
    ImageSender sender(host);
    QStringList calls;
    int failTwo = 0;
    // Replaces the network, so the ports set above are never contacted. Each call is logged as
    // destination, last three digits of the UID and calling title, for example ONE:101:PAXSCAN.
    sender.setStoreFunction([&](DcmDataset &ds, const QString &, int, const QString &calling, const QString &called) {
        OFString uid;
        ds.findAndGetOFString(DCM_SOPInstanceUID, uid);
        const QString u = QString::fromLatin1(uid.c_str());
        calls << called + ":" + u.right(3) + ":" + calling;
        // For 102 the counter is 0 on the first call, which fails, and 1 on the second, which
        // succeeds. 104 fails each time, and 101 never does.
        if (called == "TWO" && (u.endsWith("102") ? failTwo++ == 0 : u.endsWith("104")))
            return StoreSendResult{StoreSendResult::ConnectionFailed, "down"};
        return StoreSendResult{};
    });
    boxes.answers = {MessageBoxes::Answer::Retry, MessageBoxes::Answer::Cancel};
    sender.SendImage();
    // Retry repeats the image from its first destination, so ONE receives 102 a second time
    // although it had already stored it. Cancel after TWO:104 ends the list.
    EXPECT_EQ(calls, QStringList({"ONE:101:PAXSCAN", "TWO:101:PAXSCAN", "ONE:102:PAXSCAN", "TWO:102:PAXSCAN",
                                  "ONE:102:PAXSCAN", "TWO:102:PAXSCAN", "ONE:104:PAXSCAN", "TWO:104:PAXSCAN"}));
    // 101 and 102 stored and unmarked; 104 cancelled: marked, not archived although ONE stored it.
    EXPECT_FALSE(host.entries[0].marked);
    EXPECT_FALSE(host.entries[1].marked);
    EXPECT_TRUE(host.entries[3].marked);
    EXPECT_TRUE(host.entries[2].marked); // hidden: never sent, never touched
    EXPECT_EQ(archived("1.2.826.0.1.3680043.9.7777.101"), -1);
    EXPECT_EQ(archived("1.2.826.0.1.3680043.9.7777.102"), -1);
    EXPECT_EQ(archived("1.2.826.0.1.3680043.9.7777.104"), 0);
    EXPECT_TRUE(host.entries[0].archived); // the entry whose image was sent gets the mark
    EXPECT_TRUE(host.entries[1].archived);
    EXPECT_FALSE(host.entries[3].archived);
    // Two failure boxes, for 102 and 104, and the closing summary make at least three texts.
    ASSERT_GE(boxes.texts.size(), 3);
    EXPECT_TRUE(boxes.texts[0].startsWith(Messages()(7)));
    EXPECT_TRUE(boxes.texts[0].endsWith("\r\nTWO: down"));
    // The summary counts two completed images out of three; the hidden entry is not part of the
    // total.
    EXPECT_EQ(boxes.texts.last(), "2/3 " + Messages()(44));
}

TEST_F(SendFixture, SingleImageGoesToCompleteDestinationsInOrderWithOrientationBurntIn)
{
    StoreScp one, three;
    setDestination(1, "DEST", "127.0.0.1", QString::number(one.port));
    setDestination(2, "DEST", "", QString::number(one.port)); // incomplete
    setDestination(3, "DEST", "127.0.0.1", QString::number(three.port));
    // With this setting the turn of the shown image is expected in the pixels that are sent, not
    // just in its display state.
    Settings().PermanentOrientation = 1;
    const QString uid = "1.2.826.0.1.3680043.9.7777.200";
    storedFile(uid);
    host.entries.append({folder.file("dcmimg/" + uid + ".dcm")});
    host.shown = 1;
    // The file was written unturned and only this image in memory is turned, so a turned image at
    // the peer must have come from the one on show.
    host.current = makeImage(uid, 1); // shown turned a quarter
    ImageSender sender(host);
    sender.SendImage();
    ASSERT_EQ(one.files().size(), 1);
    ASSERT_EQ(three.files().size(), 1);
    EXPECT_TRUE(host.statusTexts.last().contains(uid)); // destination 3 names the image
    // Two destinations were served, but the success message appears once for the whole send.
    EXPECT_EQ(boxes.texts, QStringList{Messages()(8)});
    LibImage received;
    received.ReadFile(three.files().first());
    EXPECT_EQ(received.SopInstanceUid(), uid);
    EXPECT_EQ(received.PixelWidth(), 4); // turned: width and height swap
    EXPECT_EQ(received.PixelHeight(), 6);
    // The turn is in the pixels now, so the orientation element must be 0, or a viewer would apply
    // the turn again.
    EXPECT_EQ(received.FindAttribute(0x0019, 0x0022).toInt(), 0);
    // The received image is 4 wide and 6 high, so index 5 * 4 = 20 is the first pixel of the last
    // row.
    EXPECT_EQ(received.Pixels()->grey[5 * 4], 4000); // turned left: the bright corner is at the bottom left
    EXPECT_EQ(archived(uid), -1);
    EXPECT_TRUE(host.entries[0].archived);
}

TEST_F(SendFixture, GatesAndFailuresOfTheMenuCommand)
{
    ImageSender sender(host);
    int sends = 0;
    sender.setStoreFunction([&](DcmDataset &, const QString &, int, const QString &, const QString &) {
        ++sends;
        return StoreSendResult{};
    });
    sender.mnuFileSend_Click(); // empty strip: nothing, not even a message
    EXPECT_TRUE(boxes.texts.isEmpty());
    host.entries.append({storedFile("1.2.826.0.1.3680043.9.7777.300"), true, true});
    setDestination(2, "TWO", "127.0.0.1", "104");
    // Destination 2 is complete, but without destination 1 the command stops with message 4 before
    // it sends to either.
    sender.mnuFileSend_Click(); // destination 1 incomplete
    EXPECT_EQ(boxes.texts, QStringList{Messages()(4)});
    EXPECT_EQ(sends, 0);
    // A port that is no number fails that destination only.
    setDestination(1, "ONE", "127.0.0.1", "abc");
    boxes.texts.clear();
    boxes.answers = {MessageBoxes::Answer::Cancel};
    sender.mnuFileSend_Click();
    EXPECT_EQ(sends, 1);
    EXPECT_EQ(boxes.texts.first(), Messages()(7) + "\r\nONE: The port of ONE is no number: abc");
    // One destination stored the image, but Archived stays 0 because the other failed.
    EXPECT_EQ(archived("1.2.826.0.1.3680043.9.7777.300"), 0);
}

TEST(TransferForm, PercentRoundsHalfToEven)
{
    struct Case { int value, maximum; const char *text; } cases[] = {
        {1, 3, "33 %"}, {2, 3, "67 %"}, {3, 3, "100 %"}, {1, 8, "12 %"}, {3, 8, "38 %"}, {5, 8, "62 %"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TransferForm::percentText(c.value, c.maximum), c.text) << c.value << "/" << c.maximum;
}

TEST_F(SendFixture, MainWindowSendsTheShownImageAndMarksItsEntry)
{
    StoreScp peer;
    setDestination(1, "DEST", "127.0.0.1", QString::number(peer.port));
    MainForm form;
    ASSERT_TRUE(form.Strip && form.Sender);
    form.Sender->SendFromViewerCommand(); // an empty viewer sends nothing
    EXPECT_TRUE(peer.files().isEmpty());
    EXPECT_TRUE(boxes.texts.isEmpty());

    const QString uid = "1.2.826.0.1.3680043.9.7777.400";
    form.Strip->CreateThumbnailImage(storedFile(uid));
    ASSERT_EQ(form.Strip->shownEntry(), 1);
    form.Sender->SendFromViewerCommand();
    ASSERT_EQ(peer.files().size(), 1);
    EXPECT_EQ(boxes.texts.last(), Messages()(8));
    // A completed send shows in three places: 1 in the strip entry, the frame colour around the
    // thumbnail, and -1 in the database.
    EXPECT_EQ(form.Strip->Item(1).ArchivedMark, 1);
    EXPECT_EQ(form.Strip->Shape1().BorderColour, ThumbnailStrip::ArchivedColour);
    EXPECT_EQ(archived(uid), -1);
}

// The watcher's import saves the image on show (its display state into its data set) while a
// send of that image runs on the worker thread: the sending thread reads a copy of its own, which
// the save does not touch.
TEST_F(SendFixture, SendingTheShownImageReadsACopyThatASaveMeanwhileLeavesAlone)
{
    setDestination(1, "DEST", "127.0.0.1", "104");
    MainForm form;
    // With this timer stopped, its handler cannot run during the send and disturb the save staged
    // below.
    form.Timer1->stop();
    const QString uid = "1.2.826.0.1.3680043.9.7777.410";
    form.Strip->CreateThumbnailImage(storedFile(uid));
    const LibImagePtr shown = form.DV[0]->ViewerCurrentImage();
    ASSERT_TRUE(shown);
    // Set after the file was written, so a width of 1234 in the sent data set must come from the
    // image on show and not from the file.
    shown->setWindowWidth(1234);
    const DcmDataset *live = shown->dataset();

    // Written on the window's thread and read on the sending thread, hence atomic.
    std::atomic<bool> saved{false};
    const DcmDataset *sent = nullptr;
    QString widthBefore, widthAfter;
    form.Sender->setStoreFunction([&](DcmDataset &ds, const QString &, int, const QString &, const QString &) {
        sent = &ds;
        OFString w;
        ds.findAndGetOFString(DCM_WindowWidth, w);
        widthBefore = QString::fromLatin1(w.c_str());
        // Waits for the save for at most 200 times 10 ms, about two seconds, so a save that never
        // comes makes the test fail instead of hang. The width is read on both sides of the wait.
        for (int i = 0; i < 200 && !saved; ++i)
            QThread::msleep(10);
        ds.findAndGetOFString(DCM_WindowWidth, w);
        widthAfter = QString::fromLatin1(w.c_str());
        return StoreSendResult{};
    });
    // What the import does on the window's thread meanwhile: the image on show is saved away.
    QTimer::singleShot(30, &form, [&] {
        shown->setWindowWidth(999);
        form.ImageInfo->SaveCurrentImage(folder.file("Export"));
        saved = true;
    });
    form.Sender->SendFromViewerCommand();
    EXPECT_TRUE(saved);
    ASSERT_NE(sent, nullptr);
    // Only the addresses are compared, as the copy may be gone by now.
    EXPECT_NE(sent, live);
    EXPECT_EQ(widthBefore, "1234");
    EXPECT_EQ(widthAfter, "1234");
    LibImage stored;
    stored.ReadFile(folder.file("dcmimg/" + uid + ".dcm"));
    // The file holds 999, which proves that the save really took place while the sent copy kept
    // 1234.
    EXPECT_EQ(stored.AttributeText(0x0028, 0x1051), "999");
}

TEST_F(SendFixture, TheFailureBoxSaysWhyTheDestinationFailed)
{
    // Nobody listens at destination 1: the box names it and the reason the network gave.
    setDestination(1, "ONE", "127.0.0.1", QString::number(unusedPort()));
    const QString uid = "1.2.826.0.1.3680043.9.7777.400";
    storedFile(uid);
    host.entries.append({folder.file("dcmimg/" + uid + ".dcm")});
    host.shown = 1;
    host.current = makeImage(uid, 0);
    // No store function is set here, so the sender makes a real connection attempt.
    ImageSender sender(host);
    sender.SendImage();
    // The scripted answers are empty, so the box gets Cancel: one box, no retry and no success
    // message.
    ASSERT_EQ(boxes.texts.size(), 1);
    const QString text = boxes.texts.first();
    EXPECT_TRUE(text.startsWith(Messages()(7) + "\r\nONE: ")) << qPrintable(text);
    EXPECT_TRUE(text.contains("refused", Qt::CaseInsensitive)) << qPrintable(text);
    EXPECT_EQ(archived(uid), 0);
}

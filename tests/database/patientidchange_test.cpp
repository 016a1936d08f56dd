// A change of a patient ID in the patient editor reaches every stored file of the patient, and
// only once all files are rewritten do the rows change; any failure leaves everything as it was.
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/subsystemservices.h"
#include "database/fieldeditform.h"
#include "database/patientidchange.h"
#include "database/storerecovery.h"
#include "dbtestsupport.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <map>

using Answer = MessageBoxes::Answer;
using Icon = MessageBoxes::Icon;

namespace {

class PatientIdChangeFixture : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        Settings().ImageStorageDir = folder->file("dcmimg") + "/";
        QDir().mkpath(folder->file("dcmimg"));
        QDir().mkpath(folder->file("Export"));
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES ('5', 'Smith', 'Rex', '1990-03-05', 'M')");
        exec("INSERT INTO Patient (PATID, LastName, FirstName, Birthdate, Sex) VALUES ('6', 'Doe', 'Max', '', 'M')");
        image("1.2.826.0.1.3680043.2.1143.11", "5", "Smith^Rex", false, "dcmimg");
        image("1.2.826.0.1.3680043.2.1143.12", "5", "Smith^Rex", true, "dcmimg");
        image("1.2.826.0.1.3680043.2.1143.13", "5", "Smith^Rex", false, "dcmimg");
        image("1.2.826.0.1.3680043.2.1143.21", "6", "Doe^Max", false, "dcmimg");
        // A working copy of an image of the patient waits in Export.
        writeFile(folder->file("Export/1.2.826.0.1.3680043.2.1143.13.dcm"), "1.2.826.0.1.3680043.2.1143.13", "5", "Smith^Rex");
        ImageIdHook() = [this](const QStringList &uids, const QString &id) { inMemory[id] = uids; };
    }
    void TearDown() override
    {
        ImageIdHook() = nullptr;
        DatabaseFixture::TearDown();
    }
    static std::function<void(const QStringList &, const QString &)> &ImageIdHook()
    {
        return PatientIdRewrite::ImagesInMemoryHook();
    }

    void writeFile(const QString &path, const QString &uid, const QString &id, const QString &name)
    {
        LibImage img;
        img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
        img.setSopInstanceUid(uid);
        img.setPatientName(name);
        img.setPatientID(id);
        PixelBuffer pb;
        pb.width = 8;
        pb.height = 8;
        pb.bitsStored = 12;
        pb.grey.assign(64, 100);
        img.SetPixels(pb);
        img.WriteFile(path);
    }
    void image(const QString &uid, const QString &id, const QString &name, bool archived, const QString &where)
    {
        writeFile(folder->file(where + "/" + uid + ".dcm"), uid, id, name);
        const QStringList parts = name.split('^');
        exec("INSERT INTO Images (InstanceUID, FKeyPatID1, PatientLastName, PatientFirstName, StudyDate, Archived) "
             "VALUES (?, ?, ?, ?, '2024-01-01', ?)", {uid, id, parts.value(0), parts.value(1), archived ? 1 : 0});
    }
    // Every file of the two folders with its Patient ID and its bytes.
    std::map<QString, std::pair<QString, QByteArray>> files()
    {
        std::map<QString, std::pair<QString, QByteArray>> out;
        for (const char *where : {"dcmimg", "Export"}) {
            const QDir dir(folder->file(where));
            for (const QString &f : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
                QFile file(dir.filePath(f));
                file.open(QIODevice::ReadOnly);
                LibImage img;
                QString id = "?";
                try {
                    img.ReadFile(dir.filePath(f));
                    id = img.PatientID();
                } catch (...) {
                }
                out[QString(where) + "/" + f] = {id, file.readAll()};
            }
        }
        return out;
    }
    // Opens the editor on Smith, types the new ID and answers Yes.
    bool changeIdTo(const QString &id)
    {
        setRows({"Smith", "5", "Rex", "05.03.1990", "M"});
        boxes.answers.push_back(Answer::Yes);
        CurrentPatient().PatientEditMode = 1;
        FieldEditForm dialog(nullptr, "Patient data");
        dialog.txtInput[1]->setText(id);
        dialog.cmdApply_Click();
        return dialog.result() == QDialog::Accepted;
    }
    QStringList shownTexts(Icon icon) const
    {
        QStringList out;
        for (const auto &b : boxes.shown)
            if (b.icon == icon)
                out << b.text;
        return out;
    }

    std::map<QString, QStringList> inMemory;
};

const QString kUid1 = "1.2.826.0.1.3680043.2.1143.11";
const QString kUid2 = "1.2.826.0.1.3680043.2.1143.12";
const QString kUid3 = "1.2.826.0.1.3680043.2.1143.13";
const QString kOther = "1.2.826.0.1.3680043.2.1143.21";

} // namespace

TEST_F(PatientIdChangeFixture, EveryStoredFileAndWorkingCopyTakesTheNewId)
{
    ASSERT_TRUE(changeIdTo("9"));
    const auto after = files();
    for (const QString &f : {"dcmimg/" + kUid1 + ".dcm", "dcmimg/" + kUid2 + ".dcm", "dcmimg/" + kUid3 + ".dcm",
                             "Export/" + kUid3 + ".dcm"}) {
        ASSERT_TRUE(after.count(f)) << f.toStdString();
        EXPECT_EQ(after.at(f).first, "9") << f.toStdString();
    }
    EXPECT_EQ(after.at("dcmimg/" + kOther + ".dcm").first, "6");
    EXPECT_EQ(after.size(), 5u) << "nothing kept beside the files";
    EXPECT_EQ(column("SELECT PATID FROM Patient ORDER BY ID"), QStringList({"9", "6"}));
    EXPECT_EQ(column("SELECT FKeyPatID1 FROM Images ORDER BY InstanceUID"), QStringList({"9", "9", "9", "6"}));
    EXPECT_EQ(inMemory["9"], QStringList({kUid1, kUid2, kUid3}));
    // The user learns that the image already sent keeps the old ID where it went.
    const QStringList info = shownTexts(Icon::Information);
    ASSERT_EQ(info.size(), 1);
    EXPECT_TRUE(info.first().contains("9")) << info.first().toStdString();
    EXPECT_TRUE(info.first().contains("5")) << info.first().toStdString();
    EXPECT_TRUE(info.first().contains("already sent: 1.")) << info.first().toStdString();
}

// Faults at different points: a file that cannot be replaced after two others were (a directory
// in place of its temporary name), and a database that refuses the rows after all files were
// rewritten. Either way every file is as before, byte for byte, and so are the rows.
TEST_F(PatientIdChangeFixture, AFailureAnywherePutsEveryFileBack)
{
    struct Case
    {
        const char *what;
        std::function<void()> fault;
    } cases[] = {
        {"third file cannot be written",
         [this] { QDir().mkpath(folder->file("dcmimg/." + kUid3 + ".dcm.part")); }},
        {"database refuses the rows",
         [this] {
             exec("CREATE TEMP TRIGGER hold BEFORE UPDATE ON Patient BEGIN SELECT RAISE(ABORT, 'held by the test'); END");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        inMemory.clear();
        c.fault();
        const auto before = files();
        EXPECT_FALSE(changeIdTo("9"));
        const auto after = files();
        EXPECT_EQ(after.size(), before.size());
        for (const auto &[name, value] : before) {
            ASSERT_TRUE(after.count(name)) << name.toStdString();
            EXPECT_EQ(after.at(name).first, value.first) << name.toStdString();
            EXPECT_TRUE(after.at(name).second == value.second) << name.toStdString() << " changed";
        }
        EXPECT_EQ(column("SELECT PATID FROM Patient ORDER BY ID"), QStringList({"5", "6"}));
        EXPECT_EQ(column("SELECT FKeyPatID1 FROM Images ORDER BY InstanceUID"), QStringList({"5", "5", "5", "6"}));
        EXPECT_TRUE(inMemory.empty());
        EXPECT_EQ(shownTexts(Icon::Information).size(), 0);
        EXPECT_EQ(shownTexts(Icon::Exclamation).size() + shownTexts(Icon::Critical).size(), 1u);
        // Undo the fault for the next case.
        QDir(folder->file("dcmimg/." + kUid3 + ".dcm.part")).removeRecursively();
        exec("DROP TRIGGER IF EXISTS temp.hold");
    }
    // Without a fault the same change goes through.
    boxes.shown.clear();
    EXPECT_TRUE(changeIdTo("9"));
}

// Through the main window: the image on show holds the patient in memory; after the change its
// saved display state carries the new ID, and showing it again brings the old ID back nowhere.
TEST(PatientIdChangeOnShow, TheImageOnShowKeepsTheNewId)
{
    TempProgramFolder folder;
    StandInMessageBoxes boxes;
    MessageBoxes::setStandIn(&boxes);
    Settings() = ProgramSettings();
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    ASSERT_TRUE(FreshProgramState());
    {
        MainForm form;
        form.DV[0]->resize(200, 200);
        form.Timer1->stop();
        const QString uid = "1.2.826.0.1.3680043.2.1143.31";
        QDir().mkpath(folder.file("scans"));
        {
            LibImage img;
            img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
            img.setSopInstanceUid(uid);
            img.setStudyInstanceUid("1.2.826.0.1.3680043.2.1143.30");
            img.setPatientName("Ames^Anna");
            img.setPatientID("A100");
            img.setPatientBirthDate("20150201");
            img.setPatientSex("F");
            PixelBuffer pb;
            pb.width = 16;
            pb.height = 16;
            pb.bitsStored = 12;
            pb.grey.assign(256, 300);
            img.SetPixels(pb);
            img.WriteFile(folder.file("scans/a.dcm"));
        }
        ScanWatcher &watcher = ScanWatcher::of(form);
        for (int tick = 0; tick < 6; ++tick)
            watcher.Timer1_Timer();
        ASSERT_EQ(PatientFields().text(PatientRows::PatientID), "A100");

        boxes.answers.push_back(Answer::Yes);
        CurrentPatient().PatientEditMode = 1;
        {
            FieldEditForm dialog(&form, "Patient data");
            dialog.txtInput[1]->setText("A999");
            dialog.cmdApply_Click();
            ASSERT_EQ(dialog.result(), QDialog::Accepted);
        }
        LibImage stored;
        stored.ReadFile(folder.file("dcmimg/" + uid + ".dcm"));
        EXPECT_EQ(stored.PatientID(), "A999");

        // The display state goes back to the store (the working copy), then the image is shown again.
        ASSERT_TRUE(Imports().SaveCurrentImage);
        EXPECT_FALSE(Imports().SaveCurrentImage(ProgramFolder::file("Export")).isEmpty());
        stored.ReadFile(folder.file("dcmimg/" + uid + ".dcm"));
        EXPECT_EQ(stored.PatientID(), "A999");
        ASSERT_TRUE(Imports().LoadLastImage);
        Imports().LoadLastImage();
        EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "A999");
        ASSERT_TRUE(ImageDatabase::instance().open());
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("SELECT PATID FROM Patient ORDER BY ID"));
        QStringList ids;
        while (q.next())
            ids << q.value(0).toString();
        EXPECT_EQ(ids, QStringList{"A999"});
    }
    EndProgramState();
}

// A crash in the middle of a change leaves the old files beside the rewritten ones: the start-up
// undoes a change whose rows were not committed and keeps one whose rows were.
TEST_F(PatientIdChangeFixture, StartUpSettlesAChangeACrashInterrupted)
{
    auto crashAfterFiles = [&](const QString &newId) {
        // The state a change leaves when the program dies after rewriting the files.
        auto *rewrite = new PatientIdRewrite;
        QStringList files;
        int archived = 0;
        ASSERT_TRUE(PatientIdRewrite::FilesOf(ImageDatabase::instance().connection(), "5", &files, &archived, nullptr));
        QString failed, why;
        ASSERT_TRUE(rewrite->Apply(files, newId, &failed, &why)) << why.toStdString();
        // Never committed, never rolled back (the object is left as the dead process left it).
        (void)rewrite;
    };
    ASSERT_TRUE(ImageDatabase::instance().open());
    const auto before = files();
    crashAfterFiles("9");
    EXPECT_GT(files().size(), before.size()); // the kept old files
    EXPECT_EQ(PatientIdRewrite::RecoverLeftovers(ImageDatabase::instance().connection(),
                                                 {folder->file("dcmimg"), folder->file("Export")}),
              4);
    const auto undone = files();
    ASSERT_EQ(undone.size(), before.size());
    for (const auto &[name, value] : before)
        EXPECT_TRUE(undone.at(name).second == value.second) << name.toStdString();

    // The same through the program's start-up recovery (which also returns the working copy).
    crashAfterFiles("9");
    StoreRecovery::recoverAtStart();
    for (const auto &[name, value] : files()) {
        EXPECT_FALSE(name.endsWith(".idchange")) << name.toStdString();
        EXPECT_EQ(value.first, name.contains(kOther) ? "6" : "5") << name.toStdString();
    }
    ASSERT_TRUE(ImageDatabase::instance().open());
    writeFile(folder->file("Export/" + kUid3 + ".dcm"), kUid3, "5", "Smith^Rex");

    // The rows were committed before the crash: the new files stay, the old ones go.
    crashAfterFiles("9");
    exec("UPDATE Patient SET PATID = '9' WHERE PATID = '5'");
    exec("UPDATE Images SET FKeyPatID1 = '9' WHERE FKeyPatID1 = '5'");
    EXPECT_EQ(PatientIdRewrite::RecoverLeftovers(ImageDatabase::instance().connection(),
                                                 {folder->file("dcmimg"), folder->file("Export")}),
              0);
    const auto kept = files();
    EXPECT_EQ(kept.size(), before.size());
    EXPECT_EQ(kept.at("dcmimg/" + kUid1 + ".dcm").first, "9");
    EXPECT_EQ(kept.at("Export/" + kUid3 + ".dcm").first, "9");
    EXPECT_EQ(kept.at("dcmimg/" + kOther + ".dcm").first, "6");
}

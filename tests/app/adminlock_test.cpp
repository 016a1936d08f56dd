// The administrator lock of the options dialog: locked pages, the access code, the Admin page.
#include "app/accessform.h"
#include "appfixture.h"
#include "core/appstate.h"
#include "app/optionform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "platform/inifile.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QCheckBox>
#include <QLabel>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QDir>
#include <memory>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

const char *const kCode = "Xr4y-Adm1n#9";

struct AdminLockTest : ::testing::Test
{
    TempProgramFolder folder{false};
    std::unique_ptr<OptionForm> form;
    QStringList typedCodes; // what the stand-in access dialog types, one per showing
    int asked = 0;

    void SetUp() override
    {
        DefaultOptionsState();
        SaveSetting("PaxScan", "Admin", "AdminAccessCode", kCode);
        SetSystemAccessCodeFile(folder.file("etc/admin-access-code")); // none unless a test writes it
    }
    void TearDown() override { SetSystemAccessCodeFile(QString()); }
    void writeFlags(int varian, int dicom, int worklist, int printer)
    {
        const QString file = folder.file("rozivade.dat");
        IniFile::WritePrivateProfileString("Rozivade", "T1bUc", QString::number(varian), file);
        IniFile::WritePrivateProfileString("Rozivade", "T2bCu", QString::number(dicom), file);
        IniFile::WritePrivateProfileString("Rozivade", "T3CbU", QString::number(worklist), file);
        IniFile::WritePrivateProfileString("Rozivade", "T4rs4", QString::number(printer), file);
    }
    OptionForm &load()
    {
        LoadSettings();
        form = std::make_unique<OptionForm>();
        // The real access dialog, answered with the next code of the list.
        form->showAccessForm = [this](QWidget *owner) {
            ++asked;
            AccessForm dialog(owner);
            dialog.txtPassword->setText(typedCodes.isEmpty() ? QString() : typedCodes.takeFirst());
            dialog.cmdOK_Click();
        };
        form->Form_Load();
        return *form;
    }
    bool enabled(QWidget *page) const { return page->isEnabledTo(form.get()); }
    bool adminShown() const { return form->picAdmin->isVisibleTo(form.get()); }
};

TEST_F(AdminLockTest, WithoutLockFileNoPageIsLockedAndTheCodeOnlyRevealsTheAdminPage)
{
    OptionForm &f = load();
    for (QWidget *page : {f.picVarian, f.picDicomNodes, f.picWorklist, f.picPrinter})
        EXPECT_TRUE(enabled(page)) << page->objectName().toStdString();
    for (QCheckBox *box : {f.chkEnableVarian, f.chkEnableDicom, f.chkEnableWorklist, f.chkEnablePrinter})
        EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(adminShown());
    typedCodes << kCode;
    f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(AppState().AdminMode);
    EXPECT_TRUE(adminShown());
    for (QWidget *page : {f.picVarian, f.picDicomNodes, f.picWorklist, f.picPrinter})
        EXPECT_TRUE(enabled(page));
}

TEST_F(AdminLockTest, LockedPagesOpenWithTheCodeAndLockAgainOnClosing)
{
    writeFlags(0, 1, 0, 1);
    for (bool confirm : {false, true}) {
        OptionForm &f = load();
        asked = 0;
        EXPECT_FALSE(enabled(f.picVarian));
        EXPECT_TRUE(enabled(f.picDicomNodes));
        EXPECT_FALSE(enabled(f.picWorklist));
        EXPECT_FALSE(f.chkEnableVarian->isChecked());
        EXPECT_TRUE(f.chkEnableDicom->isChecked());

        // A wrong code: no message, the Admin page stays empty and the pages locked.
        typedCodes = QStringList{"wrong"};
        f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
        EXPECT_FALSE(AppState().AdminMode);
        EXPECT_FALSE(adminShown());
        EXPECT_FALSE(enabled(f.picVarian));

        // Another tab and the Admin tab again asks again; the right code opens everything.
        f.SSTabOptions->setCurrentIndex(OptionForm::TabVarian);
        typedCodes = QStringList{kCode};
        f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(adminShown());
        EXPECT_TRUE(enabled(f.picVarian));
        EXPECT_TRUE(enabled(f.picWorklist));

        // No second question on the way around the tabs.
        f.SSTabOptions->setCurrentIndex(OptionForm::TabVarian);
        EXPECT_TRUE(enabled(f.picVarian));
        f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
        EXPECT_EQ(asked, 2);
        EXPECT_TRUE(adminShown());

        // Closing, also from a page other than Admin, ends administrator mode.
        f.SSTabOptions->setCurrentIndex(OptionForm::TabWorklist);
        confirm ? f.cmdOK_Click() : f.cmdCancel_Click();
        EXPECT_FALSE(AppState().AdminMode);
        EXPECT_FALSE(enabled(f.picVarian));
        EXPECT_FALSE(enabled(f.picWorklist));
        EXPECT_TRUE(enabled(f.picDicomNodes));
        EXPECT_FALSE(adminShown());
        EXPECT_EQ(f.SSTabOptions->currentIndex(), OptionForm::TabWorklist);

        // Closed on the Admin page, the dialog goes back to tab 0.
        typedCodes = QStringList{kCode};
        f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
        f.cmdCancel_Click();
        EXPECT_EQ(f.SSTabOptions->currentIndex(), OptionForm::TabImage);
        EXPECT_FALSE(enabled(f.picVarian));
        EXPECT_FALSE(adminShown());
    }
}

TEST_F(AdminLockTest, AccessCodeIsComparedExactly)
{
    struct Case { QString stored, typed; bool admin; };
    const QString hashed = "sha256:" + QCryptographicHash::hash(QByteArray(kCode), QCryptographicHash::Sha256).toHex();
    auto salted = [](const QByteArray &salt) {
        return "sha256:" + salt + ":" + QCryptographicHash::hash(salt + QByteArray(kCode), QCryptographicHash::Sha256).toHex();
    };
    const Case cases[] = {
        {kCode, kCode, true},
        {kCode, "xr4y-Adm1n#9", false},  // one letter in the other case
        {kCode, "Xr4y-Adm1n#", false},   // one character short
        {kCode, "Xr4y-Adm1n#9 ", false}, // one more
        {kCode, "", false},
        {hashed, kCode, true},
        {hashed, "Xr4y-Adm1n#8", false},
        {hashed.toUpper().replace("SHA256:", "sha256:"), kCode, true},
        // Salted: the digest of the salt followed by the code.
        {salted("3f9a01c2"), kCode, true},
        {salted("3f9a01c2"), "Xr4y-Adm1n#8", false},
        {salted("3f9a01c2").replace("3f9a01c2", "3f9a01c3"), kCode, false}, // another salt
        {salted("s"), kCode, true},
        // No code kept by the installation: nothing opens the Admin page, not even an empty box.
        {"", "", false},
        {"", kCode, false},
    };
    for (const Case &c : cases) {
        SaveSetting("PaxScan", "Admin", "AdminAccessCode", c.stored);
        AppState().AdminMode = false;
        AccessForm dialog;
        EXPECT_FALSE(dialog.windowTitle().isEmpty());
        EXPECT_EQ(dialog.txtPassword->echoMode(), QLineEdit::Password);
        dialog.txtPassword->setText(c.typed);
        dialog.cmdOK_Click();
        EXPECT_EQ(AppState().AdminMode, c.admin) << c.stored.toStdString() << " / " << c.typed.toStdString();
        EXPECT_TRUE(dialog.txtPassword->text().isEmpty());
        // A wrong code is said to be wrong, and the dialog waits for another try.
        EXPECT_EQ(dialog.lblWrongCode->isVisibleTo(&dialog), !c.admin);
        EXPECT_EQ(dialog.result(), c.admin ? QDialog::Accepted : QDialog::Rejected);
        if (!c.admin) {
            EXPECT_FALSE(dialog.lblWrongCode->text().isEmpty());
        }
    }
    // Cancel leaves administrator mode off whatever was typed.
    SaveSetting("PaxScan", "Admin", "AdminAccessCode", kCode);
    AppState().AdminMode = false;
    AccessForm dialog;
    dialog.txtPassword->setText(kCode);
    dialog.cmdCancel_Click();
    EXPECT_FALSE(AppState().AdminMode);
}

TEST_F(AdminLockTest, TheSystemWideFileComesFirstAndCountsOnlyWhenRootAloneCanChangeIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file owned by root is made only when running as root";
    const QString path = folder.file("etc/admin-access-code");
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray systemCode = "Sys-C0de";
    auto writeSystemFile = [&](const QByteArray &text, QFileDevice::Permissions perms) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_TRUE(QFile::setPermissions(path, perms));
    };
    auto opens = [](const QString &typed) {
        AppState().AdminMode = false;
        AccessForm dialog;
        dialog.txtPassword->setText(typed);
        dialog.cmdOK_Click();
        return AppState().AdminMode;
    };
    const QFileDevice::Permissions rootOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther;
    // The user's own setting holds kCode; the system file another code, plain or salted.
    writeSystemFile(systemCode + "\n", rootOnly);
    EXPECT_TRUE(opens(systemCode));
    EXPECT_FALSE(opens(kCode)); // the per-user setting no longer counts
    const QByteArray salt = "a1b2";
    writeSystemFile("sha256:" + salt + ":" + QCryptographicHash::hash(salt + systemCode, QCryptographicHash::Sha256).toHex(),
                    rootOnly);
    EXPECT_TRUE(opens(systemCode));
    // Writable by others: not trusted, nothing opens, and the log says why.
    writeSystemFile(systemCode, rootOnly | QFileDevice::WriteOther);
    EXPECT_FALSE(opens(systemCode));
    EXPECT_FALSE(opens(kCode));
    QFile log(folder.file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("admin-access-code"));
    // Gone: the per-user setting holds the code again.
    QFile::remove(path);
    EXPECT_TRUE(opens(kCode));
}

TEST_F(AdminLockTest, FlagsChangeOnlyThroughOkAfterTheAdministratorChangedThem)
{
    OptionForm &f = load();
    typedCodes << kCode;
    f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
    ASSERT_TRUE(adminShown());
    f.chkEnablePrinter->setChecked(false);
    f.cmdCancel_Click();
    // Cancelled: the flag keeps its value, the box keeps the change.
    EXPECT_EQ(Settings().T4rs4, 1);
    EXPECT_TRUE(enabled(f.picPrinter));
    EXPECT_FALSE(f.chkEnablePrinter->isChecked());
    EXPECT_FALSE(QFileInfo::exists(folder.file("rozivade.dat")));

    // A later OK stores the box; the Print page is locked from then on, also after a new start.
    f.cmdOK_Click();
    EXPECT_EQ(Settings().T4rs4, 0);
    EXPECT_FALSE(enabled(f.picPrinter));
    EXPECT_EQ(IniFile::GetPrivateProfileString("Rozivade", "T4rs4", "", folder.file("rozivade.dat")), "0");
    EXPECT_EQ(IniFile::GetPrivateProfileString("Rozivade", "T1bUc", "", folder.file("rozivade.dat")), "1");
    Settings() = ProgramSettings();
    OptionForm &g = load();
    EXPECT_FALSE(enabled(g.picPrinter));
    EXPECT_FALSE(g.chkEnablePrinter->isChecked());
    EXPECT_TRUE(enabled(g.picVarian));
    // The access code is never written where the lock flags are.
    QFile flags(folder.file("rozivade.dat"));
    ASSERT_TRUE(flags.open(QIODevice::ReadOnly));
    EXPECT_FALSE(flags.readAll().contains(kCode));
}

TEST_F(AdminLockTest, LoadingAnewEndsAdministratorMode)
{
    writeFlags(1, 0, 1, 1);
    OptionForm &f = load();
    typedCodes << kCode;
    f.SSTabOptions->setCurrentIndex(OptionForm::TabAdmin);
    ASSERT_TRUE(enabled(f.picDicomNodes));
    // The dialog unloaded through the window system while on the Admin page, then loaded anew.
    OptionForm &g = load();
    EXPECT_FALSE(AppState().AdminMode);
    EXPECT_EQ(g.SSTabOptions->currentIndex(), OptionForm::TabImage);
    EXPECT_FALSE(enabled(g.picDicomNodes));
    EXPECT_FALSE(g.picAdmin->isVisibleTo(&g));
}

} // namespace

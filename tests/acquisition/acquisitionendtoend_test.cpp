/*
 * Runs one whole acquisition without hardware: a simulated panel is installed as the library
 * behind the V_ calls, and the main form, dialog and watcher on top of it are the real ones.
 * Nothing waits for timers, because the test itself calls the dialog's pending steps and the
 * watcher's tick. Settings, panel state, patient fields and the image database are shared program
 * state, so they are set before the form is built and cleared after it is gone.
 */
#include "acquisition/acquireimageform.h"
#include "acquisition/currentstudy.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/patientrows.h"
#include "database/studystrip.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/panelsimulator.h"
#include "platform/raw2tiff.h"
#include "platform/rawframe.h"
#include "tests/support/testenv.h"
#include "pictureimport.h"
#include "tests/support/testboxes.h"
#include "qstringprint.h"
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

// The user's road with the simulated 4030R: a patient is set, the X-ray command opens the dialog,
// the sequence walks through its states, each frame reaches the store through the hand-over file
// and the watcher (and the strip, once it is built), a second exposure follows, and Close ends
// the dialog.
TEST(AcquisitionEndToEnd, TwoExposuresFromTheXRayCommandReachTheStore)
{
    MainWindowFolder folder;
    // Skipping returns from the test here, before any program-wide state has been changed.
    if (!PictureImportBuilt(folder.path()))
        GTEST_SKIP() << "the toolkit has no picture import yet";
    AnsweringBoxes &boxes = folder.boxes;
    ProgramSettings &s = Settings();
    s.ImageStorageDir = folder.file("dcmimg") + "/";
    s.PaxScanIndex = 0;
    s.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
    s.Modality_Handle = "DX";
    s.TimeOutMax = 3000;
    s.TimerDelay = 100;
    s.VarianPath = "C:\\IMAGERs\\1234-56";
    PanelState() = PanelStateData();
    ASSERT_TRUE(FreshProgramState());
    // The same folders as in VarianPath, without the drive, inside the temporary folder.
    QDir().mkpath(folder.file("IMAGERs/1234-56"));
    auto panel = std::make_shared<SimulatedVarianPanel>();
    panel->setHandOverWait(0);
    setVarianLibrary(panel);
    {
        MainForm form;
        form.Timer1->stop();
        ASSERT_EQ(V_open_link(0, s.VarianPath, "", 0), 0);
        // The link was opened directly above, so its flag is set by hand to match.
        PanelState().PanelLinkOpen = true;

        EnterPatient("Miller", "E2E2", "Rex", "01.02.2015", "M");
        form.SetXRayButtonImage("xray");
        form.mnuXRay->trigger();
        QPointer<AcquireImageForm> dialog = AcquireImageForm::instance();
        ASSERT_TRUE(dialog);
        QStringList shown;
        QObject::connect(dialog, &AcquireImageForm::statusShown, [&](const QString &t) { shown << t; });

        ScanWatcher &watcher = ScanWatcher::of(form);
        // The argument is the running total of frames, not the frames of this exposure, hence 1
        // and then 2. The limit of 500 steps turns a stuck sequence into a failure instead of an
        // endless loop.
        auto expose = [&](int frames) {
            panel->pressExposureSwitch();
            for (int i = 0; i < 500 && panel->framesWritten() < frames; ++i)
                ASSERT_TRUE(dialog->RunPendingStep());
            ASSERT_EQ(panel->framesWritten(), frames);
            for (int tick = 0; tick < 6; ++tick)
                watcher.Timer1_Timer();
        };
        expose(1);
        EXPECT_TRUE(shown.contains(Messages()[32]));
        EXPECT_TRUE(shown.contains(Messages()[35]));
        EXPECT_TRUE(shown.contains(Messages()[36]));
        expose(2);
        EXPECT_EQ(QDir(folder.file("dcmimg")).entryList({"*.dcm"}, QDir::Files).size(), 2);
        // The strip shows both, once it is built.
        if (StudyStrip *strip = StudyStrip::current()) {
            EXPECT_EQ(strip->entryCount(), 3);
        }
        EXPECT_FALSE(QFileInfo::exists(PanelSimulator::handOverPath()));

        dialog->cmdClose_Click();
        // Ends as soon as the dialog is destroyed or no longer registered as the instance.
        for (int i = 0; i < 50 && dialog && AcquireImageForm::instance(); ++i)
            dialog->RunPendingStep();
        EXPECT_EQ(AcquireImageForm::instance(), nullptr);
        EXPECT_FALSE(PanelState().AcquisitionDialogOpen);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("\n").toStdString();
        // The QPointer is null if the dialog has already deleted itself, and deleting null does
        // nothing.
        delete dialog.data();
    }
    // Comes after the inner block, so the form is destroyed while the panel is still installed.
    setVarianLibrary(nullptr);
    ImageDatabase::instance().shutdown();
    PatientFields().clearValues();
    PanelState() = PanelStateData();
}

#include "acquisition/acquisitionservices.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "tests/support/testenv.h"
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

// The start-up's TIFF import registration is filled in by the acquisition side and succeeds; an
// empty slot made every start skip it, so "tiff.done" was never written.
TEST(AcquisitionServices, FirstStartRegistersTheTiffImport)
{
    MainWindowFolder folder;
    RegisterAcquisitionServices(Services());
    ASSERT_TRUE(Services().RegTifLibrary);
    ASSERT_TRUE(QFileInfo::exists(folder.file("tiff.reg")));
    {
        MainForm form;
        form.Timer1->stop();
        EXPECT_TRUE(Services().RegTifLibrary(form));
    }
}

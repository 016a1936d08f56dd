/*
 * Gives the panel tests an isolated program state: a temporary folder, reset global settings and
 * panel state, predictable message texts, recorded message boxes and a simulated library for each
 * of the two panels. SetUp installs all this and TearDown takes it away again, so a derived
 * fixture has to call the base SetUp first and the base TearDown last. The link helpers bring a
 * panel to the opened state and then empty its call list, so tests see just their own calls.
 */
#pragma once
#include "core/appstate.h"
#include "core/language.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/messageboxes.h"
#include "platform/panelsimulator.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QFile>
#include <QStringList>
#include <array>
#include <gtest/gtest.h>
#include <memory>

// Records every message box and answers it.
struct RecordedBoxes : MessageBoxes
{
    struct Box
    {
        QString text;
        Icon icon;
        QString title;
    };
    QList<Box> boxes;
    Answer show(QWidget *, const QString &text, Icon icon, Buttons, const QString &title) override
    {
        // The answer is Ok whatever buttons were offered, so code under test goes on without
        // waiting for a user.
        boxes.append({text, icon, title});
        return Answer::Ok;
    }
    QStringList texts() const
    {
        QStringList t;
        for (const Box &b : boxes)
            t << b.text;
        return t;
    }
};

// A fresh program folder and settings, message texts "M<index>", the panel folder
// "C:\IMAGERs\1234-56", recorded message boxes and both simulated panels installed.
class PanelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>(false);
        for (int i = 0; i < MessageTable::kCount; ++i) {
            // The message table is global, so the real texts are saved before being overwritten
            // and put back in TearDown.
            savedMessages[size_t(i)] = Messages()[i];
            Messages().set(i, "M" + QString::number(i));
        }
        Settings() = ProgramSettings();
        ProgramSettings &s = Settings();
        s.VarianPath = "C:\\IMAGERs\\1234-56";
        s.crntModeSelect = 1;
        s.FrameRate = "1.000";
        s.TimeOutMax = 3000;
        s.TimerDelay = 100;
        s.PaxScanIndex = 0;
        AppState().AppTitle = "XRay";
        PanelState() = PanelStateData();
        QDir().mkpath(folder->file("IMAGERs/1234-56"));
        boxes.boxes.clear();
        // The address of a member is registered, so TearDown must unregister it before the fixture
        // is destroyed.
        MessageBoxes::setStandIn(&boxes);
        r = std::make_shared<SimulatedVarianPanel>();
        e = std::make_shared<SimulatedVarianLanPanel>();
        // With no hand-over wait, a write that finds the previous image file still present does
        // not hold up the test.
        r->setHandOverWait(0);
        e->setHandOverWait(0);
        setVarianLibrary(r);
        setVarianLanLibrary(e);
    }
    void TearDown() override
    {
        setVarianLibrary(nullptr);
        setVarianLanLibrary(nullptr);
        MessageBoxes::setStandIn(nullptr);
        for (int i = 0; i < MessageTable::kCount; ++i)
            Messages().set(i, savedMessages[size_t(i)]);
        PanelState() = PanelStateData();
        Settings() = ProgramSettings();
        folder.reset();
    }

    // Opens the link the way the start-up does, without the calibration dialog.
    void openLink4030R()
    {
        // A failed ASSERT leaves just this helper, not the calling test.
        ASSERT_EQ(V_open_link(0, Settings().VarianPath, "", 0), 0);
        ASSERT_EQ(V_select_mode(Settings().crntModeSelect), 0);
        PanelState().PanelLinkOpen = true;
        r->clearCalls();
    }
    void openLink4030E()
    {
        // Code that picks the library by the stored model must find the 4030E here; the fixture's
        // default is model 0.
        Settings().PaxScanIndex = 1;
        ASSERT_EQ(V2_open_link(Settings().VarianPath), 0);
        ASSERT_EQ(V2_select_mode(Settings().crntModeSelect), 0);
        PanelState().PanelLinkOpen = true;
        e->clearCalls();
    }

    QString errorLog() const
    {
        QFile f(folder->file("Logs/Error.log"));
        // A missing log reads as an empty text, so a test can compare without checking first that
        // the file exists.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool handOverFileExists() const { return QFile::exists(PanelSimulator::handOverPath()); }

    std::unique_ptr<TempProgramFolder> folder;
    std::array<QString, MessageTable::kCount> savedMessages;
    RecordedBoxes boxes;
    std::shared_ptr<SimulatedVarianPanel> r;
    std::shared_ptr<SimulatedVarianLanPanel> e;
};

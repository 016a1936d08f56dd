#pragma once
#include "database/imagedatabase.h"
#include "platform/settingsstore.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>

// A program folder for a benchmark, on the disk of the current folder (where the benchmark's
// files are measured), with its own settings and the files the build ships (database template,
// texts, presets), and its database made. path() is empty when that failed (the reason printed).
class BenchProgramFolder
{
public:
    BenchProgramFolder() : m_temp(QDir::currentPath() + "/bench-XXXXXX")
    {
        const QString program = m_temp.path() + "/program";
        QDir().mkpath(program);
        qputenv("XRAY_PROGRAM_DIR", program.toUtf8());
        qputenv("XRAY_SETTINGS_DIR", (m_temp.path() + "/settings").toUtf8());
        SettingsStore::instance().reload();
        const QString shippedDir = QCoreApplication::applicationDirPath() + "/../program";
        for (QDirIterator it(shippedDir, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString from = it.next();
            const QString relative = QDir(shippedDir).relativeFilePath(from);
            if (relative == "paxscan" || relative.startsWith("dcmimg/") || relative == "local.mdb")
                continue;
            QDir().mkpath(QFileInfo(program + "/" + relative).path());
            QFile::copy(from, program + "/" + relative);
        }
        if (!QFileInfo::exists(program + "/defaultlocal.mdb") || !CreateLocalDatabase()) {
            std::printf("no database template in %s (build the program first)\n", qPrintable(shippedDir));
            return;
        }
        m_program = program;
    }
    QString path() const { return m_program; }
    QString tempPath() const { return m_temp.path(); }

private:
    QTemporaryDir m_temp;
    QString m_program;
};

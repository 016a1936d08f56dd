#pragma once
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "tests/support/testdatabase.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <QLocale>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

// Records every message box and answers from a script (No when the script is empty).
class StandInMessageBoxes : public MessageBoxes
{
public:
    struct Shown
    {
        QString text;
        Icon icon;
        Buttons buttons;
        QString title;
    };
    std::vector<Shown> shown;
    std::deque<Answer> answers;

    Answer show(QWidget *, const QString &text, Icon icon, Buttons buttons, const QString &title) override
    {
        shown.push_back({text, icon, buttons, title});
        // A box with only an Ok button uses up no answer, so a script lists just the replies to
        // real questions, in the order they are asked.
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (answers.empty())
            return Answer::No;
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

// A fresh program folder with local.mdb made from the template, a clean current patient and
// stand-in message boxes.
class DatabaseFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the database template is needed of the shipped files.
        folder = std::make_unique<TempProgramFolder>(false);
        ASSERT_TRUE(CreateDatabaseFromTemplate(*folder));
        // The database object outlives a single test; shutting it down here and in TearDown keeps
        // a connection from reaching into another test's folder.
        ImageDatabase::instance().shutdown();
        Settings() = ProgramSettings();
        CurrentPatient().reset();
        PatientRows &rows = PatientFields();
        const QStringList labels{"Owner", "Patient ID", "Patient", "Birth date", "Sex", "Accession", "Body part", "Description"};
        // The list counts from 0 and the rows from 1, so labels[1], "Patient ID", belongs to row
        // 2.
        for (int i = 0; i < labels.size(); ++i)
            rows.setLabel(i + 1, labels[i]);
        MessageBoxes::setStandIn(&boxes);
        // Dates such as "5. März 1990" depend on the locale, so it is fixed instead of taken from
        // the machine.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        ImageDatabase::instance().shutdown();
        QLocale::setDefault(QLocale::c());
        // Comes after the shutdown, because an open database file can keep the folder from being
        // deleted on Windows.
        folder.reset();
    }

    void setRows(const QStringList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            PatientFields().setText(i + 1, values[i]);
    }

    QStringList column(const QString &statement, const QVariantList &values = {})
    {
        return QueryColumn(statement, values);
    }
    void exec(const QString &statement, const QVariantList &values = {})
    {
        ASSERT_TRUE(ImageDatabase::instance().open());
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.prepare(statement)) << statement.toStdString();
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values[i]);
        ASSERT_TRUE(q.exec()) << statement.toStdString();
    }
    int count(const QString &statement, const QVariantList &values = {})
    {
        const QStringList c = column(statement, values);
        // -1 means that the query gave no row, which keeps it apart from a real count of 0.
        return c.isEmpty() ? -1 : c.first().toInt();
    }
    QString errorLog() const
    {
        QFile f(folder->file("Logs/Error.log"));
        // A log that cannot be opened, for instance because nothing was logged, reads as empty
        // text.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    std::unique_ptr<TempProgramFolder> folder;
    StandInMessageBoxes boxes;
};

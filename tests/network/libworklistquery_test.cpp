/*
 * Runs worklist queries against a provider started inside the test on the local machine and checks
 * the answers, the errors and the log lines they leave. One helper builds a valid query that a
 * test can spoil in a single place, another supplies the identifier for today's steps, and a third
 * turns a thrown LibError into a plain number. The provider has to be started before its port and
 * title are put into a query.
 */
#include "network/worklistquery.h"
#include "platform/dicomlogview.h"
#include "platform/liberror.h"
#include "platform/libworklistquery.h"
#include "dicompeers.h"
#include "worklistprovider.h"
#include <QCoreApplication>
#include <QDate>
#include <QSignalSpy>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

LibWorklistQuery queryTo(int port, const QString &called, const QString &calling = "PAXSCAN")
{
    LibWorklistQuery q;
    q.Node = "127.0.0.1";
    q.Port = QString::number(port);
    q.CalledAE = called;
    q.CallingAE = calling;
    q.ConnectTimeoutSeconds = 5;
    q.NetworkTimeoutSeconds = 5;
    return q;
}

LibDataSet todaysSteps() { return BuildWorklistIdentifier({"", "", "", QDate::currentDate()}); }

// Returns 0 when DoQuery came back without throwing, and description is then left untouched.
// Exceptions other than LibError pass through and fail the test.
int errorOf(const LibWorklistQuery &q, QString *description = nullptr)
{
    try {
        q.DoQuery(todaysSteps());
    } catch (const LibError &e) {
        if (description)
            *description = e.description();
        return e.number();
    }
    return 0;
}

} // namespace

TEST(LibWorklistQuery, AnswersKeepTheirSequencesAndValues)
{
    WorklistProvider provider;
    WorklistEntryText e;
    e.patientName = "Müller^Jörg";
    e.patientId = "P7";
    // Dated today because todaysSteps asks for the current date.
    e.date = QDate::currentDate().toString("yyyyMMdd");
    e.time = "101500";
    e.codeValue = "XR9";
    ASSERT_TRUE(provider.addEntry(e.dump())) << provider.error().toStdString();
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    const LibDataSetList answers = queryTo(provider.port(), provider.aeTitle()).DoQuery(todaysSteps());
    ASSERT_EQ(answers.Count(), 1);
    // Items count from 1, so with one answer Item(2) is already out of range and has to throw.
    const LibDataSet a = answers.Item(1);
    EXPECT_EQ(a.PatientName(), "Müller^Jörg");
    EXPECT_EQ(a.PatientID(), "P7");
    // The start time sits in the first item of the Scheduled Procedure Step Sequence, not at the
    // top level, so this fails if nested sequences are lost or flattened.
    EXPECT_EQ(a.Sequence(0x0040, 0x0100).Item(1).Attributes().Item(0x0040, 0x0003).Text(), "101500");
    EXPECT_EQ(a.Sequence(0x0032, 0x1064).Item(1).Attributes().Item(0x0008, 0x0100).Text(), "XR9");
    EXPECT_TRUE(a.DateOfBirth().isNull()) << "no birth date in the answer";
    EXPECT_THROW(answers.Item(2), LibError);
}

TEST(LibWorklistQuery, FailuresAreReportedWithTheirKind)
{
    WorklistProvider provider;
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    int heldPort = 0;
    const int held = holdPort(heldPort); // accepts the connection, never answers
    ASSERT_GE(held, 0);
    // Most rows spoil one value of a query that would otherwise reach the running provider.
    // SEVENTEEN-LETTERS has 17 characters, one more than the 16 DICOM allows for an AE title.
    const struct
    {
        const char *what;
        LibWorklistQuery query;
        int error;
    } cases[] = {
        {"port no number", [&] { auto q = queryTo(provider.port(), provider.aeTitle()); q.Port = "10x4"; return q; }(),
         LibError::BadNetworkArguments},
        {"port 0", queryTo(0, provider.aeTitle()), LibError::BadNetworkArguments},
        {"no host", [&] { auto q = queryTo(provider.port(), provider.aeTitle()); q.Node = " "; return q; }(),
         LibError::BadNetworkArguments},
        {"no calling AE title", queryTo(provider.port(), provider.aeTitle(), ""), LibError::BadNetworkArguments},
        {"called AE title too long", queryTo(provider.port(), "SEVENTEEN-LETTERS"), LibError::BadNetworkArguments},
        {"nobody listens", queryTo(freePort(), "WLPROVIDER"), LibError::ConnectionFailed},
        {"peer never answers", queryTo(heldPort, "WLPROVIDER"), LibError::ConnectionFailed},
        {"unknown query root", [&] { auto q = queryTo(provider.port(), provider.aeTitle()); q.Root = "PATIENT"; return q; }(),
         LibError::BadNetworkArguments},
    };
    for (const auto &c : cases) {
        QString description;
        EXPECT_EQ(errorOf(c.query, &description), c.error) << c.what;
        EXPECT_FALSE(description.isEmpty()) << c.what;
    }
    ::close(held);
}

TEST(LibWorklistQuery, ProviderRefusingTheCalledTitleIsAnError)
{
    WorklistProvider provider;
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    QString description;
    const int error = errorOf(queryTo(provider.port(), "NOSUCHTITLE"), &description);
    // An unknown title may be turned down with the association or only at the query, so both
    // numbers pass, but 0 does not.
    EXPECT_TRUE(error == LibError::AssociationRejected || error == LibError::QueryFailed) << error;
    EXPECT_FALSE(description.isEmpty());
}

TEST(DicomLogView, ShowsTheQueryOnlyWhileItsLevelIsSet)
{
    WorklistProvider provider;
    ASSERT_TRUE(provider.start()) << provider.error().toStdString();
    DicomLogView view;
    const LibWorklistQuery q = queryTo(provider.port(), provider.aeTitle());
    q.DoQuery(todaysSteps());
    // Events are processed before the lines are read, so that an empty list cannot merely mean
    // that delivery is still pending.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.Lines().isEmpty()) << "level 0 shows nothing";

    view.Log().setLogLevel(63);
    q.DoQuery(todaysSteps());
    QCoreApplication::processEvents();
    const QStringList lines = view.Lines();
    EXPECT_TRUE(lines.join('\n').contains("WLPROVIDER")) << lines.join('\n').toStdString();

    view.Log().setLogLevel(0);
    q.DoQuery(todaysSteps());
    QCoreApplication::processEvents();
    // Going back to level 0 stops new lines but keeps those already shown, hence the comparison
    // with the saved list.
    EXPECT_EQ(view.Lines(), lines);
}

#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A modality worklist provider for tests: wlmscpfs from the dcmtk package on a free port of
// 127.0.0.1, answering calls to its AE title from worklist files made by the test from dump
// texts (dump2dcm). Stopped when the object goes.
class WorklistProvider
{
public:
    explicit WorklistProvider(const QString &aeTitle = QStringLiteral("WLPROVIDER"));
    ~WorklistProvider();

    // Adds one scheduled step: a dump text as dump2dcm reads it. False when it cannot be written.
    bool addEntry(const QString &dump);
    // Starts listening; false (with the reason in error()) when the provider does not come up.
    bool start();
    void stop();

    int port() const { return m_port; }
    QString aeTitle() const { return m_aet; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QString m_aet;
    int m_port = 0;
    int m_entries = 0;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};

// A dump text of one scheduled step. Empty values leave an attribute out; codeValue "" leaves the
// Requested Procedure Code Sequence out.
struct WorklistEntryText
{
    QString patientName, patientId, birthDate, sex;
    QString accession, bodyPart, referringPhysician, institution;
    QString codeValue;                 // of the Requested Procedure Code Sequence
    QString stationAet, stationName;   // of the scheduled step
    QString modality = QStringLiteral("DX");
    QString date;                      // "yyyymmdd"
    QString time;                      // "HHMMSS"
    QString dump() const;
};

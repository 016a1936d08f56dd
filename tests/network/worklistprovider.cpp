/*
 * Serves test appointments through dcmtk's wlmscpfs, run as a child process on a temporary folder.
 * Each entry is converted from dump text to a worklist file by dump2dcm; start() then picks a
 * port, launches the server and returns once it accepts connections, so port() is meaningful only
 * afterwards. The destructor ends the process before the folder goes.
 */
#include "worklistprovider.h"
#include "dicompeers.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

WorklistProvider::WorklistProvider(const QString &aeTitle) : m_aet(aeTitle)
{
    // wlmscpfs looks for its files in a subfolder named after the called AE title.
    QDir(m_dir.path()).mkpath(m_aet);
    // wlmscpfs locks a file of this name while it reads the folder, so it must exist; opening it
    // for writing creates it.
    QFile lock(m_dir.filePath(m_aet + QStringLiteral("/lockfile")));
    lock.open(QIODevice::WriteOnly);
}

WorklistProvider::~WorklistProvider() { stop(); }

bool WorklistProvider::addEntry(const QString &dump)
{
    // Counted up before use, so even a failed entry uses up its number and no file is overwritten.
    ++m_entries;
    const QString dumpFile = m_dir.filePath(QStringLiteral("entry%1.dump").arg(m_entries));
    QFile f(dumpFile);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Latin-1 matches the character set ISO_IR 100 that dump() declares.
    f.write(dump.toLatin1());
    f.close();
    const QString wl = m_dir.filePath(m_aet + QStringLiteral("/entry%1.wl").arg(m_entries));
    const PeerResult r = runPeer(QStringLiteral("dump2dcm"), {QStringLiteral("--write-xfer-little"), dumpFile, wl});
    if (r.exitCode != 0 || !QFile::exists(wl)) {
        m_error = r.output;
        return false;
    }
    return true;
}

bool WorklistProvider::start()
{
    // A second start replaces the running process and takes a new port.
    stop();
    m_port = freePort();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // One process serves all calls, so ending it leaves no children. Incomplete files are accepted
    // because dump() omits empty attributes.
    m_process->start(QStringLiteral("wlmscpfs"), {QStringLiteral("--single-process"), QStringLiteral("--disable-file-reject"),
                                                   QStringLiteral("--data-files-path"), m_dir.path(),
                                                   QString::number(m_port)});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("wlmscpfs did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // A started process is not yet listening, so the port is tried every 20 ms for up to 10
    // seconds, or until the process exits.
    while (clock.elapsed() < 10000) {
        if (canConnect(m_port))
            return true;
        if (m_process->state() != QProcess::Running)
            break;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("wlmscpfs does not listen: ") + QString::fromLocal8Bit(m_process->readAll());
    return false;
}

void WorklistProvider::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Asks politely first and kills only after 5 seconds.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

QString WorklistEntryText::dump() const
{
    QStringList lines;
    // Gives lines such as (0010,0020) LO [P001].
    const auto put = [&lines](const char *tag, const char *vr, const QString &value) {
        if (!value.isEmpty())
            lines << QStringLiteral("(%1) %2 [%3]").arg(QLatin1String(tag), QLatin1String(vr), value);
    };
    lines << QStringLiteral("(0008,0005) CS [ISO_IR 100]");
    put("0008,0050", "SH", accession);
    put("0008,0080", "LO", institution);
    put("0008,0090", "PN", referringPhysician);
    put("0010,0010", "PN", patientName);
    put("0010,0020", "LO", patientId);
    put("0010,0030", "DA", birthDate);
    put("0010,0040", "CS", sex);
    put("0018,0015", "CS", bodyPart);
    if (!codeValue.isEmpty()) {
        lines << QStringLiteral("(0032,1064) SQ") << QStringLiteral("(fffe,e000) -");
        // Written untrimmed, so tests can send blanks around the code.
        put("0008,0100", "SH", codeValue);
        put("0008,0102", "SH", QStringLiteral("LOCAL"));
        put("0008,0104", "LO", QStringLiteral("Procedure ") + codeValue.trimmed());
        lines << QStringLiteral("(fffe,e00d) -") << QStringLiteral("(fffe,e0dd) -");
    }
    lines << QStringLiteral("(0040,0100) SQ") << QStringLiteral("(fffe,e000) -");
    put("0008,0060", "CS", modality);
    put("0040,0001", "AE", stationAet);
    put("0040,0002", "DA", date);
    put("0040,0003", "TM", time);
    put("0040,0009", "SH", QStringLiteral("SPS-") + patientId);
    put("0040,0010", "SH", stationName);
    lines << QStringLiteral("(fffe,e00d) -") << QStringLiteral("(fffe,e0dd) -");
    put("0040,1001", "SH", QStringLiteral("RP-") + patientId);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

/*
 * Passes the messages of DCMTK's root logger to the log controls and, on request, to a rolling
 * file. setLogLevel() hooks a control's capture appender to the root logger or takes it off, and
 * applyRootLevel() then works out the root level from the controls still active. StartLog() and
 * StopLog() handle the file on their own and leave the level alone, so the file gets what the root
 * level lets through. One process-wide mutex covers these changes; each control's sink has another
 * for delivery.
 */
#include "platform/libdicomlog.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/fileap.h>
#include <dcmtk/oflog/layout.h>
#include <dcmtk/oflog/spi/logevent.h>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace log4 = dcmtk::log4cplus;

// The receiver of the captured messages; the appender keeps it, the control may go first.
struct LibDicomLog::Sink
{
    // Guards owner. It is held during the whole emit, so the destructor cannot clear owner in the
    // middle of a delivery.
    std::mutex mutex;
    LibDicomLog *owner = nullptr;
};

namespace {

const char *kPattern = "%D{%Y-%m-%d %H:%M:%S} %5p %m%n";

// Hands every message to the control's sink, as one line without its line end.
class CaptureAppender : public log4::Appender
{
public:
    explicit CaptureAppender(std::shared_ptr<LibDicomLog::Sink> sink) : m_sink(std::move(sink))
    {
        OFunique_ptr<log4::Layout> l(new log4::PatternLayout(kPattern));
        setLayout(OFmove(l));
    }
    // destructorImpl() closes the appender through the virtual close(), so it has to be called
    // here, while this class still exists.
    ~CaptureAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    // Runs on the thread that logs. A directly connected slot runs there too, with the sink still
    // locked.
    void append(const log4::spi::InternalLoggingEvent &event) override
    {
        QString line = QString::fromLocal8Bit(formatEvent(event).c_str());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        std::lock_guard<std::mutex> lock(m_sink->mutex);
        if (m_sink->owner)
            emit m_sink->owner->messageLogged(line);
    }

private:
    std::shared_ptr<LibDicomLog::Sink> m_sink;
};

// The toolkit's root logger is shared by every control: its level follows the most detailed
// control that is active, and the toolkit's own appenders (the console) keep the level they had.
struct RootState
{
    std::mutex mutex;
    // The level each active control asked for; a control at level 0 has no entry.
    std::map<const LibDicomLog *, int> active;
    // True while previousLevel and quietened hold saved values that are still to be put back.
    bool raised = false;
    log4::LogLevel previousLevel = OFLogger::WARN_LOG_LEVEL;
    std::vector<std::pair<log4::SharedAppenderPtr, log4::LogLevel>> quietened;
};

RootState &rootState()
{
    static RootState state;
    return state;
}

log4::LogLevel levelFor(int mask)
{
    // Compared as a number, not bit by bit: 1 to 31 give INFO, 32 and up give DEBUG.
    if (mask >= 32)
        return OFLogger::DEBUG_LOG_LEVEL;
    if (mask > 0)
        return OFLogger::INFO_LOG_LEVEL;
    return OFLogger::OFF_LOG_LEVEL;
}

bool ownAppender(const log4::SharedAppenderPtr &a)
{
    // Both names built in the constructor start with this prefix. If they stopped matching,
    // applyRootLevel() would raise the thresholds of the program's own appenders as well.
    return QString::fromLocal8Bit(a->getName().c_str()).startsWith(QLatin1String("xray-dicom-"));
}

// Called with the state locked.
void applyRootLevel(RootState &s)
{
    log4::Logger root = log4::Logger::getRoot();
    int mask = 0;
    // The highest level wins: controls at 8 and 32 give 32, so DEBUG.
    for (const auto &entry : s.active)
        mask = std::max(mask, entry.second);
    if (mask > 0) {
        // Saved only on the first activation. A second control would otherwise store the raised
        // level as the one to go back to.
        if (!s.raised) {
            s.previousLevel = root.getLogLevel();
            const log4::LogLevel keep = s.previousLevel == log4::NOT_SET_LOG_LEVEL ? OFLogger::WARN_LOG_LEVEL
                                                                                   : s.previousLevel;
            for (log4::SharedAppenderPtr &a : root.getAllAppenders()) {
                if (ownAppender(a))
                    continue;
                s.quietened.emplace_back(a, a->getThreshold());
                // With a previous level of WARN, an appender without a threshold is set to WARN
                // and stays quiet when the root goes to DEBUG; one already at ERROR keeps ERROR.
                if (a->getThreshold() < keep)
                    a->setThreshold(keep);
            }
            s.raised = true;
        }
        root.setLogLevel(levelFor(mask));
    } else if (s.raised) {
        root.setLogLevel(s.previousLevel);
        for (auto &entry : s.quietened)
            entry.first->setThreshold(entry.second);
        s.quietened.clear();
        s.raised = false;
    }
}

} // namespace

LibDicomLog::LibDicomLog(QObject *parent) : QObject(parent), m_sink(std::make_shared<Sink>())
{
    m_sink->owner = this;
    // The object's address keeps the names apart between living controls, since appenders are
    // found and removed by name.
    const QString id = QString::number(reinterpret_cast<quintptr>(this), 16);
    m_captureName = QStringLiteral("xray-dicom-view-") + id;
    m_fileName = QStringLiteral("xray-dicom-file-") + id;
}

LibDicomLog::~LibDicomLog()
{
    StopLog();
    detach();
    // The appender shares the sink and may outlast the control, so owner is cleared under the
    // lock; append() then drops the message.
    std::lock_guard<std::mutex> lock(m_sink->mutex);
    m_sink->owner = nullptr;
}

void LibDicomLog::setLogLevel(int level)
{
    m_level = level < 0 ? 0 : level;
    if (m_level > 0)
        attach();
    else
        detach();
}

void LibDicomLog::attach()
{
    RootState &s = rootState();
    std::lock_guard<std::mutex> lock(s.mutex);
    log4::Logger root = log4::Logger::getRoot();
    if (!m_attached) {
        log4::SharedAppenderPtr capture(new CaptureAppender(m_sink));
        capture->setName(m_captureName.toLocal8Bit().constData());
        root.addAppender(capture);
        m_attached = true;
    }
    // Entered before applyRootLevel(), which reads the map. A repeated call with another level
    // only changes this entry and keeps the appender.
    s.active[this] = m_level;
    applyRootLevel(s);
}

void LibDicomLog::detach()
{
    RootState &s = rootState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (m_attached) {
        log4::Logger::getRoot().removeAppender(m_captureName.toLocal8Bit().constData());
        m_attached = false;
    }
    s.active.erase(this);
    applyRootLevel(s);
}

bool LibDicomLog::StartLog(const QString &path)
{
    // Frees the appender name and closes the earlier file, even if the new one then fails to open.
    // It locks the state mutex itself, so it must run before the lock below.
    StopLog();
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // Opening is tried here, so that a file that cannot be written is reported to the caller.
    {
        QFile probe(path);
        if (!probe.open(QIODevice::Append | QIODevice::WriteOnly))
            return false;
    }
    try {
        // MaxLogSize counts units of 1024 bytes: 500 gives 512000, and zero or less falls back to
        // 1000, so 1024000.
        const long maxBytes = long(MaxLogSize > 0 ? MaxLogSize : 1000) * 1024L;
        log4::SharedAppenderPtr file(
            new log4::RollingFileAppender(OFString(path.toLocal8Bit().constData()), maxBytes, 1, true));
        file->setName(m_fileName.toLocal8Bit().constData());
        OFunique_ptr<log4::Layout> layout(new log4::PatternLayout(kPattern));
        file->setLayout(OFmove(layout));
        RootState &s = rootState();
        std::lock_guard<std::mutex> lock(s.mutex);
        log4::Logger::getRoot().addAppender(file);
        m_fileActive = true;
        m_filePath = path;
    } catch (...) {
        m_fileActive = false;
    }
    return m_fileActive;
}

void LibDicomLog::StopLog()
{
    if (!m_fileActive)
        return;
    RootState &s = rootState();
    std::lock_guard<std::mutex> lock(s.mutex);
    log4::Logger root = log4::Logger::getRoot();
    // Fetched before the removal, as the name finds nothing afterwards; this reference keeps the
    // appender alive until it is closed.
    log4::SharedAppenderPtr file = root.getAppender(m_fileName.toLocal8Bit().constData());
    root.removeAppender(m_fileName.toLocal8Bit().constData());
    if (file.get())
        file->close();
    m_fileActive = false;
}

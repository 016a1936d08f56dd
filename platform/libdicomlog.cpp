#include "platform/libdicomlog.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/fileap.h>
#include <dcmtk/oflog/layout.h>
#include <memory>

namespace {
const char *kAppenderName = "xray-dicom-log";
}

bool LibDicomLog::StartLog(const QString &path)
{
    StopLog();
    try {
        const long maxBytes = long(MaxLogSize > 0 ? MaxLogSize : 1000) * 1024L;
        dcmtk::log4cplus::SharedAppenderPtr file(new dcmtk::log4cplus::RollingFileAppender(
            OFString(path.toLocal8Bit().constData()), maxBytes, 1, true));
        file->setName(kAppenderName);
        OFunique_ptr<dcmtk::log4cplus::Layout> layout(
            new dcmtk::log4cplus::PatternLayout("%D{%Y-%m-%d %H:%M:%S} %5p %m%n"));
        file->setLayout(OFmove(layout));
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        root.addAppender(file);
        OFLogger::LogLevel level = OFLogger::OFF_LOG_LEVEL;
        if (LogLevel >= 32)
            level = OFLogger::DEBUG_LOG_LEVEL;
        else if (LogLevel > 0)
            level = OFLogger::INFO_LOG_LEVEL;
        root.setLogLevel(level);
        m_active = true;
    } catch (...) {
        m_active = false;
    }
    return m_active;
}

void LibDicomLog::StopLog()
{
    if (!m_active)
        return;
    dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
    root.removeAppender(kAppenderName);
    root.setLogLevel(OFLogger::WARN_LOG_LEVEL);
    m_active = false;
}

// edge.exe: the outside enhancement program. Started without arguments in the program folder, it
// takes its job from "edge.def" there (five lines: working input, output, width, height, parameter
// file) and runs the enhancement filter on it. The output is written under a temporary name and
// renamed, so the scan watcher never sees half a file. Exit code: the filter's result (0 success),
// 1 when the job file cannot be read.
#include "platform/cvimageenhancement.h"
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile job(QStringLiteral("edge.def"));
    if (!job.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "edge: no edge.def in the working folder\n");
        return 1;
    }
    QStringList lines = QString::fromLocal8Bit(job.readAll()).split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed(); // CR LF or LF; the numbers carry a blank for the sign
    bool okWidth = false, okHeight = false;
    const qint32 width = lines.value(2).toInt(&okWidth);
    const qint32 height = lines.value(3).toInt(&okHeight);
    if (lines.size() < 5 || lines[0].isEmpty() || lines[1].isEmpty() || !okWidth || !okHeight) {
        std::fprintf(stderr, "edge: edge.def does not hold a job\n");
        return 1;
    }
    const qint32 result = CV_ImageEnhancement(lines[0], lines[1], width, height, lines[4], nullptr);
    if (result != CvResult::Success)
        std::fprintf(stderr, "edge: enhancement failed with result %d\n", int(result));
    return int(result);
}

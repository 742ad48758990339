#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fstream>
#include <string>

// A sparse file of `size` bytes that starts with `start`: a file chosen in a dialog that would
// take as much memory as its size if it were read whole.
inline bool writeSparseFile(const QString& path, const QByteArray& start, qint64 size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(start) == start.size() && file.resize(size);
}

// The process's peak resident memory in KiB since the last resetPeakMemory(), from
// /proc/self/status; 0 when unknown.
inline long peakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Starts a new peak at the memory in use now.
inline bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// While it lives, the lines logged on one category are kept in lines() instead of printed;
// every other line goes to the handler that was installed before. One at a time. Other threads
// (a driver's start-up) may log meanwhile.
class CategoryLog {
public:
    explicit CategoryLog(const char* category) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_category = category;
        s_lines.clear();
        s_previous = qInstallMessageHandler(&CategoryLog::handle);
    }
    ~CategoryLog() {
        std::lock_guard<std::mutex> lock(s_mutex);
        qInstallMessageHandler(s_previous);
    }
    CategoryLog(const CategoryLog&) = delete;
    CategoryLog& operator=(const CategoryLog&) = delete;

    // Read on the thread that logs the category.
    static QStringList& lines() { return s_lines; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        QtMessageHandler previous = nullptr;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            if (context.category && s_category == context.category) {
                s_lines.append(message);
                return;
            }
            previous = s_previous;
        }
        previous(type, context, message);
    }

    inline static std::mutex s_mutex;
    inline static QByteArray s_category;
    inline static QStringList s_lines;
    inline static QtMessageHandler s_previous = nullptr;
};

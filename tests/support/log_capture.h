/*
 * Swaps in a Qt message handler that appends each message's text to a static, mutex-guarded list,
 * and puts the earlier handler back on destruction; every capture shares that one list and saved
 * handler.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace vktest {

// Records every Qt log line (the developer log among them) written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        // The list is cleared first, so lines() holds only what was logged after this capture
        // began.
        s_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(s_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }
    // The lines that start with `prefix`.
    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }

private:
    // Any thread that logs may call this, hence the lock; the message type and context are
    // dropped.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard lock(s_mutex);
        s_lines.append(message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
};

} // namespace vktest

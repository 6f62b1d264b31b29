/*
 * Appends timestamped start-up milestones to a file named by an environment variable.
 */
#include "ui/startup_trace.h"

#include <QByteArray>

#include <cstdio>
#include <ctime>

namespace vk {

void startupTrace(const char *event)
{
    // Read once per process; later changes to the variable are ignored.
    static const QByteArray path = qgetenv("VK_STARTUP_TRACE");
    if (path.isEmpty())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Opened and closed on each call, so every line reaches the file; a failed open drops the
    // event.
    if (std::FILE *file = std::fopen(path.constData(), "a")) {
        std::fprintf(file, "%s %lld\n", event, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(file);
    }
}

} // namespace vk

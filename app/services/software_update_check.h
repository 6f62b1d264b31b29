#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace vk {

// What the portal names as the newest build of the program.
struct LatestUpdate {
    QString version;     // the running version when the portal names none
    QString downloadUrl; // empty when the portal names none
};

// The portal's update check: one GET of its API with the action
// "get_latest_update" for the platform "windows" (the only platform the
// portal knows, also on Linux), through an HTTP client of its own and with
// no headers of ours. Failures: TimeoutError past the limit of the whole
// exchange, the HTTP client's ClientError, StateError("HTTP <status>") for a
// status outside 200-299, FormatError("Invalid update response") for a reply
// that is not an object whose "ok" is the boolean true (and the reply
// reader's FormatError for one that is not JSON).
class SoftwareUpdateCheck {
public:
    SoftwareUpdateCheck() = delete;

    static QCoro::Task<LatestUpdate> fetchLatest();
    // The answer of the last check of this run that succeeded, none before
    // one has (pages say "up to date" only after one).
    static std::optional<LatestUpdate> lastSucceeded();
    // True when the last check that succeeded named no newer version.
    static bool knownUpToDate();

    // The limit of the whole exchange, to the last byte of the body (15 s); tests shorten it.
    static std::chrono::milliseconds requestLimit();
    static void setRequestLimit(std::chrono::milliseconds limit);

    // -1, 0 or 1 as `a` is older than, the same as or newer than `b`. Parts
    // between dots are whole decimal numbers (a sign and blanks around
    // allowed), anything else counts as 0, missing parts too; numbers of any
    // length compare by value.
    static int compareVersions(const QString &a, const QString &b);
};

} // namespace vk

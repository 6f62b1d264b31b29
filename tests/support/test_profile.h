#pragma once

#include <QString>
#include <QTemporaryDir>

namespace vktest {

// A private HOME and XDG folders for one test process, so no test touches
// the real user's data; the secure store files its entries under a service
// name of this process alone.
class TestProfile {
public:
    TestProfile();
    ~TestProfile();
    void applyToApplication();
    static QString root();
    // A store file under the profile, with any earlier copy (and its WAL
    // files) removed.
    static QString freshStorePath(const char *name);

private:
    QTemporaryDir m_dir;
};

} // namespace vktest

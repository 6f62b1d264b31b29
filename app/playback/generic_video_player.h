#pragma once

#include "base/http_client.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vk {

// What the platform's generic video player reports.
struct GenericVideoPlayerValue {
    bool initialized = false;
    bool playing = false;
    std::chrono::microseconds position{0};
    double volume = 1.0; // 0..1
    QString errorDescription;
};

// The platform's generic video player: a network address with request
// headers, initialise, volume from 0 to 1, play, dispose, and its reports.
class GenericVideoPlayer : public QObject {
    Q_OBJECT
public:
    ~GenericVideoPlayer() override = default;
    virtual const GenericVideoPlayerValue &value() const = 0;
    virtual QCoro::Task<void> initialize() = 0;
    virtual QCoro::Task<void> setVolume(double volume) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> dispose() = 0;

Q_SIGNALS:
    void valueChanged();
};

using GenericVideoPlayerFactory =
    std::function<std::unique_ptr<GenericVideoPlayer>(const QString &url, const HttpHeaders &headers)>;

// This platform has no generic video player: raises StateError at once.
std::unique_ptr<GenericVideoPlayer> createPlatformVideoPlayer(const QString &url, const HttpHeaders &headers);

} // namespace vk

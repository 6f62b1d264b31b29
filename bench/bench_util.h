#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vkbench {

// Peak resident memory of this process so far, in MB (VmHWM).
double peakResidentMb();
// Starts a new peak measurement (Linux: resets VmHWM to the present size).
void resetPeak();
// Current resident memory, in MB (VmRSS).
double residentMb();
// Milliseconds one call of fn takes.
double timeMs(const std::function<void()> &fn);
double median(std::vector<double> values);
// Prints the closing line "NAME key=value ..." that bench/run reports.
void report(const QString &name, const std::vector<std::pair<QString, double>> &figures);
// A folder for generated inputs (bench/out/ in the build tree).
QString outDir();
// An HLS recording made by ffmpeg once, kept in outDir()/name: the lavfi
// source video (and sine source audio when not empty), H.264 with a key frame
// every gop frames (AAC audio), segments of segmentSeconds. Returns its folder
// (index.m3u8, segN.ts); exits when ffmpeg fails.
QString makeHlsMedia(const QString &name, const QString &video, const QString &audio, int gop, int segmentSeconds);
// Runs the event loop for ms milliseconds, waiting up to waitMs for events a turn.
void spin(int ms, int waitMs = 2);
// Runs the event loop until done() holds (true) or limitMs pass (false).
bool spinUntil(const std::function<bool()> &done, int limitMs, int waitMs = 2);
// The value 95 % of the way up the sorted values; 0 for none.
double percentile95(std::vector<double> values);

} // namespace vkbench

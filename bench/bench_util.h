#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace vkbench {

// Peak resident memory of this process so far, in MB (VmHWM).
double peakResidentMb();
// Current resident memory, in MB (VmRSS).
double residentMb();
// Milliseconds one call of fn takes.
double timeMs(const std::function<void()> &fn);
double median(std::vector<double> values);
// Prints the closing line "NAME key=value ..." that bench/run reports.
void report(const QString &name, const std::vector<std::pair<QString, double>> &figures);
// A folder for generated inputs (bench/out/ in the build tree).
QString outDir();

} // namespace vkbench

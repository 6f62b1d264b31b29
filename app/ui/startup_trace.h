#pragma once

namespace vk {

// Start-up milestones for tests and benchmarks: when VK_STARTUP_TRACE names a
// file, each call appends "<event> <CLOCK_MONOTONIC nanoseconds>" to it.
void startupTrace(const char *event);

} // namespace vk

// The tick clock behind jiffies.
#pragma once

#include <cstdint>
#include <ctime>

namespace hostk {

// Starts the tick clock now, at the given jiffies value.
void jiffies_boot(std::uint32_t initial);
// The monotonic-clock moment at which jiffies reach the given value (taken as
// at most 2^31 ticks ahead of now).
timespec jiffies_to_monotonic(unsigned long value);

constexpr std::uint32_t kHz = 100;
// As on Linux, jiffies start 300 seconds before they wrap.
constexpr std::uint32_t kInitialJiffies = static_cast<std::uint32_t>(-300 * static_cast<int>(kHz));

}  // namespace hostk

// The accuracy of OSAL_taskDelay, measured in the calling task.
#pragma once

#include <string>

namespace bench {

// Prints, for delays of 10, 20 and 100 ms, the real sleep in ticks
// (minimum, median, maximum of samples delays), started back to back and
// at a random moment within a tick; also written to out_path unless empty.
void delay_table(int samples, const std::string &out_path);

}  // namespace bench

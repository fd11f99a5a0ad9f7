// How fairly the contended mutex serves its tasks, measured in the calling
// task beside the host's mutex.
#pragma once

#include <string>

namespace bench {

// For 4 and 16 tasks that take and give one mutex for milliseconds each,
// prints the operations that each task got through and the worst wait of
// each (the longest single acquire): a task that others keep overtaking
// shows there. Also written to out_path unless empty.
void fairness_table(int milliseconds, const std::string &out_path);

}  // namespace bench

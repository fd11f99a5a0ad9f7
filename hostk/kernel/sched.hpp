// The scheduler's side of the current task (kernel/sched.cpp), for the task
// and process code that attaches host threads to tasks.
#pragma once

struct task_struct;

namespace hostk {

// Attaches the calling host thread to a kernel task as its current (or
// detaches it, with nullptr).
void set_current(task_struct *task);

}  // namespace hostk

// The task table's lock, for the code that reads or writes what it guards
// (the table itself is kernel/pid.cpp's).
#pragma once

#include <mutex>

struct task_struct;

namespace hostk {

// Guards the task table, the pid cursor and the fields of a task that ps
// reads from other threads (comm, policy, priority, nice).
extern std::mutex tasklist_lock;
// Whether the task is in the table (tasklist_lock held): only then does its
// host thread still run.
bool task_hashed_locked(const task_struct *task);

}  // namespace hostk

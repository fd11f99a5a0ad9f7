// The state of every task, as SysRq-T shows it (show_state.cpp).
#pragma once

namespace hostk {

// Every task into the kernel log: name, state, pid, what it waits on
// (semaphore, FIFO, socket, delay) and its call trace.
void show_state();

}  // namespace hostk

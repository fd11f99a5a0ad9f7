// The kernel's checks of the context that code runs in (sleep_in_atomic.cpp).
#pragma once

namespace hostk {

// "BUG: scheduling while atomic": the current task is about to sleep with
// preemption disabled or in an interrupt. Called where a task sleeps.
void check_schedule();

}  // namespace hostk

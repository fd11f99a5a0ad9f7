// The hosted kernel's hooks for the runner, the tests and the benchmarks:
// fault injection, counters, traces, user processes and the task table as
// seen from outside. Never called by modules, which see hostk/include only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct task_struct;

namespace hostk {

// ----- the heap ---------------------------------------------------------------
long kmalloc_live_blocks();
// Fault injection: fail the nth allocation from now on (1 = the next one), or
// every allocation while failing_all is set. Both off by default.
void kmalloc_fail_nth(long n);
void kmalloc_fail_all(bool failing_all);
// Fail count allocations from the nth from now on (count < 0: every one
// from the nth on); nth 0 or count 0 turns it off, as does shutdown().
// Replaces what kmalloc_fail_nth armed.
void kmalloc_fail_from(long nth, long count);
// Allocations asked for since the process started, failed ones included:
// the difference across a call is how many allocations the call makes.
long kmalloc_calls();

// ----- system calls -----------------------------------------------------------
// How trace lines look: the octets of a buffer shown before "..." (strace's
// -s), and the time of day first on each line (strace's -tt).
struct TraceFormat {
    std::size_t string_limit = 32;
    bool time_of_day = false;
};
// The trace of every system call and socket-layer call, in the style of
// strace: "" off, "-" into the kernel log (level 7), else into that file,
// which is truncated. false when the file cannot be opened (the trace is
// then off). Whenever the task table holds another task than the caller
// (the kernel's own ksoftirqd aside), a line starts with its task, "[pid 5
// name] ", as strace -f marks every line once a second process appears.
// boot() applies BootOptions.
bool set_strace(const std::string &destination, const TraceFormat &format = {});
// Fault injection: call number (target numbering) fails with target_error,
// without running, the nth time from now (1 = the next call), once; or every
// time. A new injection on a number replaces the old one. Cleared by
// shutdown().
void syscall_fail_nth(long number, long nth, int target_error);
void syscall_fail_all(long number, int target_error);
void syscall_fail_clear();
// The same from text, for a runner option: "NAME:ERROR" fails every call,
// "NAME:ERROR:N" the Nth from now ("open:ENOENT:1"). NAME is a system call
// or one of the socket layer's calls that kernel code makes directly
// (sock_create, sockfd_lookup, bind, setsockopt, sock_setsockopt,
// sock_sendmsg, sock_recvmsg). false when syscall_fault_problem finds one.
bool syscall_fail_parse(const std::string &spec);
// What is wrong with such a text, naming the part ("unknown call 'x'; the
// calls are ..."), or "" when it is right.
std::string syscall_fault_problem(const std::string &spec);
// The target number of a call by its name ("open"), or -1.
long syscall_number(const std::string &name);
// Its name by the number ("open"); "syscall_N" for a number without one.
std::string syscall_name(long number);
// Counts the system calls entered from now on (true) or stops counting.
// Counted calls take the watched path, as traced ones do: the common path
// carries no count.
void set_syscall_counting(bool on);
// Calls with the number entered while counting was on, failed and injected
// ones included: the difference across a call is how many of them the call
// makes.
long syscall_calls(long number);

// ----- files ------------------------------------------------------------------
// Open files (struct file) in the whole kernel: in any descriptor table or
// still referenced by a call in progress.
long files_open();

// ----- processes --------------------------------------------------------------
// A user process entered by the calling host thread: its own task, file table
// (0, 1 and 2 open), USER_DS. The thread is the process until the object
// goes, which closes the process's descriptors.
class UserProcess {
public:
    explicit UserProcess(const char *comm = "user");
    ~UserProcess();
    UserProcess(const UserProcess &) = delete;
    UserProcess &operator=(const UserProcess &) = delete;
    task_struct *task() const { return task_; }

private:
    task_struct *task_;
    task_struct *previous_;
};

// User memory of the current user process: kernel entries made with USER_DS
// accept only addresses inside such blocks (EFAULT otherwise). Freed with
// the process, or by free_user_memory.
void *alloc_user_memory(std::size_t size);
void free_user_memory(void *block);

// ----- tasks ------------------------------------------------------------------
// Tasks in the task table (user processes and kernel threads that have not
// ended), and task records not yet freed (ended ones included while still
// referenced).
std::size_t task_count();
long task_structs_live();
// Whether ended tasks leave their wakers for the next ones (they do from
// boot). Without, the kept ones are closed and each new task needs a
// descriptor of its own.
void task_wakers_keep(bool keep);
// Waits at most timeout_ms for the task with the pid to end; its exit status
// (low 8 bits), or nothing when it did not end in time or was never known.
std::optional<int> wait_task_exit(int pid, int timeout_ms);
// Lowers the pid limit: pids are handed out from 2 to limit - 1, then wrap.
// 0, or a limit above the default 32768, restores the default.
void set_pid_max(int limit);
// Makes the next kernel_thread fail with -ENOMEM, starting nothing.
void kernel_thread_fail_next();
// kernel_thread calls since the process started, failed ones included.
long kernel_thread_calls();
// The task list, one line per task: pid, state, policy, real-time priority,
// nice, command name.
std::string ps_listing();

}  // namespace hostk

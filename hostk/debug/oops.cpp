// The kernel's oops: a fault in kernel code (a kernel thread, a command's
// kernel code, an interrupt handler) is reported in the shape of the MIPS
// kernel's die(): what the fault was and where, the modules, the process,
// the call trace. The whole log then goes to standard error and the process
// ends: with a thread stopped at an arbitrary instruction, holding whatever
// it held, nothing else can be trusted to go on.
#include "debug/oops.hpp"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <ucontext.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "hostk.hpp"
#include "debug/stacktrace.hpp"
#include "kernel/task.hpp"

#include "linux/hardirq.h"
#include "linux/kernel.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HOSTK_SANITIZED 1
#include <sanitizer/common_interface_defs.h>
#else
#define HOSTK_SANITIZED 0
#endif

namespace hostk {

namespace {

#if defined(__mips__)
// A trap instruction (teq, the division by zero check) raises SIGTRAP.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
#else
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
#endif
constexpr std::size_t kFaultStackSize = 64 * 1024;
// A report that has not ended the process by then never will (it hangs on
// a lock that the faulting thread holds): the alarm ends it.
constexpr unsigned kReportSeconds = 30;
constexpr int kField = 2 * sizeof(unsigned long);
constexpr unsigned long kNullPage = 4096;

std::atomic<bool> bug_reported{false};
std::atomic<pid_t> reporting{0};  // the thread that reports an oops

#if !HOSTK_SANITIZED
// Each thread's stack for the fault handler, freed as the thread ends
// through a key's destructor: a thread_local object with a destructor would
// register it with the C library at first use, which aborts the process
// when the heap is full.
thread_local void *fault_stack __attribute__((tls_model("initial-exec"))) = nullptr;
pthread_key_t fault_stack_key;
pthread_once_t fault_stack_key_once = PTHREAD_ONCE_INIT;

void free_fault_stack(void *base)
{
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(base);
    fault_stack = nullptr;
}

void make_fault_stack_key() { pthread_key_create(&fault_stack_key, free_fault_stack); }
#endif

void write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// What die() is called with for each kind of fault on the target.
const char *die_text(int signal, const siginfo_t *info)
{
    switch (signal) {
    case SIGSEGV: return "Oops";
    case SIGBUS: return "Unhandled kernel unaligned access";
    case SIGILL: return "Reserved instruction in kernel code";
    case SIGTRAP: return "Trap instruction in kernel code";
    case SIGFPE:
        return info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF
                   ? "Trap instruction in kernel code"
                   : "FP exception in kernel code";
    }
    return "Oops";
}

// "Modules linked in:" as the kernel lists them, the newest first. Read
// from the dynamic linker's list, not the loader's table: the faulting
// thread may hold the table's lock (a fault in init).
std::string modules_linked_in()
{
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *raw) {
            std::string_view path = info->dlpi_name ? info->dlpi_name : "";
            if (path.ends_with(".ko") && info->dlpi_phnum > 0)
                static_cast<std::vector<std::string> *>(raw)->push_back(
                    module_of(info->dlpi_addr + info->dlpi_phdr[0].p_vaddr));
            return 0;
        },
        &names);
    std::string text;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        text += " " + *name;
    return text;
}

void report(int signal, const siginfo_t *info, void *ucontext, task_struct *task)
{
    Trace trace;
    capture_signal_trace(trace, ucontext);
    unsigned long pc = signal_pc(ucontext);
    unsigned long ra = trace.depth > 1 ? trace.frames[1] : 0;
    auto address = reinterpret_cast<unsigned long>(info->si_addr);
    if (signal == SIGSEGV)
        printk(KERN_ALERT "CPU 0 Unable to handle kernel %s at virtual address %0*lx, epc == "
                          "%0*lx, ra == %0*lx\n",
               address < kNullPage ? "NULL pointer dereference" : "paging request", kField,
               address, kField, pc, kField, ra);
    printk("%s[#1]:\n", die_text(signal, info));
    printk("epc   : %0*lx %s\n", kField, pc, symbolize(pc, false).c_str());
    printk("ra    : %0*lx %s\n", kField, ra, ra ? symbolize(ra).c_str() : "");
    if (signal == SIGBUS)
        printk("BadVA : %0*lx\n", kField, address);
    printk("Modules linked in:%s\n", modules_linked_in().c_str());
    printk("Process %s (pid: %d, threadinfo=%p, task=%p)\n", task->comm, task->pid,
           static_cast<void *>(&task->thread_info), static_cast<void *>(task));
    print_trace(trace);
    if (task->thread_info.preempt_count & (HARDIRQ_MASK | SOFTIRQ_MASK))
        printk(KERN_EMERG "Kernel panic - not syncing: Fatal exception in interrupt\n");
}

// Not kernel code (no task, or no kernel booted): the host's own fault.
void default_fault(int signal)
{
    std::signal(signal, SIG_DFL);
    raise(signal);
}

extern "C" void kernel_fault(int signal, siginfo_t *info, void *ucontext)
{
    task_struct *task = get_current();
    if (!task || !booted()) {
        default_fault(signal);
        return;
    }
    pid_t self = gettid();
    pid_t first = 0;
    if (!reporting.compare_exchange_strong(first, self)) {
        if (first == self) {
            static const char nested[] = "hostk: a fault while reporting an oops\n";
            write_all(STDERR_FILENO, nested, sizeof nested - 1);
            _exit(kExitOops);
        }
        // Another thread reports and ends the process.
        for (;;)
            pause();
    }
    alarm(kReportSeconds);
    report(signal, info, ucontext, task);
    std::fflush(nullptr);
    write_log_to_stderr();
    _exit(kExitOops);
}

#if HOSTK_SANITIZED
extern "C" void sanitizer_death() { write_log_to_stderr(); }
#endif

}  // namespace

void write_log_to_stderr()
{
    std::string log = dmesg();
    write_all(STDERR_FILENO, log.data(), log.size());
}

std::uintptr_t signal_pc(const void *ucontext)
{
    const auto *context = static_cast<const ucontext_t *>(ucontext);
#if defined(__mips__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#elif defined(__x86_64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(context->uc_mcontext.pc);
#else
#error "no program counter known for this host"
#endif
}

void oops_thread_init()
{
#if !HOSTK_SANITIZED
    if (fault_stack)
        return;
    pthread_once(&fault_stack_key_once, make_fault_stack_key);
    fault_stack = std::malloc(kFaultStackSize);
    if (!fault_stack)
        return;
    pthread_setspecific(fault_stack_key, fault_stack);
    stack_t stack{};
    stack.ss_sp = fault_stack;
    stack.ss_size = kFaultStackSize;
    sigaltstack(&stack, nullptr);
#endif
}

void oops_install()
{
    bug_reported.store(false);
    task_trace_install();
    // The unwinder sets itself up at its first walk, writing what every
    // later walk reads: it walks once here, before tasks walk at once (each
    // kmalloc's record does where frame pointers are not followed) and
    // before a fault's handler could be the first.
    Trace first_walk;
    capture_trace(first_walk);
#if HOSTK_SANITIZED
    __sanitizer_set_death_callback(sanitizer_death);
#else
    struct sigaction action {};
    action.sa_sigaction = kernel_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaction(signal, &action, nullptr);
#endif
}

void oops_remove()
{
#if HOSTK_SANITIZED
    __sanitizer_set_death_callback(nullptr);
#else
    for (int signal : kFaultSignals)
        std::signal(signal, SIG_DFL);
#endif
}

bool kernel_bug_reported() { return bug_reported.load(); }
void note_kernel_bug() { bug_reported.store(true); }

}  // namespace hostk

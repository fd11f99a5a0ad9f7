// The hosted kernel as a debugging kernel, seen as a developer sees it: the
// hostk program runs client modules with bugs in them, and each bug gives
// the kernel's report, naming the module, the function and the task, and
// an exit status that says what happened. The program runs as a process of
// its own (under qemu in the MIPS build), since an oops or a stop ends it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runner.hpp"

extern char **environ;

namespace {

const std::string kOsal = OSAL_KERNEL_KO;
const std::string kBuggy = std::string(LOADER_MODULE_DIR) + "/buggy.ko";

// The hostk program's command: the emulator's words first, where there is one.
std::vector<std::string> hostk_command()
{
    std::vector<std::string> words;
    std::string all = HOSTK_COMMAND;
    for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find('|', at);
        if (end == std::string::npos)
            end = all.size();
        if (end > at)
            words.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// A running hostk program with its output collected.
class Program {
public:
    explicit Program(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = hostk_command();
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // A plain signal state: the test's own may block what the program takes.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
    }

    // Reads until the standard output holds text (true) or the program
    // ended (false).
    bool wait_for_output(const std::string &text)
    {
        while (!contains(outcome_.out, text)) {
            if (!read_some())
                return false;
        }
        return true;
    }

    void signal(int number) { kill(pid_, number); }

    Outcome finish()
    {
        while (read_some()) {
        }
        int status = 0;
        while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return outcome_;
    }

private:
    // false once both streams are at their end.
    bool read_some()
    {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0)
            return false;
        if (poll(fds, 2, -1) < 0)
            return errno == EINTR;
        drain(fds[0], out_fd_, outcome_.out);
        drain(fds[1], err_fd_, outcome_.err);
        return true;
    }

    static void drain(const pollfd &ready, int &fd, std::string &into)
    {
        if (fd < 0 || !(ready.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            return;
        }
        close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    Outcome outcome_;
};

Outcome run_hostk(const std::vector<std::string> &args) { return Program(args).finish(); }

Outcome run_bug(const std::string &bug, std::vector<std::string> then = {"sleep", "500"})
{
    std::vector<std::string> args = {"insmod", kOsal, "insmod", kBuggy, "bug=" + bug};
    args.insert(args.end(), then.begin(), then.end());
    return run_hostk(args);
}

struct Fault {
    const char *bug;
    const char *first_line;  // what the report begins with
    const char *function;    // where the pc is
    const char *process;     // "Process NAME (pid: "
};

// Test names carry the case's name, not the bytes of its pointers.
void PrintTo(const Fault &fault, std::ostream *out) { *out << fault.bug; }

class Oops : public testing::TestWithParam<Fault> {};

// The oops goes to standard error with the whole log before it, without
// --console, and the program exits 3.
TEST_P(Oops, ReportsTheFaultWithTheModuleTheFunctionAndTheTask)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under a sanitizer its own report takes the place of the oops";
#endif
    const Fault &fault = GetParam();
    Outcome run = run_bug(fault.bug);
    EXPECT_EQ(run.status, hostk::kExitOops) << run.err;
    EXPECT_TRUE(contains(run.err, "osal_module:34 OSAL module_init OK\n")) << "the log before it";
    EXPECT_TRUE(contains(run.err, std::string("buggy: ") + fault.bug + "\n" + fault.first_line)) << run.err;
    EXPECT_TRUE(contains(run.err, std::string("\nepc   : "))) << run.err;
    EXPECT_TRUE(contains(run.err, std::string(" ") + fault.function + "+0x")) << run.err;
    EXPECT_TRUE(contains(run.err, "[buggy]\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "\nModules linked in: buggy osal_kernel\n")) << run.err;
    EXPECT_TRUE(contains(run.err, std::string("\nProcess ") + fault.process + " (pid: ")) << run.err;
    std::size_t trace = run.err.find("\nCall Trace:\n[<");
    ASSERT_NE(trace, std::string::npos) << run.err;
    EXPECT_TRUE(contains(run.err.substr(trace), std::string("] ") + fault.function + "+0x")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Oops,
    testing::Values(
        Fault{"task_null",
              "CPU 0 Unable to handle kernel NULL pointer dereference at virtual address 0", "buggy_deref",
              "buggy_task"},
        Fault{"init_null",
              "CPU 0 Unable to handle kernel NULL pointer dereference at virtual address 0", "buggy_deref",
              "insmod"},
        Fault{"task_divide", "Trap instruction in kernel code[#1]:\n", "buggy_divide", "buggy_task"}),
    [](const auto &info) { return std::string(info.param.bug); });

// A task of its module still running: rmmod waits, then refuses, names the
// task, and the module stays; the run exits 4 for the BUG line.
TEST(UnloadGuard, RefusesWhileATaskRunsTheModulesCode)
{
    Outcome run = run_bug("endless", {"rmmod", "buggy", "lsmod", "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitKernelBug) << run.err;
    EXPECT_TRUE(contains(run.err, "ERROR: Removing 'buggy': Device or resource busy\n")) << run.err;
    EXPECT_TRUE(contains(run.out, "\nbuggy ")) << "the module stays listed";
    EXPECT_TRUE(contains(run.out, "buggy: exit\nBUG: module buggy unloaded while task ")) << run.out;
    EXPECT_TRUE(contains(run.out, " (buggy_task) runs its code\n")) << run.out;
}

TEST(LeakReport, NamesTheBlocksThatAModuleLeftWhenItGoes)
{
    Outcome run = run_bug("leak", {"rmmod", "buggy", "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.out, "buggy: kernel memory block left allocated: 24 bytes at ")) << run.out;
    EXPECT_TRUE(contains(run.out, ", allocated at buggy_init+0x")) << run.out;
    // The shutdown report still names the call, the module's code gone.
    EXPECT_TRUE(contains(run.err, "hostk:   24 bytes at ")) << run.err;
    EXPECT_TRUE(contains(run.err, ", allocated at buggy_init+0x")) << run.err;
}

TEST(LeakReport, TellsATaskThatEndedByItselfBeforeItWasDeleted)
{
    Outcome run = run_hostk({"--strict", "insmod", kOsal, "insmod", kBuggy, "bug=ended_task", "sleep", "500"});
    EXPECT_EQ(run.status, hostk::kExitKernelBug) << run.err;
    EXPECT_TRUE(contains(run.err, "allocated at buggy_init+0x")) << run.err;
    EXPECT_TRUE(contains(run.err, " (buggy_task), which ended by itself (status 7) before it was deleted\n"))
        << run.err;
    EXPECT_FALSE(contains(run.err, "tasks still running")) << run.err;
}

struct StopCase {
    const char *name;
    int signal;
    int status;
};

void PrintTo(const StopCase &stop, std::ostream *out) { *out << stop.name; }

class Stop : public testing::TestWithParam<StopCase> {};

// SIGINT or SIGTERM during a long sleep ends the run in order: the log on
// standard error, the shutdown report, 128 + the signal.
TEST_P(Stop, DuringASleepShutsTheKernelDownInOrder)
{
    // The pause before lsmod lets the task reach its delay, also under load.
    Program program(
        {"insmod", kOsal, "insmod", kBuggy, "bug=endless", "sleep", "300", "lsmod", "sleep", "600000", "lsmod"});
    ASSERT_TRUE(program.wait_for_output("Used by\n"));
    program.signal(GetParam().signal);
    Outcome run = program.finish();
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_TRUE(contains(run.err, "the kernel log:\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "osal_module:34 OSAL module_init OK\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "hostk: tasks still running at shutdown: 1\n")) << run.err;
    EXPECT_TRUE(contains(run.err, " (buggy_task), sleeping\n")) << run.err;
    EXPECT_EQ(run.out.find("Used by"), run.out.rfind("Used by")) << "a command after the stop ran";
}

INSTANTIATE_TEST_SUITE_P(Signals, Stop,
                         testing::Values(StopCase{"Term", SIGTERM, 143}, StopCase{"Int", SIGINT, 130}),
                         [](const auto &info) { return std::string(info.param.name); });

// SIGQUIT shows every task with what it waits on and its trace.
TEST(HungTasks, SigquitShowsEveryTask)
{
    // The pause before lsmod lets the task reach its delay, also under qemu.
    Program program({"insmod", kOsal, "insmod", kBuggy, "bug=endless", "sleep", "300", "lsmod", "sleep", "600000"});
    ASSERT_TRUE(program.wait_for_output("Used by\n"));
    program.signal(SIGQUIT);
    Outcome run = program.finish();
    EXPECT_EQ(run.status, 128 + SIGQUIT);
    EXPECT_TRUE(contains(run.err, "SysRq : Show State\n")) << run.err;
    std::size_t task = run.err.find("\nbuggy_task    S ");
    ASSERT_NE(task, std::string::npos) << run.err;
    std::string rest = run.err.substr(task);
    EXPECT_TRUE(contains(rest, "\n  waits on a delay (schedule_timeout)\nCall Trace:\n")) << rest;
    EXPECT_TRUE(contains(rest, "] buggy_task+0x")) << rest;
}

// A module_exit that never returns: the timeout shows the tasks, the
// rmmod among them waiting on its semaphore, and ends the run.
TEST(HungTasks, ACommandPastTheTimeoutIsShown)
{
    Outcome run = run_hostk({"--hung-timeout", "1", "insmod", kOsal, "insmod", kBuggy, "bug=hung_exit",
                             "rmmod", "buggy"});
    EXPECT_EQ(run.status, hostk::kExitKernelBug);
    EXPECT_TRUE(contains(run.err, "INFO: command rmmod blocked for more than 1 seconds")) << run.err;
    std::size_t task = run.err.find("\nrmmod         S ");
    ASSERT_NE(task, std::string::npos) << run.err;
    std::string rest = run.err.substr(task);
    EXPECT_TRUE(contains(rest, "\n  waits on semaphore 0x")) << rest;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer may hold back the signal that asks a task for its
    // trace until the task runs again.
    if (contains(rest, "(no trace: the task did not answer)"))
        return;
#endif
    EXPECT_TRUE(contains(rest, "] buggy_exit+0x")) << rest;
}

}  // namespace

#include "bench.hpp"

#include <cstdlib>
#include <stdexcept>

#include "hooks.hpp"

#include "linux/sched.h"

#include "osal_task.h"

namespace bench {

namespace {

// Everything of one run lies under one fresh directory: the kernel's root
// (with the queues' directory) and the host side's scratch files.
const std::filesystem::path &run_directory()
{
    static const std::filesystem::path directory = [] {
        char name[] = "/tmp/osal-bench-XXXXXX";
        if (!mkdtemp(name))
            throw std::runtime_error("cannot make the benchmark directory");
        std::filesystem::path base = name;
        std::filesystem::create_directories(base / "root" / "var" / "tmp" / "osal");
        std::filesystem::create_directories(base / "host");
        return base;
    }();
    return directory;
}

// The entry of every task the suite starts: the function travels on the
// heap, since the creator's frame may be gone when the task runs.
OSAL_Int32 task_trampoline(void *arg)
{
    auto *fn = static_cast<std::function<void()> *>(arg);
    (*fn)();
    delete fn;
    return 0;
}

}  // namespace

const std::filesystem::path &kernel_root()
{
    static const std::filesystem::path root = run_directory() / "root";
    return root;
}

std::filesystem::path host_scratch(const std::string &name) { return run_directory() / "host" / name; }

void remove_run_directory() { std::filesystem::remove_all(run_directory()); }

OSAL_TaskId start_task(const char *name, std::function<void()> fn)
{
    auto *heap_fn = new std::function<void()>(std::move(fn));
    OSAL_TaskId task = OSAL_taskCreate(name, 10, 0, task_trampoline, heap_fn);
    if (!task) {
        delete heap_fn;
        throw std::runtime_error("OSAL_taskCreate failed");
    }
    return task;
}

// A task whose entry returned keeps its record (OSAL_taskDelete only serves
// running tasks): it goes here.
void join_task(OSAL_TaskId task)
{
    while (!hostk::wait_task_exit(task->threadId, 60000)) {
    }
    OSAL_memFree(task, 0);
}

Crew::Crew(Kind kind, int workers, Body body) : body_(std::move(body)), workers_(workers)
{
    for (int i = 0; i < workers; ++i) {
        if (kind == Kind::osal_tasks)
            tasks_.push_back(start_task("bench_worker", [this, i] { work(i); }));
        else
            threads_.emplace_back([this, i] { work(i); });
    }
}

Crew::~Crew()
{
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (OSAL_TaskId task : tasks_)
        join_task(task);
    for (std::thread &thread : threads_)
        thread.join();
}

void Crew::round(int ops)
{
    ops_ = ops;
    done_.store(0);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (int done = done_.load(); done != workers_; done = done_.load())
        done_.wait(done);
}

// Workers sleep on the generation word between rounds: an idle crew costs
// the other side of a pair no processor time.
void Crew::work(int worker)
{
    unsigned seen = 0;
    for (;;) {
        generation_.wait(seen);
        seen = generation_.load();
        if (stopping_.load())
            return;
        body_(worker, ops_);
        if (done_.fetch_add(1) + 1 == workers_)
            done_.notify_one();
    }
}

}  // namespace bench

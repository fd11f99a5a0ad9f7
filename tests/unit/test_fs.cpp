// Files by path inside the kernel's root: confinement, FIFOs, blocking and
// non-blocking transfers, mknod, access, fcntl.
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "arch/mips/abi.hpp"
#include "fs/file_table.hpp"
#include "syscall_helpers.hpp"
#include "kernel/sched.hpp"
#include "kernel/task.hpp"

#include "linux/sched.h"

namespace fs = std::filesystem;

namespace {

using FsTest = RootedKernelTest;

// Returns the new descriptor, or a negative target errno that the tests compare directly. The mode
// matters only when the flags hold kO_CREAT.
long open_path(const std::string &path, unsigned flags, long mode = 0)
{
    return kcall_bracketed(target::kNR_open, arg(path.c_str()), flags, mode);
}

long access_path(const std::string &path, int mode = target::kF_OK)
{
    return kcall_bracketed(target::kNR_access, arg(path.c_str()), mode);
}

long mknod_path(const std::string &path, unsigned mode)
{
    return kcall_bracketed(target::kNR_mknod, arg(path.c_str()), mode);
}

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path) << text; }

TEST_F(FsTest, PathsNeverLeaveTheRoot)
{
    // The root sits inside base_, so the file "outside" is one real ".." above it. It is found
    // only if a path climbs out, which is why each escaping case below expects ENOENT, the answer
    // for a name that the root does not hold.
    write_file(root_ / "inside", "in");
    write_file(base_ / "outside", "out");
    fs::create_directory(root_ / "dir");
    fs::create_symlink("/inside", root_ / "abs");
    fs::create_symlink("../inside", root_ / "dir" / "up");
    fs::create_symlink("../outside", root_ / "rel_escape");
    fs::create_symlink("../../../../../outside", root_ / "dir" / "deep_escape");
    fs::create_symlink(base_ / "outside", root_ / "abs_escape");
    fs::create_symlink("dir", root_ / "dirlink");
    // The link names itself, so following it never arrives at a file; the walk has to give up with
    // ELOOP.
    fs::create_symlink("loop", root_ / "loop");
    std::string root_name = root_.filename().string();

    // A ".." at the root stays at the root: "/../outside" means root_/outside, which does not
    // exist. The case with root_name would succeed if ".." reached base_, since the root's own
    // directory is found there. In "/dirlink/../inside" the link is followed first, so ".." is the
    // parent of dir, which is the root again.
    struct Case {
        std::string path;
        long expected;
    } cases[] = {
        {"/inside", 0},
        {"inside", 0},
        {"/dir/../inside", 0},
        {"/../outside", -target::kENOENT},
        {"/dir/../../outside", -target::kENOENT},
        {"/../" + root_name + "/inside", -target::kENOENT},
        {"/abs", 0},
        {"/dir/up", 0},
        {"/dirlink/up", 0},
        {"/dirlink/../inside", 0},
        {"/rel_escape", -target::kENOENT},
        {"/dir/deep_escape", -target::kENOENT},
        {"/abs_escape", -target::kENOENT},
        {"/loop", -target::kELOOP},
        {"/inside/x", -target::kENOTDIR},
        {"", -target::kENOENT},
        {"/", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(access_path(c.path), c.expected) << c.path;

    // Zeroed and larger than the two bytes of the file, so that the text read ends in a null for
    // EXPECT_STREQ.
    char buf[4] = {};
    // Both ".." stay at the root, then abs leads to "/inside", which is again taken from the
    // kernel's root and not from the host's. The two bytes "in" show which file was opened.
    long fd = open_path("/../../abs", target::kO_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(kcall_bracketed(target::kNR_read, fd, arg(buf), sizeof buf), 2);
    EXPECT_STREQ(buf, "in") << "the root's file, not the one outside";
}

TEST_F(FsTest, CreationThroughEscapesLandsInsideTheRoot)
{
    fs::create_symlink("../../made_by_link", root_ / "dangling");
    EXPECT_EQ(mknod_path("/../fifo", target::kS_IFIFO | 0600), 0);
    // Without O_EXCL, O_CREAT follows a dangling link and creates the file it names. The link's
    // two ".." stop at the root, so the new file is root_/made_by_link.
    long fd = open_path("/dangling", target::kO_WRONLY | target::kO_CREAT, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(fs::is_fifo(root_ / "fifo"));
    EXPECT_TRUE(fs::is_regular_file(root_ / "made_by_link"));
    EXPECT_FALSE(fs::exists(base_ / "fifo"));
    EXPECT_FALSE(fs::exists(base_ / "made_by_link"));
    // The link's target exists by now, so ELOOP can come only from O_NOFOLLOW refusing the link
    // itself.
    EXPECT_EQ(open_path("/dangling", target::kO_WRONLY | target::kO_CREAT | target::kO_NOFOLLOW, 0600),
              -target::kELOOP);
}

TEST_F(FsTest, MknodMakesFifosAndRegularFilesWithTheUmask)
{
    // The mask 027 takes write from the group and everything from others, so 0666 & ~027 gives
    // 0640. It belongs to the whole process, hence the restore at the end.
    mode_t old_mask = umask(027);
    // A mode without type bits, as for "/plain", makes a regular file. Known types that may not be
    // made here give EPERM, while 0030000 is no file type at all and gives EINVAL. The not_found
    // rows also check that a refused call leaves nothing behind.
    struct Case {
        const char *path;
        unsigned mode;
        long expected;
        fs::file_type type;
    } cases[] = {
        {"/fifo", target::kS_IFIFO | 0666, 0, fs::file_type::fifo},
        {"/plain", 0644, 0, fs::file_type::regular},
        {"/regular", target::kS_IFREG | 0644, 0, fs::file_type::regular},
        {"/chr", target::kS_IFCHR | 0644, -target::kEPERM, fs::file_type::not_found},
        {"/dir", target::kS_IFDIR | 0755, -target::kEPERM, fs::file_type::not_found},
        {"/bad", 0030000 | 0644, -target::kEINVAL, fs::file_type::not_found},
        {"/nodir/fifo", target::kS_IFIFO | 0666, -target::kENOENT, fs::file_type::not_found},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(mknod_path(c.path, c.mode), c.expected) << c.path;
        // The leading slash is skipped because joining an absolute path to root_ would replace
        // root_ and look at the host's own "/fifo".
        EXPECT_EQ(fs::symlink_status(root_ / (c.path + 1)).type(), c.type) << c.path;
    }
    EXPECT_EQ(mknod_path("/fifo", target::kS_IFIFO | 0666), -target::kEEXIST);
    struct stat st;
    ASSERT_EQ(stat((root_ / "fifo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 under the umask 027";
    umask(old_mask);
}

TEST_F(FsTest, AccessChecksExistenceAndRefusesUnknownModes)
{
    write_file(root_ / "file", "");
    EXPECT_EQ(access_path("/file", target::kF_OK), 0);
    EXPECT_EQ(access_path("/file", target::kR_OK), 0);
    // 8 lies outside the read, write and execute bits, which together make 7. The file exists, so
    // the error can come only from the mode.
    EXPECT_EQ(access_path("/file", 8), -target::kEINVAL);
    EXPECT_EQ(access_path("/none", target::kF_OK), -target::kENOENT);
}

TEST_F(FsTest, FifoCarriesWholeMessagesAndNonBlockingFailsWithEagain)
{
    ASSERT_EQ(mknod_path("/q", target::kS_IFIFO | 0666), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for another opener, so
    // one descriptor can serve as both ends.
    long fd = open_path("/q", target::kO_RDWR);
    ASSERT_EQ(fd, 3);
    EXPECT_EQ(kcall(target::kNR_fcntl, fd, target::kF_GETFL), target::kO_RDWR);
    ASSERT_EQ(kcall(target::kNR_fcntl, fd, target::kF_SETFL, target::kO_WRONLY | target::kO_NONBLOCK | target::kO_CREAT), 0);
    EXPECT_EQ(kcall(target::kNR_fcntl, fd, target::kF_GETFL), target::kO_RDWR | target::kO_NONBLOCK)
        << "only O_NONBLOCK and O_APPEND change";

    char buf[8] = {};
    // The descriptor is itself a writer, so an empty FIFO is not at its end: the read gives EAGAIN
    // and not 0. Without O_NONBLOCK it would wait forever.
    EXPECT_EQ(kcall_bracketed(target::kNR_read, fd, arg(buf), 4), -target::kEAGAIN);
    EXPECT_EQ(kcall_bracketed(target::kNR_write, fd, arg("ping"), 4), 4);
    EXPECT_EQ(kcall_bracketed(target::kNR_read, fd, arg(buf), 4), 4);
    EXPECT_STREQ(buf, "ping");

    // A full FIFO refuses a non-blocking write whole.
    std::string chunk(4096, 'x');
    long written = 0;
    // Linux writes up to PIPE_BUF bytes, 4096, to a pipe whole or not at all. The loop therefore
    // ends on a refusal and not on a short count, and the same write repeated below must fail
    // again.
    while (kcall_bracketed(target::kNR_write, fd, arg(chunk.data()), 4096) == 4096)
        written += 4096;
    EXPECT_GT(written, 0);
    EXPECT_EQ(kcall_bracketed(target::kNR_write, fd, arg(chunk.data()), 4096), -target::kEAGAIN);

    // First an unknown command on an open descriptor, then a known command on a number without a
    // file: the two errors must differ.
    EXPECT_EQ(kcall(target::kNR_fcntl, fd, 99), -target::kEINVAL);
    EXPECT_EQ(kcall(target::kNR_fcntl, 99, target::kF_GETFL), -target::kEBADF);
    EXPECT_EQ(kcall(target::kNR_close, fd), 0);
    EXPECT_EQ(kcall(target::kNR_close, fd), -target::kEBADF);
}

TEST_F(FsTest, AccessModeOfTheOpenFileIsEnforced)
{
    write_file(root_ / "file", "abc");
    char buf[4];
    long reader = open_path("/file", target::kO_RDONLY);
    long writer = open_path("/file", target::kO_WRONLY | target::kO_APPEND);
    EXPECT_EQ(kcall_bracketed(target::kNR_write, reader, arg("x"), 1), -target::kEBADF);
    EXPECT_EQ(kcall_bracketed(target::kNR_read, writer, arg(buf), 1), -target::kEBADF);
    EXPECT_EQ(kcall_bracketed(target::kNR_write, writer, arg("d"), 1), 1);
    // The reader has an offset of its own, still 0 after its refused write, so it sees "abc" and
    // the appended "d". That fills buf with no room for a null, so the string below is built with
    // its length.
    EXPECT_EQ(kcall_bracketed(target::kNR_read, reader, arg(buf), 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd") << "O_APPEND reaches the host file";
}

// A second task that shares the test process's file table, so that it can
// block on the test's descriptors while the test thread acts.
template <typename Body> std::thread sharing_thread(task_struct *&task, Body body)
{
    // The task is set before the thread starts, so the caller can signal it at once. The share is
    // taken on the calling thread, where current is still the test's task.
    task = hostk::task_create("blocker");
    task->files = hostk::files_share(current->files);
    // The pointer and the body are copied into the thread, but what the body captured by reference
    // stays with the test, which must join before those variables go.
    return std::thread([task, body] {
        hostk::set_current(task);
        body();
        hostk::set_current(nullptr);
    });
}

// Call it only after the join, since the thread runs as this task until then. The task's own
// reference goes last, because the files and the pid are read through it.
void end_task(task_struct *task)
{
    hostk::files_put(task->files);
    hostk::pid_release(task->pid);
    hostk::task_put(task);
}

TEST_F(FsTest, BlockingReadWaitsForAWriter)
{
    ASSERT_EQ(mknod_path("/q", target::kS_IFIFO | 0666), 0);
    long fd = open_path("/q", target::kO_RDWR);
    char buf[4] = {};
    long got = 0;
    task_struct *task;
    std::thread reader = sharing_thread(task, [&] { got = kcall(target::kNR_read, fd, arg(buf), 4); });
    // It does not matter whether the reader already sleeps: the FIFO keeps the bytes until the
    // read comes. The results are plain variables, read only after the join.
    EXPECT_EQ(kcall_bracketed(target::kNR_write, fd, arg("pong"), 4), 4);
    reader.join();
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    end_task(task);
}

TEST_F(FsTest, SignalEndsABlockingReadWithEintr)
{
    ASSERT_EQ(mknod_path("/q", target::kS_IFIFO | 0666), 0);
    long fd = open_path("/q", target::kO_RDWR);
    char buf[4];
    long got = 0;
    task_struct *task;
    std::thread reader = sharing_thread(task, [&] { got = kcall(target::kNR_read, fd, arg(buf), 4); });
    // The signal may arrive before the read blocks and must end it then too. Nothing is ever
    // written, so a lost signal would leave the join waiting. The task lives until end_task, so
    // the pointer stays valid here.
    force_sig(SIGKILL, task);
    reader.join();
    EXPECT_EQ(got, -target::kEINTR);
    end_task(task);
}

}  // namespace

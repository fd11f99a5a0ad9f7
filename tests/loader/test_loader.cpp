// The module loader, driven through the runner as the hostk program drives
// it: each test boots its own kernel, runs a command line and reads the
// exit status, the tools' messages and the kernel log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "hostk_run.hpp"
#include "runner.hpp"
#include "trace_lines.hpp"

namespace {

const std::string kOsal = OSAL_KERNEL_KO;
const std::string kLoadLine = "osal_module:34 OSAL module_init OK\n\n";
const std::string kUnloadLine = "osal_module: 51 OSAL module_exit OK\n\n";
const std::string kVermagic = "2.6.22.15 SMP preempt mod_unload MIPS32_R2 32BIT MT_SMTC ";

int count(const std::string &text, const std::string &what)
{
    int found = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++found;
    return found;
}

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// A module's line in lsmod's columns; its size is that of its file.
std::string lsmod_line(const std::string &name, const std::string &file, const std::string &use)
{
    std::string size = std::to_string(std::filesystem::file_size(file));
    std::string line = name + std::string(name.size() < 19 ? 19 - name.size() : 0, ' ') + ' ';
    return line + std::string(size.size() < 8 ? 8 - size.size() : 0, ' ') + size + "  " + use +
           "\n";
}

const char kLsmodHeader[] = "Module                  Size  Used by\n";

TEST(Loader, OsalKernelLoadsAndUnloadsWithItsLogLines)
{
    Outcome run = hostk_run({"insmod", kOsal, "lsmod", "rmmod", "osal_kernel", "lsmod", "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess);
    EXPECT_EQ(run.err, "");
    std::string lsmod = kLsmodHeader + lsmod_line("osal_kernel", kOsal, "0");
    EXPECT_TRUE(run.out.starts_with(lsmod + kLsmodHeader)) << run.out;
    // The licence line comes before the module's own first line, and each
    // of the module's lines is followed by an empty line.
    std::size_t taint = run.out.find("\nosal_kernel: module license '");
    EXPECT_NE(taint, std::string::npos) << run.out;
    EXPECT_LT(taint, run.out.find(kLoadLine));
    EXPECT_TRUE(run.out.ends_with("' taints kernel.\n" + kLoadLine + kUnloadLine)) << run.out;
    EXPECT_EQ(count(run.out, "OSAL module_init"), 1);
}

// As /proc/modules has it on the target: a module that can never be
// unloaded shows "[permanent]" where its users are listed.
TEST(Loader, LsmodShowsAModuleWithoutExitAsPermanent)
{
    Outcome run = hostk_run(
        {"insmod", test_module("no_exit"), "insmod", test_module("gpl_only"), "lsmod"});
    EXPECT_EQ(run.out, kLsmodHeader + lsmod_line("gpl_only", test_module("gpl_only"), "0") +
                           lsmod_line("no_exit", test_module("no_exit"), "0 [permanent]"));
}

TEST(Loader, RawLogKeepsTheLevelsOfTheLoaderLines)
{
    Outcome run = hostk_run({"insmod", kOsal, "insmod", test_module("bad_vermagic"), "insmod",
                             test_module("unknown_symbol"), "dmesg", "-r"});
    EXPECT_TRUE(run.out.starts_with("<4>osal_kernel: module license '")) << run.out;
    EXPECT_TRUE(contains(run.out, "\n<3>bad_vermagic: version magic '"));
    EXPECT_TRUE(contains(run.out, "\n<4>unknown_symbol: Unknown symbol hostk_no_such_function\n"));
}

TEST(Loader, ConsoleEchoesTheLogLive)
{
    Outcome run = hostk_run({"--console", "insmod", kOsal});
    EXPECT_EQ(run.status, hostk::kExitSuccess);
    EXPECT_TRUE(contains(run.out, kLoadLine)) << run.out;
}

struct Refusal {
    const char *module;
    const char *message;   // what insmod reports
    const char *log_line;  // what the kernel logs
    bool init_runs;
};

class LoaderRefuses : public testing::TestWithParam<Refusal> {};

// After a refusal nothing of the module stays: it is not listed, it holds
// no use of osal_kernel, and its exit function never runs.
TEST_P(LoaderRefuses, WithTheKernelLineAndLeavesNothingBehind)
{
    const Refusal &refusal = GetParam();
    std::string file = test_module(refusal.module);
    Outcome run =
        hostk_run({"insmod", kOsal, "insmod", file, "rmmod", "osal_kernel", "dmesg", "lsmod"});
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, "insmod: error inserting '" + file + "': -1 " + refusal.message + "\n");
    EXPECT_TRUE(contains(run.out, std::string(refusal.log_line) + "\n")) << run.out;
    EXPECT_TRUE(run.out.ends_with(kLsmodHeader)) << "a module stayed listed";
    EXPECT_EQ(contains(run.out, std::string(refusal.module) + ": init"), refusal.init_runs);
    EXPECT_FALSE(contains(run.out, std::string(refusal.module) + ": exit"));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoaderRefuses,
    testing::Values(
        Refusal{"unknown_symbol", "Unknown symbol in module",
                "unknown_symbol: Unknown symbol hostk_no_such_variable", false},
        Refusal{"uses_syscall3", "Unknown symbol in module",
                "uses_syscall3: Unknown symbol OSAL_syscall3", false},
        Refusal{"uses_sock_valid", "Unknown symbol in module",
                "uses_sock_valid: Unknown symbol OSAL_netIsSocketIdValid", false},
        Refusal{"uses_arch_release", "Unknown symbol in module",
                "uses_arch_release: Unknown symbol Vorlix_Release_OSAL_ARCH", false},
        Refusal{"put_task", "Unknown symbol in module",
                "put_task: Unknown symbol __put_task_struct", false},
        Refusal{"bad_vermagic", "Invalid module format",
                "bad_vermagic: version magic '2.6.22.15 SMP mod_unload ' should be '2.6.22.15 SMP "
                "preempt mod_unload MIPS32_R2 32BIT MT_SMTC '",
                false},
        Refusal{"dup_export", "Invalid module format",
                "dup_export: exports duplicate symbol OSAL_memAlloc (owned by osal_kernel)", false},
        Refusal{"init_fails", "No such device", "init_fails: init", true}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.module); });

TEST(Loader, LogsEveryUnknownSymbol)
{
    Outcome run = hostk_run({"insmod", test_module("unknown_symbol"), "dmesg"});
    EXPECT_EQ(count(run.out, "unknown_symbol: Unknown symbol "), 2) << run.out;
    EXPECT_TRUE(contains(run.out, "unknown_symbol: Unknown symbol hostk_no_such_function\n"));
    EXPECT_TRUE(contains(run.out, "unknown_symbol: Unknown symbol hostk_no_such_variable\n"));
}

struct Licence {
    const char *name;
    std::vector<const char *> modules;
    int taint_lines;
};

class LoaderTaint : public testing::TestWithParam<Licence> {};

// The taint is the kernel's, and sticky: only the first non-GPL module
// reports it.
TEST_P(LoaderTaint, IsReportedOncePerKernel)
{
    std::vector<std::string> args;
    for (const char *module : GetParam().modules) {
        args.push_back("insmod");
        args.push_back(module == std::string("osal_kernel") ? kOsal : test_module(module));
    }
    args.push_back("dmesg");
    Outcome run = hostk_run(args);
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_EQ(count(run.out, "taints kernel."), GetParam().taint_lines) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoaderTaint,
    testing::Values(Licence{"Gpl", {"gpl_only"}, 0},
                    Licence{"TwoProprietary", {"gpl_only", "osal_kernel", "client"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Loader, UsedModuleCannotBeUnloadedUntilItsUsersGo)
{
    Outcome run =
        hostk_run({"insmod", kOsal, "insmod", test_module("client"), "insmod",
                   test_module("release_check"), "lsmod", "rmmod", "osal_kernel", "rmmod", "client",
                   "rmmod", "release_check", "rmmod", "osal_kernel", "lsmod", "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, "ERROR: Module osal_kernel is in use by release_check,client\n");
    EXPECT_TRUE(run.out.starts_with(
        kLsmodHeader + lsmod_line("release_check", test_module("release_check"), "0") +
        lsmod_line("client", test_module("client"), "0") +
        lsmod_line("osal_kernel", kOsal, "2 release_check,client") + kLsmodHeader))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("client: exit in rmmod\n" + kUnloadLine)) << run.out;
}

TEST(Loader, EachCommandRunsAsAProcessOfItsOwn)
{
    Outcome run =
        hostk_run({"insmod", kOsal, "insmod", test_module("client"), "rmmod", "client", "dmesg"});
    EXPECT_TRUE(contains(run.out, "client: init in insmod\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "client: exit in rmmod\n")) << run.out;
}

// The host's dynamic linker maps a file once, however it is named: a second
// name must not run the module's init again on the same data.
TEST(Loader, RefusesTheSameFileUnderASecondName)
{
    std::string alias = testing::TempDir() + "client_alias.ko";
    std::remove(alias.c_str());
    ASSERT_EQ(symlink(test_module("client").c_str(), alias.c_str()), 0);
    Outcome run =
        hostk_run({"insmod", kOsal, "insmod", test_module("client"), "insmod", alias, "dmesg"});
    std::remove(alias.c_str());
    EXPECT_EQ(run.err, "insmod: error inserting '" + alias + "': -1 File exists\n");
    EXPECT_EQ(count(run.out, "client: init"), 1) << run.out;
}

// As insmod does, a bare file name means the file in the current directory.
TEST(Loader, LoadsAFileNamedWithoutADirectory)
{
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(LOADER_MODULE_DIR);
    Outcome run = hostk_run({"insmod", "gpl_only.ko", "rmmod", "gpl_only", "dmesg"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "gpl_only: init\ngpl_only: exit\n");
}

TEST(Loader, ClientsReadTheExportedReleaseString)
{
    Outcome run = hostk_run({"insmod", kOsal, "insmod", test_module("release_check"), "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.out, "release_check: '+Vorlix+ OSAL_KERNEL untagged_release' 37\n"))
        << run.out;
}

TEST(Loader, Gnu89ClientLoads)
{
    Outcome run = hostk_run({"insmod", kOsal, "insmod", test_module("gnu89_client"), "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.out, "gnu89_client: 3 + 4 = 7 (9)\n")) << run.out;
}

struct ParamCase {
    const char *name;
    std::vector<std::string> settings;
    const char *log;  // what the module logs at init
};

class LoaderParams : public testing::TestWithParam<ParamCase> {};

// Settings apply in order before init; string values outlive the command
// that gave them, and names match with '-' for '_'.
TEST_P(LoaderParams, AreSetBeforeInit)
{
    std::vector<std::string> args = {"insmod", test_module("params")};
    args.insert(args.end(), GetParam().settings.begin(), GetParam().settings.end());
    args.insert(args.end(), {"rmmod", "params", "dmesg"});
    Outcome run = hostk_run(args);
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    std::string label = GetParam().log;
    label = label.substr(label.find("label="));
    EXPECT_EQ(run.out, std::string("params: ") + GetParam().log + "\nparams: exit " + label + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LoaderParams,
    testing::Values(ParamCase{"Defaults", {}, "count=7 label=none"},
                    ParamCase{"Both", {"count=-12", "label=relay one"}, "count=-12 label=relay one"},
                    ParamCase{"HexAndOctal", {"count=0x1f"}, "count=31 label=none"},
                    ParamCase{"Octal", {"count=010"}, "count=8 label=none"},
                    ParamCase{"LastWins", {"count=1", "count=2", "label="}, "count=2 label="},
                    ParamCase{"ValueWithEquals", {"label=a=b"}, "count=7 label=a=b"},
                    ParamCase{"IntLimit", {"count=2147483647"}, "count=2147483647 label=none"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ParamRefusal {
    const char *name;
    std::string setting;
    const char *message;   // insmod's
    std::string log_line;  // how the kernel log begins
};

class LoaderParamRefusals : public testing::TestWithParam<ParamRefusal> {};

// A refused setting fails the load before init: nothing runs, nothing stays.
TEST_P(LoaderParamRefusals, FailTheLoadWithTheKernelLine)
{
    const ParamRefusal &refusal = GetParam();
    std::string file = test_module("params");
    Outcome run = hostk_run({"insmod", file, "count=3", refusal.setting, "dmesg", "lsmod"});
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, "insmod: error inserting '" + file + "': -1 " + refusal.message + "\n");
    EXPECT_TRUE(run.out.starts_with(refusal.log_line)) << run.out;
    EXPECT_TRUE(run.out.ends_with(kLsmodHeader)) << run.out;
    EXPECT_FALSE(contains(run.out, "params: count=")) << "init ran";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LoaderParamRefusals,
    testing::Values(
        // The target's insmod reads the kernel's ENOENT as a symbol fault.
        ParamRefusal{"Unknown", "port=5000", "Unknown symbol in module",
                     "params: Unknown parameter `port'"},
        ParamRefusal{"NotANumber", "count=many", "Invalid parameters",
                     "params: `many' invalid for parameter `count'"},
        ParamRefusal{"TrailingJunk", "count=50x0", "Invalid parameters",
                     "params: `50x0' invalid for parameter `count'"},
        ParamRefusal{"Empty", "count=", "Invalid parameters",
                     "params: `' invalid for parameter `count'"},
        ParamRefusal{"BeyondInt", "count=2147483648", "Invalid parameters",
                     "params: `2147483648' invalid for parameter `count'"},
        ParamRefusal{"StringTooLong", "label=" + std::string(1025, 'x'), "No space left on device",
                     // The kernel line itself is cut to the log's line length.
                     "label: string parameter too long\nparams: `xxxxxxxx"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Loader, ModinfoShowsTheParameters)
{
    Outcome run = hostk_run({"modinfo", test_module("params")});
    EXPECT_TRUE(contains(run.out, "parmtype:       count:int\nparm:           count:how many\n"
                                  "parmtype:       label:charp\n"
                                  "parm:           label:what to call it\n"))
        << run.out;
}

// A root whose /var/tmp/osal/ exists or not, for modules that make queues.
std::string queue_root(const std::string &name, bool with_queue_dir)
{
    std::filesystem::path root = std::filesystem::path(testing::TempDir()) / name;
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(with_queue_dir ? root / "var/tmp/osal" : root);
    return root.string();
}

// A UDP port taken on the host, on every address, for as long as the holder
// lives.
struct HeldPort {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    HeldPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~HeldPort() { close(fd); }
};

struct RelayRefusal {
    const char *name;
    bool queue_dir;
    std::string port;  // "": the held port
    const char *message;
    std::string log_line;  // PORT stands for the port
    std::vector<std::string> options = {};
};

class UdpRelayRefuses : public testing::TestWithParam<RelayRefusal> {};

// A relay that cannot start fails its load and leaves no task, descriptor
// or block behind (the runner would report them at shutdown).
TEST_P(UdpRelayRefuses, ToLoadAndLeavesNothing)
{
    const RelayRefusal &refusal = GetParam();
    HeldPort held;
    ASSERT_NE(held.port, 0);
    std::string port = refusal.port.empty() ? std::to_string(held.port) : refusal.port;
    std::string log_line = refusal.log_line;
    if (std::size_t at = log_line.find("PORT"); at != std::string::npos)
        log_line.replace(at, 4, port);
    std::string root = queue_root(std::string("relay_root_") + refusal.name, refusal.queue_dir);
    std::vector<std::string> args = {"--root", root};
    args.insert(args.end(), refusal.options.begin(), refusal.options.end());
    args.insert(args.end(), {"insmod", kOsal, "insmod", UDP_RELAY_KO, "port=" + port, "ps", "rmmod",
                             "osal_kernel", "dmesg"});
    Outcome run = hostk_run(args);
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, std::string("insmod: error inserting '") + UDP_RELAY_KO + "': -1 " +
                           refusal.message + "\n");
    EXPECT_TRUE(contains(run.out, log_line + "\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "udp_relay_")) << "a task stayed";
    EXPECT_TRUE(run.out.ends_with(kUnloadLine)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Setups, UdpRelayRefuses,
    testing::Values(RelayRefusal{"BusyPort", true, "", "Address already in use",
                                 "udp_relay: cannot bind UDP port PORT"},
                    RelayRefusal{"NoQueueDirectory", false, "5000", "Cannot allocate memory",
                                 "udp_relay: cannot create the queue (does /var/tmp/osal/ exist?)"},
                    RelayRefusal{"PortZero", true, "0", "Invalid parameters",
                                 "udp_relay: port 0 is not a UDP port"},
                    RelayRefusal{"PortTooLarge", true, "65536", "Invalid parameters",
                                 "udp_relay: port 65536 is not a UDP port"},
                    RelayRefusal{"InjectedBindFailure", true, "5000", "Address already in use",
                                 "udp_relay: cannot bind UDP port 5000",
                                 {"--fail-syscall", "bind:EADDRINUSE"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ToolError {
    const char *name;
    std::vector<std::string> args;
    std::string message;
};

class LoaderToolErrors : public testing::TestWithParam<ToolError> {};

TEST_P(LoaderToolErrors, AreTheModuleToolsMessages)
{
    Outcome run = hostk_run(GetParam().args);
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LoaderToolErrors,
    testing::Values(ToolError{"InsmodTwice",
                              {"insmod", kOsal, "insmod", kOsal},
                              "insmod: error inserting '" + kOsal + "': -1 File exists\n"},
                    ToolError{
                        "InsmodMissingFile",
                        {"insmod", "/nonexistent/x.ko"},
                        "insmod: can't read '/nonexistent/x.ko': No such file or directory\n"},
                    ToolError{"InsmodNotAModule",
                              {"insmod", __FILE__},
                              std::string("insmod: error inserting '") + __FILE__ +
                                  "': -1 Invalid module format\n"},
                    ToolError{"RmmodNotLoaded",
                              {"rmmod", "nosuch"},
                              "ERROR: Module nosuch does not exist in /proc/modules\n"},
                    ToolError{"RmmodWithoutExit",
                              {"insmod", test_module("no_exit"), "rmmod", "no_exit"},
                              "ERROR: Removing 'no_exit': Device or resource busy\n"},
                    ToolError{"ModinfoNotAModule",
                              {"modinfo", __FILE__},
                              std::string("modinfo: '") + __FILE__ + "': Invalid module format\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Loader, ModinfoPrintsTheRecordsInOrderWithoutLoading)
{
    Outcome run = hostk_run({"modinfo", kOsal, "modinfo", test_module("client"), "dmesg", "lsmod"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    std::vector<std::string> info = lines(run.out);
    ASSERT_GE(info.size(), 6u) << run.out;
    EXPECT_EQ(info[0], "filename:       " + kOsal);
    EXPECT_TRUE(info[1].starts_with("description:    ") && info[1].ends_with("OSAL module"))
        << info[1];
    EXPECT_TRUE(info[2].starts_with("license:        ") && info[2].size() > 16) << info[2];
    EXPECT_TRUE(info[3].starts_with("author:         ") && info[3].size() > 16) << info[3];
    EXPECT_EQ(info[4], "depends:        ");
    EXPECT_EQ(info[5], "vermagic:       " + kVermagic);
    EXPECT_TRUE(contains(run.out, "license:        Proprietary\ndepends:        osal_kernel\n"));
    EXPECT_TRUE(run.out.ends_with(kLsmodHeader)) << "modinfo loaded a module";
    EXPECT_FALSE(contains(run.out, "OSAL module_init"));
}

struct Usage {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

class RunnerUsage : public testing::TestWithParam<Usage> {};

TEST_P(RunnerUsage, IsRefusedBeforeTheKernelBoots)
{
    Outcome run = hostk_run(GetParam().args);
    EXPECT_EQ(run.status, hostk::kExitUsage);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(contains(run.err, GetParam().message)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RunnerUsage,
    testing::Values(
        Usage{"NoCommand", {}, "hostk: no command given"},
        Usage{"UnknownOption", {"--bogus", "lsmod"}, "hostk: unknown option '--bogus'"},
        Usage{"BadJiffies", {"--jiffies", "x", "lsmod"}, "hostk: invalid value 'x' for --jiffies"},
        Usage{"JiffiesTooLarge", {"--jiffies", "4294967296", "lsmod"}, "invalid value"},
        Usage{"MissingOptionValue", {"--root"}, "hostk: option '--root' needs DIR"},
        Usage{"SwitchWithValue", {"--console=yes", "lsmod"}, "option '--console' takes no value"},
        Usage{"UnknownCommand", {"lsmod", "frobnicate"}, "hostk: unknown command 'frobnicate'"},
        Usage{"MissingFile", {"insmod"}, "hostk: insmod needs FILE"},
        Usage{"SecondFile", {"insmod", "a.ko", "b.ko"}, "hostk: unknown command 'b.ko'"},
        Usage{"BadSleep", {"sleep", "soon"}, "hostk: invalid arguments for sleep"},
        Usage{"ExecWithoutProgram", {"exec"}, "hostk: exec needs PROGRAM"},
        Usage{"RootMissing", {"--root", "/nonexistent", "lsmod"},
              "hostk: --root '/nonexistent': No such file or directory\n"},
        Usage{"RootNotADirectory", {"--root", __FILE__, "lsmod"}, "': Not a directory\n"},
        Usage{"StraceUnwritable", {"--strace", "/nonexistent/trace", "lsmod"},
              "hostk: --strace '/nonexistent/trace': No such file or directory\n"},
        Usage{"StraceADirectory", {"--strace", "/", "lsmod"}, "hostk: --strace '/': Is a directory\n"},
        Usage{"KmallocFaultZero", {"--fail-kmalloc", "0", "lsmod"}, "invalid value '0' for --fail-kmalloc"},
        Usage{"KmallocFaultNoCount", {"--fail-kmalloc", "3:", "lsmod"}, "invalid value '3:' for --fail-kmalloc"},
        Usage{"KmallocFaultBadCount", {"--fail-kmalloc", "3:some", "lsmod"}, "invalid value"},
        Usage{"KmallocFaultNegative", {"--fail-kmalloc", "-1", "lsmod"}, "invalid value"},
        Usage{"FaultWithoutError", {"--fail-syscall", "bind", "lsmod"},
              "hostk: invalid value 'bind' for --fail-syscall: not of the form NAME:ERRNO[:N]\n"},
        Usage{"FaultOfUnknownCall", {"--fail-syscall=bnd:EIO", "lsmod"},
              "hostk: invalid value 'bnd:EIO' for --fail-syscall: unknown call 'bnd'; the calls "
              "are exit, read, write, open, close, mknod, getpid, access, fcntl, "
              "sched_setscheduler, socket; in the socket layer sock_create, sockfd_lookup, bind, "
              "setsockopt, sock_setsockopt, sock_sendmsg, sock_recvmsg\n"},
        Usage{"FaultOfUnknownError", {"--fail-syscall", "bind:EADRINUSE", "lsmod"},
              "for --fail-syscall: unknown error 'EADRINUSE'; give its name, such as EIO or "
              "EADDRINUSE\n"},
        Usage{"FaultOfBadCount", {"--fail-syscall", "open:EIO:first", "lsmod"},
              "for --fail-syscall: count 'first' is not a number from 1 up\n"},
        Usage{"BadStraceSize", {"--strace-size", "-1", "lsmod"},
              "hostk: invalid value '-1' for --strace-size"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Runner, CommandWordsEndTheArgumentsOfTheCommandBefore)
{
    Outcome run = hostk_run({"--jiffies=0xfffffff0", "insmod", test_module("params"), "count=1",
                             "lsmod", "rmmod", "params", "sleep", "0", "dmesg", "-r"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.out, kLsmodHeader));
    EXPECT_TRUE(contains(run.out, "<4>params: count=1 label=none\n<4>params: exit label=none\n"))
        << run.out;
}

struct KmallocFaultCase {
    const char *name;
    const char *fault;
    bool first_loads, second_loads;  // of two loads of a module that allocates one block
};

class RunnerKmallocFault : public testing::TestWithParam<KmallocFaultCase> {};

// The Nth allocation from boot fails, and COUNT in all from it: the first
// allocation is the first load's, the second the second load's.
TEST_P(RunnerKmallocFault, FailsTheAllocationsCountedFromBoot)
{
    const std::string keeps = test_module("keeps_block");
    Outcome run = hostk_run({"--fail-kmalloc", GetParam().fault, "insmod", kOsal, "insmod", keeps, "lsmod",
                             "rmmod", "keeps_block", "insmod", keeps, "lsmod", "rmmod", "keeps_block",
                             "rmmod", "osal_kernel"});
    const std::string refused = "insmod: error inserting '" + keeps + "': -1 Cannot allocate memory\n";
    int refusals = 0;
    for (std::size_t at = run.err.find(refused); at != std::string::npos; at = run.err.find(refused, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, !GetParam().first_loads + !GetParam().second_loads) << run.err;
    std::vector<std::string> listings;
    for (const std::string &line : lines(run.out))
        if (line.starts_with("keeps_block"))
            listings.push_back(line);
    EXPECT_EQ(listings.size(), std::size_t{GetParam().first_loads} + GetParam().second_loads) << run.out;
    EXPECT_EQ(run.status, GetParam().first_loads && GetParam().second_loads ? hostk::kExitSuccess
                                                                            : hostk::kExitCommandFailed)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Faults, RunnerKmallocFault,
                         testing::Values(KmallocFaultCase{"First", "1", false, true},
                                         KmallocFaultCase{"Second", "2", true, false},
                                         KmallocFaultCase{"Third", "3", true, true},
                                         KmallocFaultCase{"FirstAndOneMore", "1:2", false, false},
                                         KmallocFaultCase{"SecondOnwards", "2:all", true, false},
                                         KmallocFaultCase{"Every", "1:all", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Blocks still allocated when the kernel shuts down are told with their
// size and the client's call that allocated them; the commands still
// succeeded, unless the run is strict.
void expect_block_report(const Outcome &run)
{
    std::vector<std::string> report = lines(run.err);
    ASSERT_EQ(report.size(), 2u) << run.err;
    EXPECT_EQ(report[0], "hostk: kernel memory blocks still allocated at shutdown: 1");
    EXPECT_TRUE(report[1].starts_with("hostk:   16 bytes at ")) << report[1];
    EXPECT_TRUE(contains(report[1], ", allocated at keeps_block_init+0x") &&
                report[1].ends_with(" [keeps_block]"))
        << report[1];
}

TEST(Runner, ReportsKernelMemoryLeftAllocated)
{
    Outcome run = hostk_run({"insmod", kOsal, "insmod", test_module("keeps_block")});
    EXPECT_EQ(run.status, hostk::kExitSuccess);
    expect_block_report(run);
}

TEST(Runner, StrictRunFailsOnWhatIsLeft)
{
    Outcome run = hostk_run({"--strict", "insmod", kOsal, "insmod", test_module("keeps_block")});
    EXPECT_EQ(run.status, hostk::kExitKernelBug);
    expect_block_report(run);
}

struct ExecCase {
    const char *name;
    std::vector<std::string> program;
    int status;
    std::string err;
    std::string err_under_qemu = "";  // qemu's spawn cannot report a failed exec
};

class RunnerExec : public testing::TestWithParam<ExecCase> {};

// A host program runs in the command sequence; only its exit status 0 is
// success, and the commands after it run either way.
TEST_P(RunnerExec, WaitsForTheProgramAndJudgesItsStatus)
{
    std::vector<std::string> args = {"exec"};
    args.insert(args.end(), GetParam().program.begin(), GetParam().program.end());
    args.push_back("lsmod");
    Outcome run = hostk_run(args);
    EXPECT_EQ(run.status, GetParam().status);
    if (GetParam().err_under_qemu.empty() || run.err != GetParam().err_under_qemu) {
        EXPECT_EQ(run.err, GetParam().err);
    }
    EXPECT_EQ(run.out, kLsmodHeader);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RunnerExec,
    testing::Values(ExecCase{"Succeeds", {"sh", "-c", "exit 0"}, hostk::kExitSuccess, ""},
                    ExecCase{"Fails",
                             {"sh", "-c", "exit 3"},
                             hostk::kExitCommandFailed,
                             "hostk: exec: 'sh' exited with status 3\n"},
                    ExecCase{"Killed",
                             {"sh", "-c", "kill -TERM $$"},
                             hostk::kExitCommandFailed,
                             "hostk: exec: 'sh' ended by signal 15\n"},
                    ExecCase{"Missing",
                             {"/nonexistent/program"},
                             hostk::kExitCommandFailed,
                             "hostk: exec: cannot run '/nonexistent/program': No such file or "
                             "directory\n",
                             "hostk: exec: '/nonexistent/program' exited with status 127\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// So are tasks still running and files still open in the kernel: the task
// that keeps_task starts holds one file, and its record is a block. (The
// module stays loaded: its task runs its code.)
TEST(Runner, ReportsTasksAndFilesLeftAtShutdown)
{
    Outcome run = hostk_run({"insmod", kOsal, "insmod", test_module("keeps_task")});
    EXPECT_EQ(run.status, hostk::kExitSuccess);
    std::vector<std::string> report = lines(run.err);
    ASSERT_EQ(report.size(), 6u) << run.err;
    EXPECT_EQ(report[0], "hostk: kernel memory blocks still allocated at shutdown: 1");
    EXPECT_TRUE(contains(report[1], "allocated at keeps_task_init+0x")) << report[1];
    EXPECT_TRUE(contains(report[1], "[keeps_task]; the argument of task ")) << report[1];
    EXPECT_EQ(report[2], "hostk: tasks still running at shutdown: 1");
    EXPECT_TRUE(report[3].starts_with("hostk:   pid ") && report[3].ends_with(" (keeper), sleeping"))
        << report[3];
    EXPECT_EQ(report[4], "hostk: files still open at shutdown: 1");
    EXPECT_EQ(report[5], "hostk:   descriptor 0 of the kernel's table: /");
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A trace line's task, "[pid N name] ", and what follows it; no task when
// the line names none.
struct TracedLine {
    std::string task;
    std::string rest;
};

TracedLine traced_line(const std::string &line)
{
    constexpr std::string_view kPid = "[pid ";
    std::size_t space = line.find_first_not_of("0123456789", kPid.size());
    std::size_t end = line.find("] ");
    if (!line.starts_with(kPid) || space == kPid.size() || space == std::string::npos ||
        line[space] != ' ' || end == std::string::npos || end < space)
        return {"", line};
    return {line.substr(space + 1, end - space - 1), line.substr(end + 2)};
}

// A module with three tasks: while more than one task is there, which is
// always, every line of the trace names its task; the time of day and the
// buffers cut at the size given follow.
TEST(Runner, TraceOfThreeTasksAttributesEveryLine)
{
    std::string trace = testing::TempDir() + "three_tasks.trace";
    Outcome run = hostk_run({"--strace", trace, "--strace-size", "3", "--strace-time", "insmod",
                             kOsal, "insmod", test_module("three_tasks"), "rmmod", "three_tasks"});
    ASSERT_EQ(run.status, hostk::kExitSuccess) << run.err;
    std::vector<std::string> calls = lines(file_text(trace));
    std::filesystem::remove(trace);
    std::map<std::string, std::string> writes = {
        {"alpha", "write(99, \"alp\"..., 5) = -1 EBADF (Bad file descriptor)"},
        {"beta", "write(99, \"bet\"..., 4) = -1 EBADF (Bad file descriptor)"},
        {"gamma", "write(99, \"gam\"..., 5) = -1 EBADF (Bad file descriptor)"},
    };
    const std::set<std::string> tasks = {"alpha", "beta", "gamma", "insmod", "rmmod"};
    for (const std::string &call : calls) {
        TracedLine traced = traced_line(call);
        EXPECT_TRUE(tasks.count(traced.task)) << call;
        EXPECT_TRUE(starts_with_time_of_day(traced.rest)) << call;
        auto write = writes.find(traced.task);
        if (write != writes.end() && traced.rest.substr(kTimeOfDayForm.size()) == write->second)
            writes.erase(write);
    }
    EXPECT_TRUE(writes.empty()) << "not traced: " << writes.begin()->second;
}

TEST(Runner, HelpListsEveryOptionAndCommand)
{
    Outcome run = hostk_run({"--help"});
    EXPECT_EQ(run.status, hostk::kExitSuccess);
    for (const char *word : {"--root DIR", "--console", "--jiffies N", "--strace FILE",
                             "--strace-size N", "--strace-time", "--fail-syscall NAME:ERRNO[:N]",
                             "--help", "insmod FILE",
                             "rmmod NAME", "lsmod", "modinfo FILE", "dmesg [-r]", "sleep MS",
                             "exec PROGRAM [ARG]...", "pause"})
        EXPECT_TRUE(contains(run.out, std::string("\n  ") + word)) << word;
}

}  // namespace

#include "session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "archive.hpp"
#include "host_file.hpp"
#include "host_program.hpp"
#include "modinfo.hpp"
#include "udp_forward.hpp"

extern char **environ;

namespace target_run {

namespace {

using Clock = std::chrono::steady_clock;

// The guest's side of the run's files (target/init/init.c).
constexpr const char *kGuestDir = "target";
constexpr const char *kGuestCommands = "target/commands";
constexpr const char *kGuestIpv6 = "/target/ipv6.ko";
// How long the guest may take to power off once its last command is done.
constexpr std::chrono::seconds kPowerOffTime{5};
// What the guest's kernel prints on the console at the end of a power-off,
// and when it gives up.
constexpr std::string_view kPowerDown = "Power down.";
// The init's last line on the console: what comes after it is the
// power-off's, not the commands'.
constexpr std::string_view kConsoleEnd = "target init: the commands are done; powering off\n";
constexpr std::string_view kPanic = "Kernel panic - not syncing";

void put(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // a closed output: the run goes on regardless
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void out(std::string_view text) { put(STDOUT_FILENO, text); }
void err(std::string_view text) { put(STDERR_FILENO, text); }

// Signals reach the event loop as bytes on a pipe.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int signal)
{
    int saved = errno;
    char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool catch_signals()
{
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// A directory of the run's own, removed with what the run put in it.
class ScratchDir {
public:
    bool create()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/target-run.XXXXXX";
        if (!mkdtemp(pattern.data()))
            return false;
        path_ = pattern;
        return true;
    }
    ~ScratchDir()
    {
        if (path_.empty())
            return;
        for (const std::string &name : made_)
            ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }
    // The path of a file in it, which the destructor removes.
    std::string file(const std::string &name)
    {
        made_.push_back(name);
        return path_ + "/" + name;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> made_;
};

// What the host carries out itself when the guest reaches it.
struct HostAction {
    enum class Kind { modinfo, exec, pause, complain } kind;
    std::vector<std::string> args;  // modinfo: the file; exec: the program and its arguments
    std::string complaint;          // complain: the message; the command fails
};

// The commands file (target/init/init.c): each word is "=", its text and a
// NUL; a lone NUL ends the command. Empty words are words too.
class CommandsFile {
public:
    void add(std::initializer_list<std::string_view> words, const std::vector<std::string> &more = {})
    {
        for (std::string_view word : words)
            append(word);
        for (const std::string &word : more)
            append(word);
        text_ += '\0';
    }
    const std::string &text() const { return text_; }

private:
    void append(std::string_view word)
    {
        text_ += '=';
        text_ += word;
        text_ += '\0';
    }
    std::string text_;
};

// insmod reads the file itself before it asks the kernel: why it cannot, or
// "" when it can.
std::string read_failure(const std::string &path, std::string &contents)
{
    if (read_host_file(path, contents))
        return "";
    return std::strerror(errno);
}

bool pack_failed(std::string &problem, const std::string &what)
{
    problem = what + ": " + std::strerror(errno);
    return false;
}

// Writes the run's disk: the guest's commands, the modules they load,
// ipv6.ko and the --root tree. The host's own commands go to actions.
bool pack_disk(const Settings &settings, const TargetFiles &files, const std::string &image,
               std::vector<HostAction> &actions, std::string &problem)
{
    Archive archive;
    if (!archive.open(image))
        return pack_failed(problem, "cannot create the disk image " + image);
    if (!settings.root.empty()) {
        std::string failed;
        if (!archive.add_tree(settings.root, "", failed))
            return pack_failed(problem, failed.empty() ? "cannot write the disk image"
                                                       : "--root: cannot read " + failed);
    }
    if (!archive.add_directory(kGuestDir, 0755) || !archive.add_directory("target/modules", 0755))
        return pack_failed(problem, "cannot write the disk image");

    CommandsFile commands;
    if (settings.ipv6) {
        std::string module;
        if (!read_host_file(files.ipv6_module, module))
            return pack_failed(problem, "cannot read " + files.ipv6_module);
        if (!archive.add_file(std::string_view(kGuestIpv6).substr(1), 0644, module))
            return pack_failed(problem, "cannot write the disk image");
        commands.add({"module", kGuestIpv6});
    }
    commands.add({"net", "lo", "127.0.0.1", "255.0.0.0"});
    if (settings.udp_port)
        commands.add({"net", "eth0", UdpForward::kGuestAddress, UdpForward::kGuestNetmask});
    // A root of the user's holds what it holds; the guest's own root gets
    // the queues' directory, as a target's file system has it.
    if (settings.root.empty())
        commands.add({"mkdir", "/var/tmp/osal"});
    commands.add({"ready"});

    std::map<std::string, std::string> packed;  // host file -> guest file
    auto host_command = [&](HostAction action) {
        actions.push_back(std::move(action));
        commands.add({"host", std::to_string(actions.size() - 1)});
    };
    for (const Command &command : settings.commands) {
        switch (command.verb) {
        case Verb::insmod: {
            const std::string &file = command.args[0];
            std::vector<std::string> params(command.args.begin() + 1, command.args.end());
            auto found = packed.find(file);
            if (found == packed.end()) {
                std::string contents, failure = read_failure(file, contents);
                if (!failure.empty()) {
                    host_command({HostAction::Kind::complain, {},
                                  "insmod: can't read '" + file + "': " + failure + "\n"});
                    break;
                }
                std::string guest = "target/modules/" + std::to_string(packed.size()) + ".ko";
                if (!archive.add_file(guest, 0644, contents))
                    return pack_failed(problem, "cannot write the disk image");
                found = packed.emplace(file, "/" + guest).first;
            }
            commands.add({"insmod", found->second, file}, params);
            break;
        }
        case Verb::rmmod: commands.add({"rmmod", module_name(command.args[0])}); break;
        case Verb::lsmod: commands.add({"lsmod"}); break;
        case Verb::dmesg: commands.add({"dmesg"}, command.args); break;
        case Verb::sleep: commands.add({"sleep", command.args[0]}); break;
        case Verb::ps: commands.add({"ps"}); break;
        case Verb::modinfo: host_command({HostAction::Kind::modinfo, command.args, {}}); break;
        case Verb::exec: host_command({HostAction::Kind::exec, command.args, {}}); break;
        case Verb::pause: host_command({HostAction::Kind::pause, {}, {}}); break;
        }
    }
    if (!archive.add_file(kGuestCommands, 0644, commands.text()) || !archive.finish())
        return pack_failed(problem, "cannot write the disk image");
    return true;
}

// One record as modinfo prints it: the key and a colon in 16 columns.
void print_tag(std::string_view key, std::string_view value)
{
    std::string line = std::string(key) + ':';
    if (line.size() < 16)
        line.resize(16, ' ');
    line.append(value);
    line += '\n';
    out(line);
}

bool run_modinfo(const std::string &file)
{
    std::vector<std::string> records;
    switch (read_modinfo(file, records)) {
    case ModinfoError::none: break;
    case ModinfoError::unreadable:
        err("modinfo: '" + file + "': " + std::strerror(errno) + "\n");
        return false;
    case ModinfoError::bad_format:
        err("modinfo: '" + file + "': Invalid module format\n");
        return false;
    }
    print_tag("filename", file);
    for (const std::string &record : records) {
        std::size_t equals = record.find('=');
        std::string_view view(record);
        if (equals == std::string::npos)
            print_tag(view, "");
        else
            print_tag(view.substr(0, equals), view.substr(equals + 1));
    }
    return true;
}

// How a run ended.
enum class Ending {
    running,
    finished,        // the last command done and the guest powered off
    no_power_off,    // the last command done, but the guest did not power off
    init_failed,     // the guest's init could not go on
    panicked,        // the guest's kernel panicked before the last command was done
    timed_out,       // --timeout passed
    qemu_ended,      // qemu ended before the guest was done
    interrupted,     // SIGINT, SIGTERM or SIGHUP
    garbled,         // the control line carried something that is not a record
};

class Guest {
public:
    Guest(const Settings &settings, const std::vector<HostAction> &actions)
        : settings_(settings), actions_(actions)
    {
    }
    ~Guest();

    bool start(const TargetFiles &files, ScratchDir &scratch, const std::string &image);
    // Drives the guest to its end; the exit status.
    int run();

private:
    void poll_once();
    void read_console();
    void echo_console();
    void scan_console();
    void read_control();
    void read_qemu_output();
    void take_signals();
    void take_records();
    void on_record(std::string_view kind, unsigned long number, std::string_view payload);
    void start_host_action(unsigned long index);
    void end_exec(int status);
    void answer_guest();
    void end(Ending ending);
    void stop_children();
    void show_console();
    int report();

    const Settings &settings_;
    const std::vector<HostAction> &actions_;

    pid_t qemu_ = -1;
    int console_fd_ = -1;
    int control_in_fd_ = -1;   // to the guest
    int control_out_fd_ = -1;  // from the guest
    int qemu_output_fd_ = -1;  // qemu's own messages
    std::string console_;      // everything the guest's console said
    std::size_t console_scanned_ = 0;
    std::size_t echoed_ = 0;       // of console_, with --console
    bool powered_down_ = false;    // the console said so
    bool panicked_ = false;
    bool oopsed_ = false;
    bool bug_reported_ = false;
    int stop_signal_ = 0;          // the signal that ended the run
    std::string control_;      // records not yet taken
    std::string qemu_output_;
    int qemu_status_ = -1;

    Clock::time_point deadline_;
    Clock::time_point power_off_deadline_;
    bool ready_ = false;
    bool status_seen_ = false;
    bool console_done_ = false;  // past the init's last line: the console echo stops
    unsigned long failed_ = 0;
    Ending ending_ = Ending::running;
    std::string fatal_text_;

    UdpForward network_;  // with --udp-port

    pid_t exec_child_ = -1;
    std::string exec_program_;
    bool paused_ = false;
    Clock::time_point pause_started_;
};

Guest::~Guest()
{
    stop_children();
    for (int fd : {console_fd_, control_in_fd_, control_out_fd_, qemu_output_fd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// qemu's serial "pipe:" back end: it writes the guest's output into
// PATH.out and reads the guest's input from PATH.in.
bool make_serial_pipes(ScratchDir &scratch, const std::string &name, int &from_guest, int &to_guest)
{
    std::string out = scratch.file(name + ".out"), in = scratch.file(name + ".in");
    if (mkfifo(out.c_str(), 0600) != 0 || mkfifo(in.c_str(), 0600) != 0)
        return false;
    // Opened for reading and writing: an open FIFO end never blocks, and
    // never reads as ended while qemu has not opened its own.
    from_guest = ::open(out.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    to_guest = ::open(in.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return from_guest >= 0 && to_guest >= 0;
}

bool Guest::start(const TargetFiles &files, ScratchDir &scratch, const std::string &image)
{
    int console_in = -1;
    if (!make_serial_pipes(scratch, "console", console_fd_, console_in) ||
        !make_serial_pipes(scratch, "control", control_out_fd_, control_in_fd_)) {
        err(std::string("target-run: cannot make the serial lines' FIFOs in ") + scratch.path() +
            ": " + std::strerror(errno) + "\n");
        return false;
    }
    ::close(console_in);  // the console takes no input
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        err(std::string("target-run: pipe: ") + std::strerror(errno) + "\n");
        return false;
    }
    qemu_output_fd_ = output[0];
    fcntl(qemu_output_fd_, F_SETFL, O_NONBLOCK);

    std::vector<std::string> args = {
        "qemu-system-mips", "-M", "malta", "-cpu", "34Kf", "-m", "256", "-nodefaults",
        "-no-reboot", "-display", "none", "-vga", "none", "-kernel", files.kernel,
        "-append", "console=ttyS0", "-drive", "file=" + image + ",format=raw,if=ide,index=0",
        "-serial", "pipe:" + scratch.path() + "/console",
        "-serial", "pipe:" + scratch.path() + "/control"};
    if (settings_.udp_port) {
        // The onboard PCnet, in the slot where the Malta kernel expects it.
        std::string problem;
        if (!network_.open(*settings_.udp_port, problem)) {
            err("target-run: --udp-port: " + problem + "\n");
            return false;
        }
        args.insert(args.end(), {"-netdev", network_.netdev("net0"), "-device",
                                 std::string("pcnet,netdev=net0,addr=0b,romfile=,mac=") +
                                     UdpForward::kGuestMac});
    } else {
        args.insert(args.end(), {"-net", "none"});
    }
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a Ctrl-C at the terminal is target-run's
    // to take, not qemu's.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int error = posix_spawnp(&qemu_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    network_.close_qemu_end();
    if (error != 0) {
        qemu_ = -1;
        err(std::string("target-run: cannot run qemu-system-mips: ") + std::strerror(error) +
            " (Debian: qemu-system-mips; scripts/deps.sh target)\n");
        return false;
    }
    deadline_ = Clock::now() + std::chrono::seconds(settings_.timeout_seconds);
    return true;
}

int Guest::run()
{
    while (ending_ == Ending::running)
        poll_once();
    stop_children();
    // What qemu and the console still held when the run ended.
    read_qemu_output();
    read_console();
    return report();
}

void Guest::poll_once()
{
    Clock::time_point now = Clock::now();
    Clock::time_point until = status_seen_ ? power_off_deadline_ : deadline_;
    int wait_ms = -1;
    if (!paused_ || status_seen_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        wait_ms = static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
    }
    // Without a network, its descriptors are -1: poll passes them over.
    pollfd fds[] = {{console_fd_, POLLIN, 0},          {control_out_fd_, POLLIN, 0},
                    {qemu_output_fd_, POLLIN, 0},      {signal_pipe[0], POLLIN, 0},
                    {network_.frames_fd(), POLLIN, 0}, {network_.host_fd(), POLLIN, 0}};
    if (::poll(fds, std::size(fds), wait_ms) < 0 && errno != EINTR) {
        err(std::string("target-run: poll: ") + std::strerror(errno) + "\n");
        end(Ending::interrupted);
        return;
    }
    // The console first: what the kernel printed before a record was sent
    // is shown before the record's output.
    read_console();
    read_control();
    read_qemu_output();
    if (settings_.udp_port) {
        network_.take_frames();
        network_.take_datagrams();
    }
    take_signals();
    if (ending_ != Ending::running)
        return;
    // The power-off ends in a panic too ("Attempted to kill init!"): only
    // one before the last record is the guest's failure. The record was
    // sent before the power-off began, so it has been read by now.
    if (status_seen_ && powered_down_)
        end(Ending::finished);
    else if (!status_seen_ && panicked_)
        end(Ending::panicked);
    if (ending_ != Ending::running)
        return;
    now = Clock::now();
    if (status_seen_ && now >= power_off_deadline_)
        end(Ending::no_power_off);
    else if (!status_seen_ && !paused_ && now >= deadline_)
        end(Ending::timed_out);
}

void Guest::read_console()
{
    char buffer[16 * 1024];
    ssize_t got;
    while ((got = ::read(console_fd_, buffer, sizeof buffer)) > 0) {
        std::string text(buffer, static_cast<std::size_t>(got));
        // The serial console ends its lines in "\r\n".
        std::erase(text, '\r');
        console_ += text;
    }
    if (settings_.console)
        echo_console();
    scan_console();
}

// What the kernel says on its own account, line by line: a power-off's end,
// a panic, an oops (die()'s "WHAT[#N]:"), a bug report.
void Guest::scan_console()
{
    std::size_t newline;
    while ((newline = console_.find('\n', console_scanned_)) != std::string::npos) {
        std::string_view line =
            std::string_view(console_).substr(console_scanned_, newline - console_scanned_);
        console_scanned_ = newline + 1;
        powered_down_ |= line == kPowerDown;
        panicked_ |= line.starts_with(kPanic);
        std::size_t mark = line.rfind("[#");
        oopsed_ |= mark != std::string_view::npos && line.ends_with("]:") &&
                   std::all_of(line.begin() + mark + 2, line.end() - 2,
                               [](char c) { return c >= '0' && c <= '9'; });
        bug_reported_ |= line.starts_with("BUG: ");
    }
}

// Shows the console's complete lines up to the init's last one.
void Guest::echo_console()
{
    while (!console_done_) {
        std::size_t newline = console_.find('\n', echoed_);
        if (newline == std::string::npos)
            return;
        std::string_view line = std::string_view(console_).substr(echoed_, newline + 1 - echoed_);
        echoed_ = newline + 1;
        if (line == kConsoleEnd)
            console_done_ = true;
        else
            out(line);
    }
}

void Guest::read_control()
{
    char buffer[16 * 1024];
    ssize_t got;
    while (ending_ == Ending::running &&
           (got = ::read(control_out_fd_, buffer, sizeof buffer)) > 0) {
        control_.append(buffer, static_cast<std::size_t>(got));
        take_records();
    }
}

void Guest::read_qemu_output()
{
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(qemu_output_fd_, buffer, sizeof buffer)) > 0)
        qemu_output_.append(buffer, static_cast<std::size_t>(got));
}

void Guest::take_signals()
{
    char signal;
    while (::read(signal_pipe[0], &signal, 1) == 1) {
        if (signal == SIGCHLD) {
            int status;
            if (exec_child_ > 0 && waitpid(exec_child_, &status, WNOHANG) == exec_child_)
                end_exec(status);
            if (qemu_ > 0 && waitpid(qemu_, &qemu_status_, WNOHANG) == qemu_) {
                qemu_ = -1;
                read_console();
                read_control();
                if (ending_ == Ending::running)
                    end(status_seen_ ? Ending::finished : Ending::qemu_ended);
            }
        } else if (paused_) {
            // A pause ends on the signal; the time paused is not the guest's.
            paused_ = false;
            deadline_ += Clock::now() - pause_started_;
            answer_guest();
        } else if (ending_ == Ending::running) {
            stop_signal_ = signal;
            end(Ending::interrupted);
        }
    }
}

// Records: a line "KIND NUMBER", and for "out", "err" and "fatal" NUMBER
// bytes after it (target/init/init.c).
void Guest::take_records()
{
    while (ending_ == Ending::running) {
        std::size_t newline = control_.find('\n');
        if (newline == std::string::npos) {
            if (control_.size() > 64)
                end(Ending::garbled);
            return;
        }
        std::string_view header = std::string_view(control_).substr(0, newline);
        std::size_t blank = header.find(' ');
        std::string_view kind = header.substr(0, blank);
        unsigned long number = 0;
        std::string_view digits =
            blank == std::string_view::npos ? std::string_view() : header.substr(blank + 1);
        if (digits.empty() || digits.size() > 9 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            end(Ending::garbled);
            return;
        }
        number = std::stoul(std::string(digits));
        bool has_payload = kind == "out" || kind == "err" || kind == "fatal";
        std::size_t size = newline + 1 + (has_payload ? number : 0);
        if (control_.size() < size)
            return;
        std::string payload = has_payload ? control_.substr(newline + 1, number) : std::string();
        std::string kind_text(kind);
        control_.erase(0, size);
        on_record(kind_text, number, payload);
    }
}

void Guest::on_record(std::string_view kind, unsigned long number, std::string_view payload)
{
    if (kind == "out") {
        out(payload);
    } else if (kind == "err") {
        err(payload);
    } else if (kind == "ready") {
        ready_ = true;
    } else if (kind == "host" && number < actions_.size()) {
        start_host_action(number);
    } else if (kind == "status") {
        status_seen_ = true;
        failed_ += number;
        power_off_deadline_ = Clock::now() + kPowerOffTime;
    } else if (kind == "fatal") {
        fatal_text_ = payload;
        end(Ending::init_failed);
    } else {
        end(Ending::garbled);
    }
}

void Guest::start_host_action(unsigned long index)
{
    const HostAction &action = actions_[index];
    switch (action.kind) {
    case HostAction::Kind::modinfo:
        failed_ += !run_modinfo(action.args[0]);
        answer_guest();
        return;
    case HostAction::Kind::complain:
        err(action.complaint);
        ++failed_;
        answer_guest();
        return;
    case HostAction::Kind::pause:
        out("target-run: paused; Ctrl-C (SIGINT) or SIGTERM goes on\n");
        paused_ = true;
        pause_started_ = Clock::now();
        return;
    case HostAction::Kind::exec: break;
    }
    int error = host_program::spawn(action.args, {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}, exec_child_);
    if (error != 0) {
        exec_child_ = -1;
        err("target-run: exec: cannot run '" + action.args[0] + "': " + std::strerror(error) + "\n");
        ++failed_;
        answer_guest();
        return;
    }
    exec_program_ = action.args[0];
    // It may have ended before its SIGCHLD could be told apart from qemu's.
    int status;
    if (waitpid(exec_child_, &status, WNOHANG) == exec_child_)
        end_exec(status);
}

void Guest::end_exec(int status)
{
    exec_child_ = -1;
    if ((WIFEXITED(status) && WEXITSTATUS(status) != 0) || WIFSIGNALED(status)) {
        err("target-run: exec: '" + exec_program_ + "' " + host_program::how_it_ended(status) + "\n");
        ++failed_;
    }
    answer_guest();
}

void Guest::answer_guest()
{
    put(control_in_fd_, "\n");
}

void Guest::end(Ending ending)
{
    if (ending_ == Ending::running)
        ending_ = ending;
}

// Ends what is still running: the exec child at once, qemu (which does not
// end by itself on a power-off) with SIGTERM and, if it lingers, SIGKILL.
void Guest::stop_children()
{
    if (exec_child_ > 0) {
        ::kill(exec_child_, SIGKILL);
        waitpid(exec_child_, nullptr, 0);
        exec_child_ = -1;
    }
    if (qemu_ <= 0)
        return;
    ::kill(qemu_, SIGTERM);
    for (int waited = 0; waited < 200; ++waited) {
        if (waitpid(qemu_, &qemu_status_, WNOHANG) == qemu_) {
            qemu_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(qemu_, SIGKILL);
    waitpid(qemu_, &qemu_status_, 0);
    qemu_ = -1;
}

void Guest::show_console()
{
    if (settings_.console) {
        err("target-run: the guest's console is above\n");
        return;
    }
    err("target-run: the guest's console:\n");
    err(console_);
    if (!console_.empty() && console_.back() != '\n')
        err("\n");
}

const char *stop_signal_name(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    }
    return "SIGHUP";
}

std::string describe_exit(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

int Guest::report()
{
    switch (ending_) {
    case Ending::running:
    case Ending::finished:
        // The kernel went on after an oops (only the command's process
        // ended) or a bug report; the run says so as hostk's does.
        if (oopsed_ || bug_reported_) {
            err(oopsed_ ? "target-run: the kernel oopsed\n" : "target-run: the kernel reported a bug\n");
            show_console();
            return oopsed_ ? kExitOops : kExitKernelBug;
        }
        return failed_ ? kExitFailed : kExitSuccess;
    case Ending::no_power_off:
        err("target-run: the guest did not power off within " +
            std::to_string(kPowerOffTime.count()) + " s of its last command\n");
        show_console();
        break;
    case Ending::init_failed:
        err("target-run: the guest's init: " + fatal_text_ + "\n");
        show_console();
        break;
    case Ending::panicked:
        err("target-run: the guest's kernel panicked\n");
        show_console();
        break;
    case Ending::timed_out:
        err("target-run: the guest did not finish within " +
            std::to_string(settings_.timeout_seconds) + " s (--timeout); killed it" +
            (ready_ ? "" : ", still booting") + "\n");
        show_console();
        break;
    case Ending::qemu_ended:
        err("target-run: qemu-system-mips ended (" + describe_exit(qemu_status_) +
            ") before the guest's last command was done\n");
        if (!qemu_output_.empty())
            err(qemu_output_);
        show_console();
        break;
    case Ending::interrupted:
        if (stop_signal_ == 0)
            break;  // poll failed, and said so
        err(std::string("target-run: stopped by ") + stop_signal_name(stop_signal_) +
            "; the guest was killed\n");
        show_console();
        return 128 + stop_signal_;
    case Ending::garbled:
        err("target-run: the guest's control line carried something other than a record\n");
        show_console();
        break;
    }
    return kExitFailed;
}

}  // namespace

int run_session(const Settings &settings, const TargetFiles &files)
{
    for (const std::string &file : {files.kernel, files.ipv6_module}) {
        if (file == files.ipv6_module && !settings.ipv6)
            continue;
        if (::access(file.c_str(), R_OK) != 0) {
            err("target-run: " + file + ": " + std::strerror(errno) +
                " (make target builds the target kernel)\n");
            return kExitFailed;
        }
    }
    if (!catch_signals()) {
        err(std::string("target-run: cannot set up its signal pipe: ") + std::strerror(errno) + "\n");
        return kExitFailed;
    }
    ScratchDir scratch;
    if (!scratch.create()) {
        err(std::string("target-run: cannot make a scratch directory: ") + std::strerror(errno) +
            "\n");
        return kExitFailed;
    }
    std::string image = scratch.file("disk.img");
    std::vector<HostAction> actions;
    std::string problem;
    if (!pack_disk(settings, files, image, actions, problem)) {
        err("target-run: " + problem + "\n");
        return kExitFailed;
    }
    Guest guest(settings, actions);
    if (!guest.start(files, scratch, image))
        return kExitFailed;
    return guest.run();
}

}  // namespace target_run

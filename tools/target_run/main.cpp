// target-run: boots the real target kernel under qemu-system-mips, runs the
// commands of its command line in it and powers it off (see --help). It
// lies in build-target/bin/, beside the kernel it boots.
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_line.hpp"
#include "session.hpp"

namespace {

// build-target/, from the program's own place in build-target/bin/.
std::string target_dir()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "..";
    std::string self(path, static_cast<std::size_t>(length));
    std::string bin = self.substr(0, self.find_last_of('/'));
    return bin.substr(0, bin.find_last_of('/'));
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    target_run::Settings settings;
    if (!target_run::parse_command_line(args, settings, std::cerr))
        return target_run::kExitUsage;
    if (settings.help) {
        target_run::print_help(std::cout);
        return target_run::kExitSuccess;
    }
    std::string dir = target_dir();
    if (settings.version) {
        std::cout << "target-run " TARGET_RUN_VERSION ", the real-kernel runner of osal_kernel\n"
                     "kernel: " << dir << "/linux/vmlinux\n";
        return target_run::kExitSuccess;
    }
    target_run::TargetFiles files{dir + "/linux/vmlinux", dir + "/linux/net/ipv6/ipv6.ko"};
    return target_run::run_session(settings, files);
}

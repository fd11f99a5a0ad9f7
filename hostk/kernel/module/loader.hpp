// The module loader: the kernel's list of loaded modules, their exports and
// who uses whom. Results are 0 or a negative target error number; refusals
// are also logged with the kernel's own lines.
#pragma once

#include <string>
#include <vector>

namespace hostk {

// The name a module file loads under: its base name without ".ko".
std::string module_name(const std::string &path);

// Loads the module file at path under the name of the file without ".ko",
// checks it, links it against the exports of the kernel and of the modules
// loaded before it, sets its parameters and runs its init function.
// params are name=value settings (or bare names) for the module's
// parameters, applied in order: an unknown name fails the load with
// -ENOENT (as on the target, where insmod then reports an unknown symbol), a
// value the parameter refuses with its error (-EINVAL for a bad number).
int insmod(const std::string &path, const std::vector<std::string> &params = {});

// Runs the module's exit function and unloads it. -ENOENT when no module of
// that name is loaded, -EWOULDBLOCK (-EAGAIN) when other modules use it (their names
// go into users, when given), -EBUSY when it has an init function but no
// exit function and so can never be unloaded.
int rmmod(const std::string &name, std::vector<std::string> *users = nullptr);

// The loaded modules as lsmod shows them, the newest first.
std::string lsmod();

// The information records of a module file ("key=value"), in file order,
// without loading it.
int modinfo(const std::string &path, std::vector<std::string> &records);

}  // namespace hostk

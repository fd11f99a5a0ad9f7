// modinfo on the host: a module file's information records, read from its
// ".modinfo" section without loading it. Takes ELF files of either class and
// byte order, so that it reads the target's modules (32-bit big-endian
// relocatable objects) on any host.
#pragma once

#include <string>
#include <vector>

namespace target_run {

enum class ModinfoError { none, unreadable, bad_format };

// The records ("key=value" each) in file order. On unreadable, errno says
// why.
ModinfoError read_modinfo(const std::string &path, std::vector<std::string> &records);

}  // namespace target_run

// What the target kernel, Linux 2.6.22 as the device runs it, exports to
// modules, and so which of hostk's own exports a module may bind.
//
// hostk's exports are of two kinds. Those named with the prefix "hostk_"
// are hosted stand-ins: they carry what the target does inline, in a macro
// or in an instruction (the current task, the system-call instruction, the
// coprocessor registers, jiffies as a clock), so a module built for the
// target never imports them. Every other export of hostk is one of the
// target kernel's own, and the loader gives it to a module only as the
// target would: by the target's list (target/linux/exports.txt, compiled in
// at build time), a GPL-only export to a GPL-compatible module alone.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace hostk {

enum class ExportKind {
    none,  // not exported to modules at all
    all,   // EXPORT_SYMBOL: to every module
    gpl,   // EXPORT_SYMBOL_GPL: to GPL-compatible modules only
};

struct TargetExport {
    const char *name;
    ExportKind kind;
};

// The target's exports, sorted by name (bytewise), from the committed list.
std::span<const TargetExport> target_exports();

ExportKind target_export_kind(std::string_view symbol);

// Whether symbol names a hosted stand-in rather than a target export.
bool hosted_stand_in(std::string_view symbol);

// Whether a licence string counts as GPL-compatible: exactly one of the
// target kernel's six ("GPL", "GPL v2", ...), compared as they stand.
bool gpl_compatible(std::string_view license);

// Whether a module may bind symbol, which the kernel exports, when its
// licence is (or is not) GPL-compatible.
bool kernel_export_allowed(std::string_view symbol, bool gpl_module);

}  // namespace hostk

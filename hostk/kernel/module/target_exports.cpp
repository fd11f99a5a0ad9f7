#include "kernel/module/target_exports.hpp"

#include <algorithm>
#include <iterator>

namespace hostk {

namespace {

constexpr std::string_view kStandInPrefix = "hostk_";

// The target kernel's license_is_gpl_compatible().
constexpr std::string_view kGplCompatible[] = {
    "GPL", "GPL v2", "GPL and additional rights", "Dual BSD/GPL", "Dual MIT/GPL", "Dual MPL/GPL",
};

}  // namespace

ExportKind target_export_kind(std::string_view symbol)
{
    std::span<const TargetExport> exports = target_exports();
    // Needs the list in this same bytewise order, or names are missed.
    auto found = std::lower_bound(
        exports.begin(), exports.end(), symbol,
        [](const TargetExport &entry, std::string_view name) { return std::string_view(entry.name) < name; });
    // An absent name lands on its successor or the end, so both are checked.
    return found != exports.end() && found->name == symbol ? found->kind : ExportKind::none;
}

bool hosted_stand_in(std::string_view symbol) { return symbol.starts_with(kStandInPrefix); }

bool gpl_compatible(std::string_view license)
{
    // Whole-string and case-sensitive: "GPL v2" matches, "GPLv2" does not.
    return std::find(std::begin(kGplCompatible), std::end(kGplCompatible), license) !=
           std::end(kGplCompatible);
}

bool kernel_export_allowed(std::string_view symbol, bool gpl_module)
{
    // Comes before the lookup, which yields none for a name not listed.
    if (hosted_stand_in(symbol))
        return true;
    switch (target_export_kind(symbol)) {
    case ExportKind::all: return true;
    case ExportKind::gpl: return gpl_module;
    case ExportKind::none: break;
    }
    return false;
}

}  // namespace hostk

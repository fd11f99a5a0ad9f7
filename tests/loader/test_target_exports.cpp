// The kernel's exports against the target kernel's own list: hostk offers a
// module nothing that the device would refuse it, and the loader gives each
// kernel export only as the target does, GPL-only ones by the module's own
// licence.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "hostk_run.hpp"
#include "runner.hpp"
#include "kernel/module/target_exports.hpp"

#include "linux/module.h"

extern "C" {
extern const struct kernel_symbol __start___ksymtab[] __attribute__((weak));
extern const struct kernel_symbol __stop___ksymtab[] __attribute__((weak));
}

// hostk offers no GPL-only export of the target. This program's kernel
// offers one more than hostk, synchronize_rcu (GPL-only on the target), so
// that the licence rule can be seen at work in the loader; the check of
// hostk's own exports leaves it out.
extern "C" void synchronize_rcu(void) {}
EXPORT_SYMBOL(synchronize_rcu);

namespace {

constexpr std::string_view kTestExport = "synchronize_rcu";

// The committed list as it stands in the file: name to "all" or "gpl".
std::map<std::string, std::string> listed_exports()
{
    std::map<std::string, std::string> listed;
    std::ifstream file(TARGET_EXPORTS_LIST);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, kind;
        fields >> name >> kind;
        listed[name] = kind;
    }
    return listed;
}

const char *kind_text(hostk::ExportKind kind)
{
    switch (kind) {
    case hostk::ExportKind::all: return "all";
    case hostk::ExportKind::gpl: return "gpl";
    case hostk::ExportKind::none: break;
    }
    return "none";
}

TEST(TargetExports, CompiledTableIsTheCommittedList)
{
    std::map<std::string, std::string> listed = listed_exports();
    ASSERT_GT(listed.size(), 2000u) << "cannot read " << TARGET_EXPORTS_LIST;
    std::map<std::string, std::string> compiled;
    for (const hostk::TargetExport &entry : hostk::target_exports())
        compiled[entry.name] = kind_text(entry.kind);
    EXPECT_EQ(compiled, listed);
    for (const auto &[name, kind] : listed)
        EXPECT_EQ(kind_text(hostk::target_export_kind(name)), kind) << name;
}

TEST(TargetExports, LookupFindsOnlyWholeNames)
{
    EXPECT_EQ(hostk::target_export_kind("printk"), hostk::ExportKind::all);
    EXPECT_EQ(hostk::target_export_kind("synchronize_rcu"), hostk::ExportKind::gpl);
    for (std::string_view name : {"", "printk_", "print", "PRINTK", "__put_task_struct", "kmalloc",
                                  "zzzz", "\x7f"})
        EXPECT_EQ(hostk::target_export_kind(name), hostk::ExportKind::none) << name;
}

// Every export of hostk is a stand-in or one that the target kernel gives
// every module: hostk's export mark is the plain one.
TEST(TargetExports, EveryKernelExportIsAStandInOrTheTargetsOwn)
{
    std::map<std::string, std::string> listed = listed_exports();
    int checked = 0;
    for (const kernel_symbol *entry = __start___ksymtab; entry && entry < __stop___ksymtab;
         ++entry) {
        std::string name = entry->name;
        if (name == kTestExport)
            continue;
        ++checked;
        auto found = listed.find(name);
        if (hostk::hosted_stand_in(name)) {
            EXPECT_TRUE(found == listed.end()) << name << " is a target export named as a stand-in";
            continue;
        }
        if (found == listed.end()) {
            ADD_FAILURE() << "hostk exports " << name << ", which the target kernel does not export";
            continue;
        }
        EXPECT_EQ(found->second, "all")
            << "hostk exports " << name << " to every module; the target to GPL modules only";
    }
    EXPECT_GT(checked, 40) << "the kernel's export table was not found";
}

struct Import {
    const char *symbol;
    bool gpl_module;
    bool allowed;
};

class KernelExportAllowed : public testing::TestWithParam<Import> {};

TEST_P(KernelExportAllowed, AsTheTargetGivesIt)
{
    EXPECT_EQ(hostk::kernel_export_allowed(GetParam().symbol, GetParam().gpl_module),
              GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Imports, KernelExportAllowed,
    testing::Values(Import{"printk", false, true}, Import{"printk", true, true},
                    Import{"synchronize_rcu", true, true}, Import{"synchronize_rcu", false, false},
                    Import{"__put_task_struct", true, false},
                    Import{"__put_task_struct", false, false},
                    Import{"hostk_syscall", false, true}, Import{"hostk", false, false},
                    Import{"", true, false}),
    [](const testing::TestParamInfo<Import> &info) {
        std::string symbol = *info.param.symbol ? info.param.symbol : "empty";
        return symbol + (info.param.gpl_module ? "_ToGpl" : "_ToProprietary");
    });

struct Licence {
    const char *name;
    const char *text;
    bool gpl;
};

class GplCompatible : public testing::TestWithParam<Licence> {};

// The target kernel's six strings, exactly: no case folding, no trimming,
// no later GPL version.
TEST_P(GplCompatible, IsOneOfTheTargetsSix)
{
    EXPECT_EQ(hostk::gpl_compatible(GetParam().text), GetParam().gpl) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Licences, GplCompatible,
    testing::Values(Licence{"Gpl", "GPL", true}, Licence{"GplV2", "GPL v2", true},
                    Licence{"GplAndRights", "GPL and additional rights", true},
                    Licence{"DualBsd", "Dual BSD/GPL", true}, Licence{"DualMit", "Dual MIT/GPL", true},
                    Licence{"DualMpl", "Dual MPL/GPL", true}, Licence{"GplV3", "GPL v3", false},
                    Licence{"GplV2Unspaced", "GPLv2", false}, Licence{"LowerCase", "gpl", false},
                    Licence{"TrailingBlank", "GPL ", false}, Licence{"LeadingBlank", " GPL", false},
                    Licence{"Proprietary", "Proprietary", false},
                    Licence{"Unspecified", "unspecified", false}, Licence{"Empty", "", false}),
    [](const testing::TestParamInfo<Licence> &info) { return std::string(info.param.name); });

bool contains(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

TEST(GplOnlyExport, BindsIntoAGplCompatibleModule)
{
    Outcome run = hostk_run({"insmod", test_module("gpl_import"), "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_EQ(run.out, "gpl_import: init\n");
}

TEST(GplOnlyExport, IsRefusedToAProprietaryModule)
{
    std::string file = test_module("gpl_import_proprietary");
    Outcome run = hostk_run({"insmod", file, "dmesg", "lsmod"});
    EXPECT_EQ(run.status, hostk::kExitCommandFailed);
    EXPECT_EQ(run.err, "insmod: error inserting '" + file + "': -1 Unknown symbol in module\n");
    EXPECT_TRUE(contains(run.out, "gpl_import_proprietary: Unknown symbol synchronize_rcu\n"))
        << run.out;
    EXPECT_FALSE(contains(run.out, "gpl_import_proprietary: init"));
}

// The kernel that a proprietary module tainted still gives GPL-only exports
// to GPL-compatible modules: what counts is each module's own licence.
TEST(GplOnlyExport, GoesByTheModulesOwnLicenceNotTheTaint)
{
    Outcome run = hostk_run({"insmod", OSAL_KERNEL_KO, "insmod", test_module("gpl_import"), "dmesg"});
    EXPECT_EQ(run.status, hostk::kExitSuccess) << run.err;
    EXPECT_TRUE(contains(run.out, "taints kernel.")) << run.out;
    EXPECT_TRUE(contains(run.out, "gpl_import: init\n")) << run.out;
}

}  // namespace

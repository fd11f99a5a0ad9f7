// Descriptor tables: lookups without the table's lock, racing with closes
// and with new files that take the closed files' numbers and memory.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "fs/file_table.hpp"
#include "kernel_fixture.hpp"

using FilesTest = KernelTest;

namespace {

// Every file of the test carries its serial number; its release marks it.
std::unique_ptr<std::atomic<bool>[]> released;

std::size_t serial_of(const file *f) { return reinterpret_cast<std::uintptr_t>(f->private_data); }

void mark_released(file *f) { released[serial_of(f)].store(true); }

const file_ops marked_ops{nullptr, nullptr, mark_released};

}  // namespace

// One task closes files and opens new ones, which take the same numbers and
// the released files' memory; others look the numbers up meanwhile. A
// lookup finds nothing or a file open at that number, which stays open while
// the reference is held.
TEST_F(FilesTest, LookupsRacingWithCloseAndReuseFindOnlyOpenFilesAtTheirNumber)
{
    constexpr int kNumbers = 4, kFirst = 3, kRounds = 20000, kReaders = 16;
    constexpr std::size_t kSerials = kNumbers * (kRounds + 1);
    released = std::make_unique<std::atomic<bool>[]>(kSerials);
    std::vector<int> number_of(kSerials, -1);  // written before the file is entered
    files_struct *files = hostk::files_create_user();
    std::size_t next_serial = 0;
    auto open_next = [&](int number) {
        std::size_t serial = next_serial++;
        number_of[serial] = number;
        file *f = hostk::file_create(-1, 0, &marked_ops, reinterpret_cast<void *>(serial));
        ASSERT_EQ(hostk::fd_install(files, f), number);
    };
    for (int n = 0; n < kNumbers; ++n)
        open_next(kFirst + n);

    std::atomic<bool> done{false};
    std::atomic<long> found{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (unsigned i = static_cast<unsigned>(r); !done.load(); ++i) {
                int number = kFirst + static_cast<int>(i % kNumbers);
                file *f = hostk::fd_get(files, number);
                if (!f)
                    continue;
                std::size_t serial = serial_of(f);
                bool right = serial < kSerials && number_of[serial] == number && !released[serial].load();
                std::this_thread::yield();
                right = right && !released[serial].load();
                fput(f);
                found.fetch_add(1);
                wrong.fetch_add(!right);
            }
        });
    }
    // All numbers are closed before they are opened again, so that a file's
    // memory comes back at another number.
    for (int round = 0; round < kRounds; ++round) {
        for (int n = 0; n < kNumbers; ++n)
            ASSERT_EQ(hostk::fd_close(files, kFirst + n), 0);
        for (int n = 0; n < kNumbers; ++n)
            open_next(kFirst + n);
    }
    done.store(true);
    for (std::thread &reader : readers)
        reader.join();
    hostk::files_put(files);
    EXPECT_EQ(wrong.load(), 0) << "of " << found.load() << " lookups";
    for (std::size_t serial = 0; serial < next_serial; ++serial)
        EXPECT_TRUE(released[serial].load()) << "file " << serial << " was never released";
}

// A file that shrinks while it is read: the build fails with a message that
// names the file, the process and the calling thread's pool live on, and
// faults outside guarded mappings still reach the handler found before.
#include "csv/mapping_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "csv/mapped_file.h"
#include "csv/profile_builder.h"
#include "scratch_files.h"

using vorna::CsvOptions;
using vorna::MappedFile;
using vorna::ProfileBuilder;
using vorna_test::ScratchDir;

namespace {

// About 3 MB of rows: several chunks, several map-ahead windows each.
std::string table_text(int rows) {
    std::string s = "id,value,name\n";
    for (int i = 0; i < rows; ++i) {
        s += std::to_string(i) + "," + std::to_string(i * 0.25) + ",name" +
             std::to_string(i % 977) + "\n";
    }
    return s;
}

// Runs `body` in a forked child and returns its wait status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

void exit_42(int, siginfo_t*, void*) { ::_exit(42); }

void install(void (*fn)(int, siginfo_t*, void*)) {
    struct sigaction a {};
    a.sa_sigaction = fn;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &a, nullptr);
}

// Reads every byte of a raw (unguarded) mapping of `path` after cutting the
// file to nothing: the read past the end faults.
void fault_outside_guarded_ranges(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    const void* p = ::mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE, fd, 0);
    if (::ftruncate(fd, 0) != 0) ::_exit(3);
    volatile const char* bytes = static_cast<const char*>(p);
    int sum = 0;
    for (int i = 0; i < 65536; i += 4096) sum += bytes[i];
    ::_exit(sum == 0 ? 4 : 5);  // reached only when the fault was swallowed
}

}  // namespace

TEST(MappingGuard, ShrunkFileFailsTheBuildAndThePoolStaysUsable) {
    ScratchDir dir;
    const std::string text = table_text(120000);
    struct Case {
        const char* what;
        uint64_t keep;  // bytes left after the cut
        int32_t threads;
        char escape;    // non-zero: the general record loop
    };
    const Case cases[] = {
        {"to nothing, one chunk", 0, 1, 0},
        {"to nothing, four chunks", 0, 4, 0},
        {"to half, four chunks", text.size() / 2, 4, 0},
        {"to half, one chunk", text.size() / 2, 1, 0},
        {"to half, general loop", text.size() / 2, 4, '\\'},
        {"to a page, two chunks", 4096, 2, '\\'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("cut.csv", text);
        CsvOptions options;
        options.escape_char = c.escape;
        ProfileBuilder b(path, options);
        b.threads = c.threads;
        b.on_mapped = [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.keep)), 0); };
        try {
            b.build(false, 0, false);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(vorna::kFileChangedMessage) + path);
        }
        // The same thread, the same pool: an intact file profiles in full.
        ProfileBuilder again(dir.write("whole.csv", text), options);
        again.threads = c.threads;
        EXPECT_EQ(again.build(false, 0, false).num_rows, 120000);
    }
}

TEST(MappingGuard, ShrunkMappingReadsZerosAndSaysSo) {
    ScratchDir dir;
    const std::string path = dir.write("a.csv", std::string(3 * 4096 + 100, 'x'));
    const std::string other = dir.write("b.csv", std::string(8192, 'y'));
    MappedFile a(path), b(other);
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    EXPECT_EQ(a.bytes()[5000], 'x');  // the second page was read before the cut
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    EXPECT_FALSE(a.changed());
    EXPECT_EQ(a.bytes()[100], 'x');  // the first page is still in the file
    EXPECT_EQ(a.bytes()[3 * 4096 + 50], 0);
    EXPECT_TRUE(a.changed());
    EXPECT_EQ(a.bytes()[5000], 0);  // the rest of the range reads as zeros
    EXPECT_EQ(b.bytes()[8000], 'y');
    EXPECT_FALSE(b.changed());
}

TEST(MappingGuard, FaultsElsewhereReachTheEarlierHandler) {
    ScratchDir dir;
    const std::string guarded = dir.write("g.csv", table_text(100));
    {
        SCOPED_TRACE("an earlier handler of its own");
        const std::string raw = dir.write("raw.bin", std::string(65536, 'r'));
        const int status = in_child([&] {
            install(&exit_42);
            MappedFile m(guarded);  // puts our handler in front
            if (!m.open()) ::_exit(2);
            fault_outside_guarded_ranges(raw);
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 42);
    }
    {
        SCOPED_TRACE("the default action");
        const std::string raw = dir.write("raw2.bin", std::string(65536, 'r'));
        const int status = in_child([&] {
            signal(SIGBUS, SIG_DFL);
            MappedFile m(guarded);
            if (!m.open()) ::_exit(2);
            fault_outside_guarded_ranges(raw);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGBUS);
    }
}

TEST(MappingGuard, ABuildPutsTheHandlerBackInFront) {
    // Another handler installed after ours (as faulthandler is) would take
    // our faults: each build re-installs ours in front of it.
    ScratchDir dir;
    const std::string text = table_text(50000);
    const std::string path = dir.write("cut.csv", text);
    const int status = in_child([&] {
        {
            MappedFile m(dir.write("first.csv", text));
            if (!m.open()) ::_exit(2);
        }
        install(&exit_42);
        ProfileBuilder b(path, CsvOptions{});
        b.threads = 2;
        b.on_mapped = [&] {
            if (::truncate(path.c_str(), 1000) != 0) ::_exit(3);
        };
        try {
            b.build(false, 0, false);
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(1);
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The kernel table: the choice of variant from the environment and the
// processor, and whole profiles built under every variant this processor
// runs, compared bit for bit. The table is chosen once per process, so each
// variant's profiles are built in a child process of this test program.
#include "simd/kernel_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "csv/profile_builder.h"
#include "simd/crc32.h"
#include "scratch_files.h"

// Made-up CpuFeatures go straight to the choosing and table-making functions, so most choices can
// be checked on a processor that lacks the features. The profile test writes CSV files from one
// seeded generator, then runs this same binary again for each runnable variant, filtered to the
// one disabled test. Parent and child share only the environment, which carries the variant, the
// input directory and the output path, and the output file, whose first line names the variant in
// use. The scalar child must run first, because its text is the reference for the later ones.
extern char** environ;

namespace vorna {
namespace {

// ---------------------------------------------------------------------------
// The choice

CpuFeatures cpu_with(bool avx2, bool avx512, bool dq = true) {
    CpuFeatures c;
    c.avx2 = avx2;
    c.avx512f = c.avx512bw = avx512;
    // DQ can be withheld on its own: cpu_with(true, true, false) has F and BW without DQ. With
    // avx512 false the default dq = true has no effect, so cpu_with(true, false) has none of the
    // three.
    c.avx512dq = avx512 && dq;
    return c;
}

TEST(KernelTable, ChoosesFromEnvironmentAndProcessor) {
    struct Case {
        const char* force_variant;
        const char* force_scalar;
        CpuFeatures cpu;
        KernelVariant want;
        const char* notice;
    };
    const CpuFeatures all = cpu_with(true, true), avx2 = cpu_with(true, false);
    const CpuFeatures none = cpu_with(false, false);
    CpuFeatures f_without_bw = all;
    // F and DQ stay set here, so the Avx2 expected for this processor shows that F without BW is
    // not enough for Avx512.
    f_without_bw.avx512bw = false;
    const Case cases[] = {
        {nullptr, nullptr, all, KernelVariant::Avx512, ""},
        {nullptr, nullptr, avx2, KernelVariant::Avx2, ""},
        {nullptr, nullptr, none, KernelVariant::Scalar, ""},
        {nullptr, nullptr, f_without_bw, KernelVariant::Avx2, ""},
        // The old switch: '1' first forces scalar, over everything else.
        {nullptr, "1", all, KernelVariant::Scalar, ""},
        {nullptr, "1yes", all, KernelVariant::Scalar, ""},
        {"avx512", "1", all, KernelVariant::Scalar, ""},
        {nullptr, "0", all, KernelVariant::Avx512, ""},
        {nullptr, "", all, KernelVariant::Avx512, ""},
        {nullptr, " 1", all, KernelVariant::Avx512, ""},
        // Forcing down always works; forcing up falls back, once said.
        {"scalar", nullptr, all, KernelVariant::Scalar, ""},
        {"avx2", "0", all, KernelVariant::Avx2, ""},
        {"avx512", nullptr, all, KernelVariant::Avx512, ""},
        {"avx512", nullptr, avx2, KernelVariant::Avx2,
         "[vorna info] VORNA_FORCE_VARIANT=avx512: this processor lacks it; using avx2\n"},
        {"avx512", nullptr, none, KernelVariant::Scalar,
         "[vorna info] VORNA_FORCE_VARIANT=avx512: this processor lacks it; using scalar\n"},
        {"avx2", nullptr, none, KernelVariant::Scalar,
         "[vorna info] VORNA_FORCE_VARIANT=avx2: this processor lacks it; using scalar\n"},
        // Unset when empty; anything else unknown is said and ignored.
        {"", nullptr, all, KernelVariant::Avx512, ""},
        {"AVX2", nullptr, all, KernelVariant::Avx512,
         "[vorna info] VORNA_FORCE_VARIANT=AVX2: not one of scalar, avx2, avx512; using "
         "avx512\n"},
        {"sse", nullptr, avx2, KernelVariant::Avx2,
         "[vorna info] VORNA_FORCE_VARIANT=sse: not one of scalar, avx2, avx512; using avx2\n"},
    };
    for (const Case& c : cases) {
        // Left uninitialised on purpose of the check: the callee has to end the string even when
        // it has nothing to say, or the comparison with "" below would read leftover bytes.
        char notice[kKernelNoticeSize];
        const KernelVariant got =
            choose_kernel_variant(c.force_variant, c.force_scalar, c.cpu, notice);
        // A null pointer cannot be appended to a std::string, hence "(unset)"; an empty value
        // shows as nothing after the '=', so the two cases stay apart in a failure message.
        const std::string where =
            std::string("VORNA_FORCE_VARIANT=") + (c.force_variant ? c.force_variant : "(unset)") +
            " VORNA_FORCE_SCALAR=" + (c.force_scalar ? c.force_scalar : "(unset)");
        EXPECT_EQ(got, c.want) << where;
        EXPECT_STREQ(notice, c.notice) << where;
    }
}

TEST(KernelTable, LongUnknownValueIsCutShort) {
    const std::string value(500, 'x');
    char notice[kKernelNoticeSize];
    choose_kernel_variant(value.c_str(), nullptr, cpu_with(true, true), notice);
    const std::string line = notice;
    // rfind with position 0 can match only at the start, so this is a prefix test. The colon
    // straight after the 40th x proves the cut: with 41 or more characters kept, an x would stand
    // there. The newline checked next shows that the end of the message still fitted in the
    // buffer.
    EXPECT_EQ(line.rfind("[vorna info] VORNA_FORCE_VARIANT=" + std::string(40, 'x') + ":", 0), 0u)
        << line;
    EXPECT_EQ(line.back(), '\n');
}

TEST(KernelTable, EverySlotFilledAndTextHashNeedsDq) {
    for (KernelVariant v : kKernelVariants) {
        const KernelTable t = make_kernel_table(v, cpu_with(true, true));
        EXPECT_EQ(t.variant, v);
        EXPECT_NE(t.find_special_byte, nullptr);
        EXPECT_NE(t.find_line_cuts, nullptr);
        EXPECT_NE(t.split_record, nullptr);
        // A null row_scan is a valid entry, but only for Scalar; a caller has to test this slot
        // before calling through it.
        EXPECT_EQ(t.row_scan == nullptr, v == KernelVariant::Scalar);  // the general loop
        EXPECT_NE(t.feed_pair_streams, nullptr);
        EXPECT_NE(t.feed_pair_gram, nullptr);
        EXPECT_NE(t.hash_texts, nullptr);
        EXPECT_NE(t.crc32, nullptr);
    }
    const KernelTable with_dq = make_kernel_table(KernelVariant::Avx512, cpu_with(true, true));
    const KernelTable without_dq =
        make_kernel_table(KernelVariant::Avx512, cpu_with(true, true, false));
    const KernelTable avx2 = make_kernel_table(KernelVariant::Avx2, cpu_with(true, true));
    const KernelTable scalar = make_kernel_table(KernelVariant::Scalar, cpu_with(true, true));
    // These two inequalities give the equality below its meaning: if the forms shared one
    // function, the fallback without DQ would compare equal whatever was chosen.
    EXPECT_NE(with_dq.hash_texts, avx2.hash_texts);
    EXPECT_NE(avx2.hash_texts, scalar.hash_texts);
    EXPECT_EQ(without_dq.hash_texts, avx2.hash_texts);  // the widest form below
    // Losing DQ changes the text hash alone, not the whole variant: the byte search stays the one
    // used with DQ.
    EXPECT_EQ(without_dq.find_special_byte, with_dq.find_special_byte);
}

TEST(KernelTable, CrcTakesTheWidestFormTheProcessorRuns) {
    struct Case {
        bool pclmul, vpclmul;
        Crc32Fn want;
    };
    // Functions are compared by address, so each must be the very one named here. VPCLMUL without
    // PCLMUL is not among the cases.
    const Case cases[] = {
        {false, false, &crc32_scalar},
        {true, false, &crc32_pclmul},
        {true, true, &crc32_vpclmul},
    };
    for (const Case& c : cases) {
        CpuFeatures cpu = cpu_with(true, true);
        cpu.pclmul = c.pclmul;
        cpu.vpclmul = c.vpclmul;
        // The CRC form follows the two carry-less multiply flags and not the vector width, so Avx2
        // and Avx512 must agree in every case.
        for (KernelVariant v : {KernelVariant::Avx2, KernelVariant::Avx512})
            EXPECT_EQ(make_kernel_table(v, cpu).crc32, c.want)
                << kernel_variant_name(v) << " pclmul " << c.pclmul << " vpclmul " << c.vpclmul;
        // Scalar ignores the flags even when both are set, so a run forced to scalar uses the
        // scalar CRC too.
        EXPECT_EQ(make_kernel_table(KernelVariant::Scalar, cpu).crc32, &crc32_scalar);
    }
}

TEST(KernelTable, ProcessTableIsARunnableVariant) {
    const std::vector<KernelVariant> runnable = runnable_kernel_variants();
    ASSERT_FALSE(runnable.empty());
    // The profile comparison below takes its reference from the first variant in this list and
    // relies on that being Scalar.
    EXPECT_EQ(runnable.front(), KernelVariant::Scalar);
    const KernelTable& t = kernel_table();
    // Two calls must give the same object, not equal copies.
    EXPECT_EQ(&t, &kernel_table());
    EXPECT_TRUE(runs_variant(cpu_features(), t.variant));
}

// ---------------------------------------------------------------------------
// Whole profiles under every variant

// Numbers, texts and nulls with quotes of every kind, enough rows for
// several chunks and many row blocks.
std::string mixed_file(std::mt19937_64& rng, bool crlf) {
    const char* eol = crlf ? "\r\n" : "\n";
    std::string s = std::string("id,x,y,flag,word,note,count") + eol;
    // The last word already has its inner quote doubled, so putting quotes around it gives a valid
    // field with the value a"b. It and "x,y" must not be written bare: the comma would add a
    // field.
    const char* words[] = {"red", "green", "blue", "NA", "", "null", "x,y", "a\"\"b"};
    for (int i = 0; i < 30000; ++i) {
        std::uniform_real_distribution<double> u(-1e3, 1e3);
        s += std::to_string(i) + ",";
        // Skipping the number leaves an empty field, about one row in 13. std::to_string prints
        // six decimals, so the factor 1e-9 turns every seventh row into zeros or a last-digit
        // value: -300 becomes -3e-7 and prints as -0.000000, which puts signed zeros in the
        // column.
        if (rng() % 13 != 0) s += std::to_string(u(rng) * (i % 7 == 0 ? 1e-9 : 1.0));
        s += ",";
        // The cast comes before the subtraction because rng() is unsigned: 5 - 1000 would wrap to
        // a huge number instead of giving -995. The range is -1000 to 999.
        if (rng() % 11 != 0) s += std::to_string(static_cast<int64_t>(rng() % 2000) - 1000);
        s += rng() % 2 ? ",true," : ",false,";
        const char* w = words[rng() % 8];
        if (std::strchr(w, ',') != nullptr || std::strchr(w, '"') != nullptr) {
            s += std::string("\"") + w + "\"";
        } else if (rng() % 5 == 0) {
            s += std::string("\"") + w + "\"";  // a quoted whole without need
        } else {
            s += w;
        }
        s += ",";
        std::string note;
        // The length, 0 to 59, is drawn once in the loop's initialiser; a length of 0 leaves the
        // note empty.
        for (uint64_t k = rng() % 60; k > 0; --k) note += static_cast<char>('a' + rng() % 26);
        s += note + "," + (rng() % 50 == 0 ? std::string("n/a") : std::to_string(rng() % 97));
        // Eight fields against the seven of the header. It happens for i = 0, 997 and so on up to
        // 29910, 31 rows in all, the first data row among them.
        if (i % 997 == 0) s += ",extra";  // a malformed row
        s += eol;
    }
    return s;
}

// Quoted line breaks: the file stays one chunk (recorded by two threads).
std::string multiline_file(std::mt19937_64& rng) {
    std::string s = "a,b,text\n";
    for (int i = 0; i < 20000; ++i) {
        s += std::to_string(i % 311) + "," + std::to_string((rng() % 100000) / 7.0) + ",";
        if (i % 9 == 0) {
            // One field over two physical lines, with the value line one, a break, then line
            // "two". Of the three closing quotes the first two are a doubled quote and the third
            // ends the field.
            s += "\"line one\nline \"\"two\"\"\"";
        } else {
            s += "plain" + std::to_string(rng() % 1000);
        }
        s += "\n";
    }
    return s;
}

// Many numeric columns: every pair of the correlation fed by the vector
// pair feeder, values of very different magnitudes.
std::string wide_file(std::mt19937_64& rng) {
    // 70 columns make 70 * 69 / 2 = 2415 pairs.
    constexpr int kCols = 70;
    std::string s;
    for (int c = 0; c < kCols; ++c) s += (c ? ",c" : "c") + std::to_string(c);
    s += "\n";
    std::normal_distribution<double> g(0.0, 1.0);
    for (int r = 0; r < 3000; ++r) {
        const double base = g(rng);
        for (int c = 0; c < kCols; ++c) {
            if (c) s += ",";
            // The comma is already written, so skipping here leaves an empty field and the row
            // keeps its 70 columns.
            if (rng() % 17 == 0) continue;
            // Columns divisible by 3 share the row's base and so correlate; the others draw their
            // own value. Column 0 holds base * 1e12 and column 3 holds base + 3, a strongly
            // related pair whose spreads lie twelve orders of magnitude apart.
            const double v = (c % 3 == 0 ? base : g(rng)) * (c % 5 == 0 ? 1e12 : 1.0) + c;
            char buf[40];
            // 17 significant digits bring back the same double when read, and the longest such
            // text, about 24 characters, fits the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", v);
            s += buf;
        }
        s += "\n";
    }
    return s;
}

// Backslash escapes: the general record loop with the vector splitter.
std::string escaped_file(std::mt19937_64& rng) {
    std::string s = "k,v,t\n";
    for (int i = 0; i < 8000; ++i) {
        // The file holds "say \"123\", ok" with the backslashes in it. Only when they are read as
        // escapes does the comma stay inside the quoted field.
        s += std::to_string(rng() % 50) + "," + std::to_string(i * 0.25) + ",\"say \\\"" +
             std::to_string(rng() % 300) + "\\\", ok\"\n";
    }
    return s;
}

// One build in the child. The file must be one the parent writes into the shared directory before
// it starts a child.
struct BuildCase {
    const char* file;
    char escape;
    int32_t threads;
    bool correlate;
    bool sampled;
};

// The same case is compared between variants; results for different thread counts are not compared
// with each other. Only escaped.csv sets an escape character.
const BuildCase kBuilds[] = {
    {"mixed.csv", 0, 1, true, false},      {"mixed.csv", 0, 4, true, false},
    {"mixed.csv", 0, 3, false, true},      {"crlf.csv", 0, 1, true, false},
    {"crlf.csv", 0, 5, true, false},       {"multiline.csv", 0, 4, true, false},
    {"wide.csv", 0, 1, true, false},       {"wide.csv", 0, 3, true, false},
    {"escaped.csv", '\\', 1, true, false}, {"escaped.csv", '\\', 3, true, false},
};

void put_bits(std::string& out, const char* name, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %s=%016" PRIx64, name, bits);
    out += buf;
}

// The report and, as raw bits, every floating field it rounds for show.
std::string describe(DatasetProfile p) {
    // The profile is taken by value, so the caller's copy keeps its time.
    p.scan_time_ms = 0;  // the only field that may differ between runs
    std::string out = p.to_json(2);
    out += "\nbits";
    put_bits(out, "overall_null_pct", p.overall_null_pct);
    for (const ColumnProfile& c : p.columns) {
        // One line per column, and below one per correlated pair, lets the first differing line
        // name where the results part.
        out += "\n" + c.name;
        put_bits(out, "null_pct", c.null_pct);
        put_bits(out, "unique_pct", c.unique_pct);
        put_bits(out, "type_mismatch_pct", c.type_mismatch_pct);
        put_bits(out, "mean", c.mean);
        put_bits(out, "stddev", c.stddev);
        put_bits(out, "variance", c.variance);
        put_bits(out, "skewness", c.skewness);
        put_bits(out, "kurtosis", c.kurtosis);
        put_bits(out, "val_min", c.val_min);
        put_bits(out, "val_max", c.val_max);
        put_bits(out, "range", c.range);
        put_bits(out, "mean_str_len", c.mean_str_len);
        out += " unique_approx=" + std::to_string(c.unique_approx) +
               " unique_exact=" + std::to_string(c.unique_exact);
    }
    for (const CorrelationResult& r : p.correlations) {
        out += "\n" + r.col_a + "~" + r.col_b;
        put_bits(out, "r", r.r);
    }
    return out + "\n";
}

// Runs in the child: the profiles of every build case under this process's
// table, after a first line naming its variant.
TEST(KernelVariantChild, DISABLED_WritesProfiles) {
    // The DISABLED_ prefix keeps this test out of ordinary runs; started by hand without both
    // variables it fails at the assertion.
    const char* dir = std::getenv("VORNA_TEST_KERNEL_DIR");
    const char* out_path = std::getenv("VORNA_TEST_KERNEL_OUT");
    ASSERT_TRUE(dir != nullptr && out_path != nullptr);
    // The name comes from the table in use, not from the environment, so the parent can notice a
    // fallback to another variant.
    std::string out = std::string(kernel_variant_name(kernel_table().variant)) + "\n";
    for (const BuildCase& b : kBuilds) {
        CsvOptions options;
        options.escape_char = b.escape;
        ProfileBuilder builder(std::string(dir) + "/" + b.file, options);
        builder.threads = b.threads;
        const DatasetProfile p = builder.build(b.sampled, b.sampled ? 12345 : 0, b.correlate);
        out += "== " + std::string(b.file) + " threads " + std::to_string(b.threads) + "\n";
        out += describe(p);
    }
    // The temporary stream is flushed and closed at the end of this statement, before the process
    // exits and the parent reads the file.
    std::ofstream(out_path, std::ios::binary) << out;
}

// The child's output under VORNA_FORCE_VARIANT=variant; its exit status in
// `status`.
std::string run_child(const std::string& dir, const char* variant, int& status) {
    const std::string out_path = dir + "/out_" + variant + ".txt";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view kv(*e);
        // An inherited VORNA_FORCE_SCALAR=1 would override the variant asked for, and inherited
        // GTEST_ settings such as sharding could keep the child from running its one test.
        if (kv.rfind("VORNA_FORCE_", 0) == 0 || kv.rfind("VORNA_TEST_KERNEL_", 0) == 0 ||
            kv.rfind("GTEST_", 0) == 0) {
            continue;
        }
        env_text.emplace_back(kv);
    }
    env_text.push_back(std::string("VORNA_FORCE_VARIANT=") + variant);
    env_text.push_back("VORNA_TEST_KERNEL_DIR=" + dir);
    env_text.push_back("VORNA_TEST_KERNEL_OUT=" + out_path);
    std::vector<char*> envp;
    // Pointers are taken only once env_text is complete, since a later push_back could move the
    // strings and leave them dangling. Both vectors have to live until the spawn returns.
    for (std::string& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // On Linux this link leads to the running program, so the child is the same binary whatever
    // the working directory.
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=KernelVariantChild.DISABLED_WritesProfiles";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    // The child's own test report is noise here; its failures go to stderr.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        // A status of -1 does not count as a normal exit under WIFEXITED, so the caller's check
        // reports a failed spawn like a failed child.
        status = -1;
        return {};
    }
    ::waitpid(pid, &status, 0);
    // If the child wrote no file the result is an empty string; the caller checks the status
    // before it looks at the text.
    std::ifstream in(out_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KernelTable, ProfilesBitIdenticalUnderEveryVariant) {
    vorna_test::ScratchDir dir;
    // The seed is fixed and the generator is shared, so the order of the writes matters: moving
    // one changes the contents of the files after it. For the same reason mixed.csv and crlf.csv
    // differ in their rows, not just in their line ends.
    std::mt19937_64 rng(12);
    dir.write("mixed.csv", mixed_file(rng, false));
    dir.write("crlf.csv", mixed_file(rng, true));
    dir.write("multiline.csv", multiline_file(rng));
    dir.write("wide.csv", wide_file(rng));
    dir.write("escaped.csv", escaped_file(rng));

    std::string reference;
    const std::vector<KernelVariant> variants = runnable_kernel_variants();
    for (KernelVariant v : variants) {
        const char* name = kernel_variant_name(v);
        int status = 0;
        const std::string got = run_child(dir.path(""), name, status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " child failed";
        // The child really ran the variant asked for.
        ASSERT_EQ(got.substr(0, got.find('\n')), name);
        // The variant line is cut off because it differs by design.
        const std::string profiles = got.substr(got.find('\n') + 1);
        // Guards against two nearly empty outputs passing as equal.
        ASSERT_GT(profiles.size(), 10000u) << name;
        if (v == KernelVariant::Scalar) {
            reference = profiles;
            continue;
        }
        if (profiles == reference) continue;
        // The first line that differs, to show where.
        std::istringstream a(reference), b(profiles);
        std::string la, lb;
        while (std::getline(a, la) && std::getline(b, lb) && la == lb) {
        }
        // Not fatal, so the remaining variants are still compared.
        ADD_FAILURE() << name << " differs from scalar:\n  scalar: " << la << "\n  " << name
                      << ": " << lb;
    }
    // Comes last so that the comparisons this processor allows are made first; a mismatch recorded
    // above still fails the test. The skip only marks that fewer than three variants ran.
    if (variants.size() < 3) GTEST_SKIP() << "this processor runs only " << variants.size();
}

}  // namespace
}  // namespace vorna

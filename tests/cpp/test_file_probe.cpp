/*
 * Drives the CSV probe over scratch files and in-memory text, pinning its exact error messages,
 * the names it reads and what it hands over afterwards. Most tests are tables of cases: each
 * writes its bytes to a fresh directory, opens a probe on them and compares the outcome, with the
 * case name or input text printed on failure. The two header readers are also called directly,
 * since the buffer one and the stream one split the same text differently in places. The last
 * tests follow a probe past open(), through release() and the take calls, where ownership of the
 * mapping or the decoded text moves to the caller.
 */
#include "csv/file_probe.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_files.h"
#include "special_files.h"

using vorna::CsvFileProbe;
using vorna::CsvOptions;
using vorna_test::ScratchDir;
using Names = std::vector<std::string>;

namespace {

// Builds the bytes by hand, one 16-bit unit at a time, so a case can hold what a converter would
// reject, such as half a surrogate pair. The letter a (0x0061) becomes 61 00 in little endian and
// 00 61 in big endian. The mark goes through the same path, so 0xFEFF comes out as FF FE or FE FF
// to match the order of the text.
std::string utf16(const std::u16string& text, bool big_endian, bool mark) {
    std::string out;
    auto put = [&](char16_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    if (mark) put(0xFEFF);
    for (char16_t u : text) put(u);
    return out;
}

CsvOptions with_header(bool has_header, std::string encoding = "auto") {
    CsvOptions o;
    o.has_header = has_header;
    o.encoding = std::move(encoding);
    return o;
}

// The exact message of the probe's failure, or "" when it opened.
std::string open_error(const std::string& path, const CsvOptions& options) {
    // The constructor sits inside the try as well, so a failure thrown there is reported the same
    // way as one from open(). Other exception types are not caught and fail the test.
    try {
        CsvFileProbe probe(path, options);
        probe.open();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Parses from offset 0 and drops the end position; BufferHeaderRecords calls the reader itself
// because it checks that position too.
Names buffer_names(const std::string& text, CsvOptions o = {}) {
    Names names;
    uint64_t pos = 0;
    vorna::read_buffer_header(text.data(), text.size(), pos, o, names);
    return names;
}

// Takes the text by value because fmemopen needs a writable pointer, and the copy has to live
// until fclose.
Names stream_names(std::string text, CsvOptions o = {}) {
    Names names;
    std::FILE* f = fmemopen(text.data(), text.size(), "rb");
    vorna::read_stream_header(f, o, names);
    std::fclose(f);
    return names;
}

}  // namespace

TEST(CsvFileProbe, FailuresCarryTheirExactMessages) {
    ScratchDir dir;
    std::string nul_at_100(700, 'a');
    nul_at_100[100] = '\0';
    // The mark's three bytes count towards the checked range: index 511 is measured from the start
    // of the file, not from the first letter. Together with the nul512 case in AcceptedInputs,
    // which opens, this fixes the range at the first 512 bytes.
    std::string nul_after_mark = "\xEF\xBB\xBF" + std::string(600, 'a');
    nul_after_mark[511] = '\0';  // last byte the check looks at

    struct Case {
        std::string name;
        std::string bytes;  // "" with missing: no file at all
        bool missing;
        CsvOptions options;
        std::string message;  // after the path is substituted for @
    };
    // Begins with the quote that closes the one opened before @ in the "missing" message.
    const std::string q = "'\nCheck: file exists, readable permissions, valid path";
    // Literals such as "\xFF\xFE" "abc" are split because a hex escape takes in every hex digit
    // that follows; joined, the a, b and c would become part of the last escape. That file is 5
    // bytes long, so its length is odd with or without the mark. The surrogate cases cover a high
    // half followed by a letter, a high half at the end of the text and a low half with nothing
    // before it.
    const Case cases[] = {
        {"missing", "", true, {}, "Cannot open file: '@" + q},
        {"nul100", nul_at_100, false, {}, "File appears to be binary (contains NULL bytes), not CSV: @"},
        {"nul511", nul_after_mark, false, {}, "File appears to be binary (contains NULL bytes), not CSV: @"},
        {"nul_no_header", nul_at_100, false, with_header(false), "File appears to be binary (contains NULL bytes), not CSV: @"},
        {"empty", "", false, {}, "[vorna] Failed to read header from: @ at line 1"},
        {"lf_first", "\na,b\n", false, {}, "[vorna] Failed to read header from: @ at line 1"},
        {"crlf_first", "\r\na,b\n", false, {}, "[vorna] Failed to read header from: @ at line 1"},
        {"mark_only", "\xEF\xBB\xBF", false, {}, "[vorna] Failed to read header from: @ at line 1"},
        {"odd16", "\xFF\xFE" "abc", false, {}, "Invalid UTF-16 byte length: @"},
        {"odd16_declared", "abc", false, with_header(true, "utf-16"), "Invalid UTF-16 byte length: @"},
        {"high_then_A", utf16(u"\xD800" u"A,b\n", false, true), false, {}, "Invalid UTF-16 surrogate pair: @"},
        {"high_at_end", utf16(u"a,b\xDBFF", true, true), false, {}, "Invalid UTF-16 surrogate pair: @"},
        {"lone_low", utf16(u"a\xDC00,b\n", false, true), false, {}, "Invalid UTF-16 surrogate pair: @"},
        {"utf16_no_names", utf16(u"\na,b\n", false, true), false, {}, "[vorna] Failed to read UTF-16 header from: @"},
        {"utf16_mark_only", utf16(u"", true, true), false, {}, "[vorna] Failed to read UTF-16 header from: @"},
    };
    for (const Case& c : cases) {
        // The missing case only forms a path and writes nothing, so the open has no file to find.
        const std::string path = c.missing ? dir.path(c.name) : dir.write(c.name, c.bytes);
        std::string expected = c.message;
        expected.replace(expected.find('@'), 1, path);
        EXPECT_EQ(open_error(path, c.options), expected) << c.name;
    }
}

// None of these can be mapped, and the old "Failed to read header" message
// was wrong for a pipe or a /proc file, which do hold a header. A FIFO must
// be refused without being opened: with no writer the open never returns.
TEST(CsvFileProbe, PathsThatAreNotRegularFilesAreNamedForWhatTheyAre) {
    ScratchDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.path("folder")));
    ASSERT_TRUE(vorna_test::make_fifo(dir.path("lonely_fifo")));
    ASSERT_TRUE(vorna_test::make_fifo(dir.path("fed_fifo")));
    // Opened for reading and writing, the FIFO takes bytes without a reader.
    const int feed = ::open(dir.path("fed_fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    vorna_test::SocketFile socket(dir.path("sock"));
    ASSERT_TRUE(socket.made());
    // Links are expected to be judged by their target: one to a folder reads as a directory, one
    // to a FIFO as a pipe, and one to a plain file opens. A link to nothing gets the same message
    // as a missing file.
    std::filesystem::create_directory_symlink(dir.path("folder"), dir.path("link_to_folder"));
    std::filesystem::create_symlink(dir.path("lonely_fifo"), dir.path("link_to_fifo"));
    std::filesystem::create_symlink(dir.write("plain.csv", "a,b\n1,2\n"), dir.path("link_to_plain"));
    std::filesystem::create_symlink(dir.path("nowhere"), dir.path("dangling"));

    const std::string not_regular = "[vorna] Not a regular file (";
    struct Case {
        std::string path;
        std::string message;  // after the path is substituted for @; "" opens
    };
    std::vector<Case> cases = {
        {dir.path("folder"), not_regular + "a directory): @"},
        {dir.path("link_to_folder"), not_regular + "a directory): @"},
        {dir.path("lonely_fifo"), not_regular + "a pipe): @"},
        {dir.path("link_to_fifo"), not_regular + "a pipe): @"},
        {dir.path("fed_fifo"), not_regular + "a pipe): @"},
        {dir.path("sock"), not_regular + "a socket): @"},
        {"/dev/null", not_regular + "a character device): @"},
        {"/proc/self/status", not_regular + "size unknown, e.g. a /proc file): @"},
        {dir.path("link_to_plain"), ""},
        {dir.path("dangling"),
         "Cannot open file: '@'\nCheck: file exists, readable permissions, valid path"},
    };
    // The block device case is added only where the machine has one at this path, so the test
    // still passes in a container without it.
    struct stat loop {};
    if (::stat("/dev/loop0", &loop) == 0 && S_ISBLK(loop.st_mode)) {
        cases.push_back({"/dev/loop0", not_regular + "a block device): @"});
    }
    // Both header settings must give the same answer, so the refusal can't depend on the header
    // being read.
    for (const CsvOptions& options : {with_header(true), with_header(false)}) {
        for (const Case& c : cases) {
            std::string expected = c.message;
            if (!expected.empty()) expected.replace(expected.find('@'), 1, c.path);
            // Bytes wait in the fed FIFO whenever a case comes to it.
            ASSERT_EQ(::write(feed, "a,b\n1,2\n", 8), 8);
            const std::string got = vorna_test::unless_blocked(
                [&] { return open_error(c.path, options); }, dir.path("lonely_fifo"));
            EXPECT_EQ(got, expected) << c.path << " header " << options.has_header;
        }
    }
    ::close(feed);
}

TEST(CsvFileProbe, AcceptedInputs) {
    ScratchDir dir;
    // A one-letter header line, then filler, with the NUL at index 600, beyond the 512 bytes that
    // are checked. The file opens and its name is still read.
    std::string nul_at_600(700, 'a');
    nul_at_600[0] = 'h';
    nul_at_600[1] = '\n';
    nul_at_600[600] = '\0';
    std::string nul_at_512 = "\xEF\xBB\xBF" "h\n" + std::string(600, 'a');
    nul_at_512[512] = '\0';
    struct Case {
        std::string name;
        std::string bytes;
        CsvOptions options;
        Names names;
    };
    // Without a header, an empty file and one starting with a line break both open with no names,
    // though the same kinds of input fail when a header is expected. In the last case the end of
    // the file closes the final field.
    const Case cases[] = {
        {"nul600", nul_at_600, {}, {"h"}},
        {"nul512", nul_at_512, {}, {"h"}},
        {"no_header_empty", "", with_header(false), {}},
        {"no_header_lf", "\n1\n", with_header(false), {}},
        {"utf16_no_header", utf16(u"1,2\n", false, true), with_header(false), {}},
        {"mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {}, {"a", "b"}},
        {"no_line_end", "a,b", {}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        CsvFileProbe probe(dir.write(c.name, c.bytes), c.options);
        EXPECT_TRUE(probe.open()) << c.name;
        EXPECT_EQ(probe.names(), c.names) << c.name;
    }
}

TEST(CsvFileProbe, BufferHeaderRecords) {
    CsvOptions escaped;
    escaped.escape_char = '\\';
    CsvOptions semicolon;
    semicolon.delimiter = ';';
    semicolon.quote_char = '\'';
    struct Case {
        std::string text;
        CsvOptions options;
        Names names;
        uint64_t end;  // where the rows begin
    };
    // The end offset counts raw bytes, including quotes, trimmed blanks and the line break. In the
    // third case the blanks and tab around a and b are dropped from the names, yet the rows begin
    // at 11: nine bytes up to the last blank, then CR and LF. A line break inside quotes doesn't
    // end the record, so the header with b, LF, c in one field runs on to offset 10. Blanks inside
    // quotes are trimmed too, leaving an empty name.
    const Case cases[] = {
        {"a,b\n1,2\n", {}, {"a", "b"}, 4},
        {"\"a\",\"b\"\n", {}, {"a", "b"}, 8},
        {" a\t, \"b\" \r\n1\n", {}, {"a", "b"}, 11},
        {"\"a\"\"x\",b\n", {}, {"a\"x", "b"}, 9},
        {"\"a\"b,c\n", {}, {"a"}, 7},  // the split ends after the quoted field
        {"a,b,\n", {}, {"a", "b", ""}, 5},
        {"a,,\"  \"\n", {}, {"a", "", ""}, 8},
        {"a,\"b\nc\",d\nx\n", {}, {"a", "b\nc", "d"}, 10},
        {"a,\"b\r\nc\"\r\n1\n", {}, {"a", "b\r\nc"}, 10},
        {"\"a,b\nc", {}, {"a,b\nc"}, 6},  // never closed: the rest of the text
        {"\"a\\\"b\",c\n", escaped, {"a\"b", "c"}, 9},
        {"\"a\\\nb\",c\n", escaped, {"a\nb", "c"}, 9},
        {"'a;b';c\n", semicolon, {"a;b", "c"}, 8},
        {"x\r", {}, {"x"}, 2},
    };
    for (const Case& c : cases) {
        Names names;
        // Read and written by the call: it goes in as the start of the header and comes back as
        // the start of the rows.
        uint64_t pos = 0;
        vorna::read_buffer_header(c.text.data(), c.text.size(), pos, c.options, names);
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(CsvFileProbe, StreamHeaderIsOneLineWithQuotesAnywhere) {
    CsvOptions escaped;
    escaped.escape_char = '\\';
    struct Case {
        std::string text;
        CsvOptions options;
        Names names;
    };
    // Quotes may open and close in mid-field here, so x"a,b"y is one name, xa,by, with its comma
    // kept. A backslash escapes only inside quotes: in the escaped case the one after c stays in
    // the name. An empty line or empty text gives no names rather than one empty name.
    const Case cases[] = {
        {"a,b\n1,2\n", {}, {"a", "b"}},
        {"\"a\"b,c\n", {}, {"ab", "c"}},  // unlike the buffer reader
        {"x\"a,b\"y,c\r\n", {}, {"xa,by", "c"}},
        {"\"a\"\"x\",b\n", {}, {"a\"x", "b"}},
        {"a,\"b\nc\",d\n", {}, {"a", "b"}},  // a line break always ends the header
        {"a,b,\n", {}, {"a", "b", ""}},
        {"a, \t ,\"\"\n", {}, {"a", " \t ", ""}},  // a blank field stays as it was
        {"\"a\\\"b\",c\\\n", escaped, {"a\"b", "c\\"}},
        {"\n", {}, {}},
        {"", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(stream_names(c.text, c.options), c.names) << c.text;

    // A header longer than one fgets buffer is put together from its pieces.
    std::string wide;
    Names expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "col" + std::to_string(i);
        wide += (i ? "," : "") + name;
        expected.push_back(name);
    }
    // The 20000 names and their commas come to 168889 bytes. This guards the test itself: with a
    // smaller loop count the header could fit in one piece and the joining would go unchecked.
    ASSERT_GT(wide.size(), 65536u);
    EXPECT_EQ(stream_names(wide + "\n1\n"), expected);
    EXPECT_EQ(buffer_names(wide + "\n1\n"), expected);
}

TEST(CsvFileProbe, Utf16HeadersAreDecodedToUtf8) {
    ScratchDir dir;
    // e-acute (2 bytes), euro sign (3 bytes), U+1F600 as a surrogate pair.
    const std::u16string text = u"caf\u00e9,\u20ac,\"x\ny\",\U0001F600\n1,2,3,4\n";
    const std::string utf8 = "caf\xc3\xa9,\xe2\x82\xac,\"x\ny\",\xf0\x9f\x98\x80\n1,2,3,4\n";
    const Names names = {"caf\xc3\xa9", "\xe2\x82\xac", "x\ny", "\xf0\x9f\x98\x80"};
    struct Case {
        std::string name;
        std::string bytes;
        std::string encoding;
    };
    // With a mark present, the mark decides: mark_wins is big endian but declared little endian,
    // and must still decode. Without a mark the declared encoding decides, and plain "utf-16"
    // means little endian.
    const Case cases[] = {
        {"le_mark", utf16(text, false, true), "auto"},
        {"be_mark", utf16(text, true, true), "auto"},
        {"mark_wins", utf16(text, true, true), "utf-16-le"},
        {"declared_le", utf16(text, false, false), "utf-16-le"},
        {"declared_plain", utf16(text, false, false), "utf-16"},
        {"declared_be", utf16(text, true, false), "utf-16-be"},
    };
    for (const Case& c : cases) {
        CsvFileProbe probe(dir.write(c.name, c.bytes), with_header(true, c.encoding));
        ASSERT_TRUE(probe.open()) << c.name;
        EXPECT_EQ(probe.names(), names) << c.name;
        EXPECT_TRUE(probe.decoded()) << c.name;
        // The decoded text is the whole file, header line included, and the byte order mark is not
        // carried into it.
        EXPECT_EQ(probe.take_decoded_text(), utf8) << c.name;
    }
}

TEST(CsvFileProbe, ReleaseClosesFilesAndKeepsNames) {
    ScratchDir dir;
    const std::string plain = dir.write("plain.csv", "a,b\n1,2\n");
    const std::string wide = dir.write("wide.csv", utf16(u"a,b\n1,2\n", false, true));
    // Taken after the files are written and before a probe exists, so a later difference can only
    // come from the probe.
    const int before = vorna_test::open_descriptor_count();
    for (const std::string& path : {plain, wide}) {
        CsvFileProbe probe(path, CsvOptions{});
        ASSERT_TRUE(probe.open());
        // The probe is still in scope for the checks below, so it is this call, not the
        // destructor, that must bring the descriptor count back.
        probe.release();
        EXPECT_EQ(probe.names(), (Names{"a", "b"}));
        // Holds for the UTF-16 file as well: decoded text not taken before release() is gone, so a
        // caller has to take it first.
        EXPECT_FALSE(probe.decoded());
        EXPECT_TRUE(probe.take_decoded_text().empty());
        EXPECT_EQ(vorna_test::open_descriptor_count(), before) << path;
    }
}

// The rows are read from the mapping the header was read from: the probe
// hands it over whole, and keeps none for a UTF-16 file, whose rows come
// from the decoded text.
TEST(CsvFileProbe, HandsItsOneMappingOver) {
    ScratchDir dir;
    const std::string bytes = "a,b\n1,2\n";
    const std::string plain = dir.write("plain.csv", bytes);
    const std::string wide = dir.write("wide.csv", utf16(u"a,b\n1,2\n", false, true));
    const std::string empty = dir.write("empty.csv", "");
    {
        CsvFileProbe probe(plain, CsvOptions{});
        ASSERT_TRUE(probe.open());
        std::unique_ptr<vorna::MappedFile> mapping = probe.take_mapping();
        // Called after the mapping has been taken, to show that release() leaves it alone: the
        // bytes are read through the mapping afterwards. A second take then gives null, since
        // there is one owner at a time.
        probe.release();
        ASSERT_NE(mapping, nullptr);
        ASSERT_EQ(mapping->length(), bytes.size());
        EXPECT_EQ(std::string(mapping->bytes(), mapping->length()), bytes);
        EXPECT_EQ(probe.take_mapping(), nullptr);
    }
    {
        CsvFileProbe probe(wide, CsvOptions{});
        ASSERT_TRUE(probe.open());
        EXPECT_EQ(probe.take_mapping(), nullptr);
        EXPECT_EQ(probe.take_decoded_text(), "a,b\n1,2\n");
    }
    {
        // The header is turned off because an empty file fails to open when one is expected.
        CsvFileProbe probe(empty, with_header(false));
        ASSERT_TRUE(probe.open());
        std::unique_ptr<vorna::MappedFile> mapping = probe.take_mapping();
        // An empty file still yields a mapping object, with null bytes and length 0. A null
        // mapping therefore means there is none to hand over, as for UTF-16, and not that the file
        // was empty.
        ASSERT_NE(mapping, nullptr);
        EXPECT_EQ(mapping->bytes(), nullptr);
        EXPECT_EQ(mapping->length(), 0u);
    }
}

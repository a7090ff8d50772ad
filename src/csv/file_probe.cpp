#include "csv/file_probe.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "csv/regular_file.h"

namespace vorna {

namespace {

constexpr size_t kBinaryCheckBytes = 512;
constexpr size_t kLineBuffer = 65536;

std::runtime_error cannot_open(const std::string& path) {
    return std::runtime_error("Cannot open file: '" + path +
                              "'\nCheck: file exists, readable permissions, valid path");
}

std::runtime_error binary_file(const std::string& path) {
    return std::runtime_error("File appears to be binary (contains NULL bytes), not CSV: " + path);
}

std::runtime_error no_header(const std::string& path) {
    return std::runtime_error("[vorna] Failed to read header from: " + path + " at line 1");
}

std::runtime_error bad_surrogate(const std::string& path) {
    return std::runtime_error("Invalid UTF-16 surrogate pair: " + path);
}

bool is_trim_byte(char c) { return c == '\t' || c == ' ' || c == '"'; }

// Tabs, spaces and double quotes come off both ends whatever the quote byte
// is. `keep_blank`: a field made only of them stays as it was (the stream
// reader has always behaved so); otherwise it becomes empty.
std::string trim_name(const std::string& field, bool keep_blank) {
    size_t b = 0, e = field.size();
    while (b < e && is_trim_byte(field[b])) ++b;
    if (b == e) return keep_blank ? field : std::string();
    while (is_trim_byte(field[e - 1])) --e;
    return field.substr(b, e - b);
}

// Follows the quote state over [from, to), where `to` is a line end. An
// escape pair must lie wholly before the line end; an escape byte right
// before it closes the quoted section only when it is the quote byte.
void track_quotes(const char* d, uint64_t from, uint64_t to, char quote, char escape,
                  bool& in_quote) {
    uint64_t i = from;
    while (i < to) {
        const char c = d[i];
        if (!in_quote) {
            if (c == quote) in_quote = true;
            ++i;
        } else if (escape != 0 && c == escape) {
            if (i + 1 < to) {
                i += 2;
            } else {
                if (escape == quote) in_quote = false;
                ++i;
            }
        } else if (c == quote) {
            if (i + 1 < to && d[i + 1] == quote) {
                i += 2;
            } else {
                in_quote = false;
                ++i;
            }
        } else {
            ++i;
        }
    }
}

// Content of a quoted field [from, to) with escape pairs reduced to their
// second byte and doubled quotes to one; same pairing rules as the scan.
std::string unescape(const char* d, uint64_t from, uint64_t to, char quote, char escape) {
    std::string out;
    out.reserve(to - from);
    uint64_t j = from;
    while (j < to) {
        const char c = d[j];
        if (escape != 0 && c == escape && j + 1 < to) {
            out += d[j + 1];
            j += 2;
        } else if (c == quote && j + 1 < to && d[j + 1] == quote) {
            out += quote;
            j += 2;
        } else {
            out += c;
            ++j;
        }
    }
    return out;
}

// Splits the header record [begin, end) into raw (untrimmed) fields.
void split_buffer_record(const char* d, uint64_t begin, uint64_t end, const CsvOptions& o,
                         std::vector<std::string>& fields) {
    const char q = o.quote_char, e = o.escape_char, delim = o.delimiter;
    uint64_t i = begin;
    for (;;) {
        uint64_t stop;  // closing quote or the byte that ended an unquoted field
        if (d[i] == q) {
            bool marked = false;
            uint64_t close = end;
            uint64_t j = i + 1;
            while (j < end) {
                const char c = d[j];
                if (e != 0 && c == e) {
                    if (j + 1 < end) {
                        marked = true;
                        j += 2;
                        continue;
                    }
                    if (e == q) close = j;
                    break;
                }
                if (c == q) {
                    if (j + 1 < end && d[j + 1] == q) {
                        marked = true;
                        j += 2;
                        continue;
                    }
                    close = j;
                    break;
                }
                ++j;
            }
            fields.push_back(marked ? unescape(d, i + 1, close, q, e)
                                    : std::string(d + i + 1, close - (i + 1)));
            if (close >= end) return;  // never closed: the field took the rest
            stop = close + 1;
        } else {
            // Delimiter passed twice: stop at the delimiter, LF or CR only.
            stop = find_special_byte(d, end, i, delim, delim);
            fields.emplace_back(d + i, stop - i);
        }
        if (stop >= end || d[stop] != delim) return;
        if (stop + 1 == end) {
            fields.emplace_back();
            return;
        }
        i = stop + 1;
    }
}

}  // namespace

void read_buffer_header(const char* data, uint64_t len, uint64_t& pos, const CsvOptions& options,
                        std::vector<std::string>& names) {
    names.clear();
    if (data == nullptr || pos >= len) return;
    const uint64_t begin = pos;

    // The record ends at the first line end outside quotes.
    uint64_t end = len;
    uint64_t cursor = begin;
    bool in_quote = false;
    for (;;) {
        const uint64_t stop = find_special_byte(data, len, cursor, '\n', '\r');
        if (stop >= len) {
            end = len;
            pos = len;
            break;
        }
        track_quotes(data, cursor, stop, options.quote_char, options.escape_char, in_quote);
        uint64_t after = stop + 1;
        if (data[stop] == '\r' && after < len && data[after] == '\n') ++after;
        if (!in_quote) {
            end = stop;
            pos = after;
            break;
        }
        cursor = after;
    }
    if (end == begin) return;

    std::vector<std::string> fields;
    split_buffer_record(data, begin, end, options, fields);
    names.reserve(fields.size());
    for (const std::string& f : fields) names.push_back(trim_name(f, false));
}

void read_stream_header(std::FILE* stream, const CsvOptions& options,
                        std::vector<std::string>& names) {
    names.clear();
    std::string line;
    std::vector<char> buf(kLineBuffer);
    bool got = false;
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), stream) != nullptr) {
        got = true;
        size_t n = std::strlen(buf.data());
        const bool line_ended = n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r');
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) --n;
        line.append(buf.data(), n);
        if (line_ended) break;
    }
    // An empty first line is no header, as on the mapped path.
    if (!got || line.empty()) return;

    const char q = options.quote_char, e = options.escape_char;
    std::vector<std::string> fields;
    std::string field;
    bool in_quote = false;
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = line[i];
        if (!in_quote) {
            if (c == q) {
                in_quote = true;
            } else if (c == options.delimiter) {
                fields.push_back(std::move(field));
                field.clear();
            } else {
                field += c;
            }
        } else if (e != 0 && c == e && i + 1 < n) {
            field += line[++i];
        } else if (c == q) {
            if (i + 1 < n && line[i + 1] == q) {
                field += q;
                ++i;
            } else {
                in_quote = false;
            }
        } else {
            field += c;
        }
    }
    fields.push_back(std::move(field));
    names.reserve(fields.size());
    for (const std::string& f : fields) names.push_back(trim_name(f, true));
}

CsvFileProbe::CsvFileProbe(std::string path, CsvOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      mapping_(std::make_unique<MappedFile>(path_)) {}

namespace {

// How the first two bytes and the declared encoding say the file is read.
struct Utf16Form {
    bool utf16 = false;
    bool has_mark = false;
    bool big_endian = false;
};

// A UTF-16 mark is honoured whatever `encoding` says; without one the file
// is UTF-16 only when declared so.
Utf16Form utf16_form(const unsigned char* first, size_t got, const std::string& enc) {
    const bool two = got >= 2;
    if (two && first[0] == 0xFF && first[1] == 0xFE) return {true, true, false};
    if (two && first[0] == 0xFE && first[1] == 0xFF) return {true, true, true};
    const bool declared = enc == "utf-16" || enc == "utf-16-le" || enc == "utf-16-be";
    return {declared, false, enc == "utf-16-be"};
}

std::runtime_error file_changed(const std::string& path) {
    return std::runtime_error("[vorna] The file changed while it was being read: " + path);
}

}  // namespace

bool CsvFileProbe::open() {
    // Before any open: a FIFO without a writer would block it for good.
    check_regular_file(path_);
    if (!mapping_->open()) {
        open_unmapped();
        return true;
    }
    const char* d = mapping_->bytes();
    const uint64_t len = mapping_->length();
    const Utf16Form form =
        utf16_form(reinterpret_cast<const unsigned char*>(d), len < 2 ? len : 2, options_.encoding);
    // When the file shrank under the reads below, what was read is zeros,
    // and any other failure they give says nothing true.
    try {
        if (form.utf16) {
            decode_utf16(d, len, form.has_mark ? 2 : 0, form.big_endian);
        } else {
            open_mapped();
        }
    } catch (const std::runtime_error&) {
        if (mapping_->changed()) throw file_changed(path_);
        throw;
    }
    if (mapping_->changed()) throw file_changed(path_);
    if (form.utf16) {
        // The rows are read from the decoded text: the raw bytes can go.
        mapping_.reset();
        read_utf16_header();
    }
    return true;
}

void CsvFileProbe::read_utf16_header() {
    decoded_ = true;
    position_ = 0;
    if (!options_.has_header) return;
    read_buffer_header(decoded_text_.data(), decoded_text_.size(), position_, options_, names_);
    if (names_.empty()) {
        throw std::runtime_error("[vorna] Failed to read UTF-16 header from: " + path_);
    }
}

// A regular file that opens but cannot be mapped: its header is read through
// streams (the build then stops, as it has no mapping for the rows).
void CsvFileProbe::open_unmapped() {
    mapping_.reset();
    std::ifstream in(path_, std::ios::binary);
    if (!in.is_open()) throw cannot_open(path_);
    unsigned char mark[2] = {0, 0};
    in.read(reinterpret_cast<char*>(mark), 2);
    const Utf16Form form = utf16_form(mark, static_cast<size_t>(in.gcount()), options_.encoding);
    if (!form.utf16) {
        in.close();
        open_stream();
        return;
    }
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::string raw;
    if (size > 0) raw.reserve(static_cast<size_t>(size));
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        raw.append(block.data(), static_cast<size_t>(in.gcount()));
    }
    in.close();
    decode_utf16(raw.data(), raw.size(), form.has_mark ? 2 : 0, form.big_endian);
    read_utf16_header();
}

void CsvFileProbe::decode_utf16(const char* raw, size_t size, size_t skip, bool big_endian) {
    const size_t n = size - skip;
    if (n % 2 != 0) throw std::runtime_error("Invalid UTF-16 byte length: " + path_);
    const auto* b = reinterpret_cast<const unsigned char*>(raw) + skip;
    auto unit = [&](size_t i) -> uint32_t {
        return big_endian ? (uint32_t{b[i]} << 8) | b[i + 1] : (uint32_t{b[i + 1]} << 8) | b[i];
    };
    std::string& out = decoded_text_;
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n; i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (n - i < 4) throw bad_surrogate(path_);
            const uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) throw bad_surrogate(path_);
            cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
            i += 2;
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw bad_surrogate(path_);
        } else if (cp <= 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp <= 0x7FF) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

void CsvFileProbe::open_mapped() {
    const char* d = mapping_->bytes();
    const uint64_t len = mapping_->length();
    position_ = (len > 2 && static_cast<unsigned char>(d[0]) == 0xEF &&
                 static_cast<unsigned char>(d[1]) == 0xBB &&
                 static_cast<unsigned char>(d[2]) == 0xBF)
                    ? 3
                    : 0;
    const uint64_t check_end = std::min<uint64_t>(len, kBinaryCheckBytes);
    for (uint64_t i = position_; i < check_end; ++i) {
        if (d[i] == 0) throw binary_file(path_);
    }
    if (options_.has_header) {
        read_buffer_header(d, len, position_, options_, names_);
        if (names_.empty()) throw no_header(path_);
    }
}

// Files that open but cannot be mapped.
void CsvFileProbe::open_stream() {
    stream_ = std::fopen(path_.c_str(), "rb");
    if (stream_ == nullptr) throw cannot_open(path_);
    unsigned char mark[3];
    const bool has_mark = std::fread(mark, 1, 3, stream_) == 3 && mark[0] == 0xEF &&
                          mark[1] == 0xBB && mark[2] == 0xBF;
    if (!has_mark) std::rewind(stream_);
    char head[kBinaryCheckBytes];
    const size_t got = std::fread(head, 1, sizeof head, stream_);
    std::rewind(stream_);
    if (has_mark) std::fseek(stream_, 3, SEEK_SET);
    if (std::memchr(head, 0, got) != nullptr) throw binary_file(path_);
    if (options_.has_header) {
        read_stream_header(stream_, options_, names_);
        if (names_.empty()) throw no_header(path_);
    }
}

std::string CsvFileProbe::take_decoded_text() noexcept {
    std::string text = std::move(decoded_text_);
    decoded_text_.clear();
    return text;
}

void CsvFileProbe::release() noexcept {
    mapping_.reset();
    std::string().swap(decoded_text_);
    decoded_ = false;
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

}  // namespace vorna

#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "csv/csv_options.h"
#include "csv/mapped_file.h"
#include "simd/special_byte.h"

namespace vorna {

// Opens the input before anything else and reads the column names from the
// header record. The file is mapped once, and the build reads its rows from
// that same mapping, handed over by take_mapping(). A UTF-16 file (byte-order
// mark, or a declared UTF-16 encoding) is decoded to UTF-8 in memory; any
// other file is read as 8-bit text from the mapping, or through a stream
// when it cannot be mapped. Every failure is a std::runtime_error with a
// message for the user.
class CsvFileProbe {
public:
    CsvFileProbe(std::string path, CsvOptions options);
    ~CsvFileProbe() { release(); }
    CsvFileProbe(const CsvFileProbe&) = delete;
    CsvFileProbe& operator=(const CsvFileProbe&) = delete;

    // True, or throws. Reads the names only when options.has_header is set.
    bool open();
    const std::vector<std::string>& names() const noexcept { return names_; }

    // The file was UTF-16 and its text now lives decoded in the probe.
    bool decoded() const noexcept { return decoded_; }
    // Hands the decoded UTF-8 text to the caller, so the rows can be read
    // from it rather than from the raw UTF-16 bytes.
    std::string take_decoded_text() noexcept;
    // Hands the mapping of an 8-bit file to the caller; null when the file
    // could not be mapped or was decoded (its raw bytes are then not needed
    // and the mapping is already gone).
    std::unique_ptr<MappedFile> take_mapping() noexcept { return std::move(mapping_); }

    // Closes the mapping and the stream and drops the decoded text; the
    // names stay.
    void release() noexcept;

private:
    void decode_utf16(const char* raw, size_t size, size_t skip, bool big_endian);
    void read_utf16_header();
    void open_mapped();
    void open_unmapped();
    void open_stream();

    std::string path_;
    CsvOptions options_;
    std::vector<std::string> names_;
    std::unique_ptr<MappedFile> mapping_;
    uint64_t position_ = 0;  // just after a byte-order mark, then after the header
    std::string decoded_text_;
    bool decoded_ = false;
    std::FILE* stream_ = nullptr;
};

// The header record of an 8-bit or decoded buffer, from `pos`; `pos` moves
// past the record's line end. A quoted field may span line breaks. The
// split ends at the first field that is not followed by the delimiter
// (for example "a"b,c gives the single name a). Empty `names`: no header.
void read_buffer_header(const char* data, uint64_t len, uint64_t& pos, const CsvOptions& options,
                        std::vector<std::string>& names);

// The header of a stream: always one physical line, with quotes honoured
// anywhere in a field ("a"b,c gives ab and c). Empty `names`: no header.
void read_stream_header(std::FILE* stream, const CsvOptions& options,
                        std::vector<std::string>& names);

}  // namespace vorna

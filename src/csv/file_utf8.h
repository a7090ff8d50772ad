#pragma once
#include <cstdint>
#include <string>

namespace vorna {

// The offset of the first byte of the file at `path` that is not part of
// well-formed UTF-8 (see utf8_prefix.h), or -1 when the whole file is; an
// empty file is. The file is mapped and read once, in parts on up to 8
// threads, by the process's kernel variant. Throws std::runtime_error: the
// refusals of check_regular_file, "[vorna] Cannot map file: PATH",
// "[vorna] The file changed while it was being read: PATH".
int64_t file_utf8_prefix(const std::string& path);

// utf8_prefix of data[0, len) computed as `parts` pieces on as many
// threads (one piece runs on the calling thread): the same value.
uint64_t utf8_prefix_in_parts(const char* data, uint64_t len, int parts);

}  // namespace vorna

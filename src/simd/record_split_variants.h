#pragma once
// Variants of split_record, one per instruction set, chosen once per process
// by the kernel table. All give the same fields.
// The scalar one walks the record with find_special_byte; the vector ones
// compare a whole 64-byte block at a time and then step from special byte to
// special byte through the block's bit masks, so a field costs a few bit
// operations instead of a call.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "simd/kernel_table.h"

namespace vorna {

// (SplitRecordFn, in kernel_table.h.)

void split_record_scalar(const char* data, size_t len, char delimiter, char quote, char escape,
                         std::vector<std::string_view>& fields, std::string& buffer);
// The processor must run their variant (see kernel_table.h).
void split_record_avx2(const char* data, size_t len, char delimiter, char quote, char escape,
                       std::vector<std::string_view>& fields, std::string& buffer);
void split_record_avx512(const char* data, size_t len, char delimiter, char quote, char escape,
                         std::vector<std::string_view>& fields, std::string& buffer);

// The rare field with doubled quotes or escape pairs: [s, e) copied to the
// end of the buffer's used part, each escape pair reduced to its second byte
// and each doubled quote to one quote. The copy is never longer than the
// record, so the buffer never reallocates and earlier views into it stay
// valid.
std::string_view copy_unescaped(const char* data, size_t len, size_t s, size_t e, char quote,
                                char escape, std::string& buffer, size_t& used);

}  // namespace vorna

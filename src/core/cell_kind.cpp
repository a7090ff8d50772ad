#include "core/cell_kind.h"

namespace vorna {

const char* type_name(int32_t code) noexcept {
    switch (code) {
        case 1: return "int";
        case 2: return "float";
        case 3: return "str";
        case 4: return "bool";
        case 5: return "datetime";
        default: return "unknown";
    }
}

}  // namespace vorna

/*
 * Turns a column kind into its type text, a string literal that stays valid for the whole run.
 */
#include "core/cell_kind.h"

namespace vorna {

const char* type_name(CellKind kind) noexcept {
    switch (kind) {
        case CellKind::Int: return "int";
        case CellKind::Float: return "float";
        case CellKind::Str: return "str";
        case CellKind::Bool: return "bool";
        case CellKind::Datetime: return "datetime";
        // Shares the final return with values outside the enum; having no default lets compilers
        // warn of an unhandled kind.
        case CellKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace vorna

/*
 * Writes the diagnostic, then throws FatalFault carrying the same text.
 */
#include "support/fatal.hpp"

#include "support/diag.hpp"

namespace tolvane::support {

void fatal_fault(std::string_view diagnostic) {
    diag(diagnostic);
    throw FatalFault(std::string(diagnostic));
}

}  // namespace tolvane::support

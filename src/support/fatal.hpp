#pragma once
// Fatal faults end the calling thread's operation: the diagnostic is written,
// then FatalFault unwinds to the thread's top, which logs nothing further.
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane::support {

class FatalFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fatal_fault(std::string_view diagnostic);

}  // namespace tolvane::support

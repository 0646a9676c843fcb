#pragma once
// Windows: another program that holds a file open without delete sharing (a
// virus scanner, an indexer, an editor, a child process winding down) makes
// renaming over the file or deleting it fail for as long as it does. Such
// holds are usually brief, so these operations are retried for about a
// second, with pauses growing from a millisecond so that a hold of a moment
// costs only a moment.
#ifdef _WIN32
#include <functional>

namespace tolvane::support {

// Calls `attempt`, a Windows call that sets the last error when it fails,
// until it succeeds, fails for another reason than a hold, or about a second
// has passed. Returns 0 on success, else the last Windows error code.
unsigned long retry_while_held(const std::function<bool()>& attempt);

}  // namespace tolvane::support
#endif

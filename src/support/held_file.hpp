#pragma once
// Another program may hold a file for a moment. On Windows, one that holds it
// open without delete sharing (a virus scanner, an indexer, an editor, a child
// process winding down) makes renaming over the file, deleting it or opening
// it fail for as long as it does. On Linux, a program with a lease on the file
// (a file server, a sync tool) makes a non-blocking open fail until it gives
// the lease up. Such holds are usually brief, so these operations are retried
// for about a second, with pauses growing from a millisecond so that a hold of
// a moment costs only a moment.
#include <functional>

namespace tolvane::support {

// Calls `attempt` until it reports no hold (it succeeded, or failed for
// another reason) or about a second of pauses has passed. The attempt keeps
// its own outcome; it returns true when it met a hold.
void wait_out_hold(const std::function<bool()>& attempt);

#ifdef _WIN32
// Calls `attempt`, a Windows call that sets the last error when it fails,
// until it succeeds, fails for another reason than a hold, or about a second
// has passed. Returns 0 on success, else the last Windows error code.
unsigned long retry_while_held(const std::function<bool()>& attempt);
#endif

}  // namespace tolvane::support

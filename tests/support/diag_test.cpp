/*
 * Checks diag. It writes its text to the real standard error with exactly one line feed appended
 * and no newline translation. While a DiagCapture is alive on a thread, it collects that thread's
 * lines instead. stderr_bytes points descriptor 2 at a temporary file for the length of one
 * callback, then restores the original stream. When captures are nested, a line goes only to the
 * innermost one.
 */
#include "support/diag.hpp"

#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvane::support {
namespace {

// The bytes that `write` sends to the process's real standard error.
std::string stderr_bytes(const std::function<void()>& write) {
    test_common::TempFolder folder("tolvane-diag-");
    const auto path = folder.path() / "stderr";
    // Flushes before the swap so that bytes already buffered reach the real stream and not the
    // file.
    std::fflush(stderr);
#ifdef _WIN32
    const int file = ::_wopen(path.c_str(), _O_CREAT | _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    // Keeps a duplicate of the original descriptor 2 so it can be put back after the callback.
    const int saved = ::_dup(2);
    ::_dup2(file, 2);
    write();
    ::_dup2(saved, 2);
    ::_close(saved);
    ::_close(file);
#else
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    write();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
#endif
    // The file is read only after both descriptors are closed, so every byte written through
    // descriptor 2 is in it.
    return test_common::read_file(path);
}

TEST(Diagnostics, TextIsWrittenExactlyWithOneLineFeed) {
    // Windows' text-mode stderr would end lines in "\r\n", and a trailing
    // line break of the text itself belongs to the text.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"[sync] plain", "[sync] plain\n"},
        {"", "\n"},
        {"status ends in a break\n", "status ends in a break\n\n"},
        {"two\nlines\r\n", "two\nlines\r\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case is checked twice: once as raw bytes on standard error, then through a capture,
        // which must hold the text as given, without the added line feed.
        EXPECT_EQ(stderr_bytes([&] { diag(c.text); }), c.written);
        DiagCapture capture;
        diag(c.text);
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.text});
    }
}

TEST(Diagnostics, CaptureIsPerThreadAndNests) {
    DiagCapture outer;
    diag("one");
    {
        DiagCapture inner;
        diag("two");
        // The other thread's capture sees only its own line, and "elsewhere" reaches neither inner
        // nor outer.
        std::thread([] {
            DiagCapture other;
            diag("elsewhere");
            EXPECT_EQ(other.text(), "elsewhere\n");
        }).join();
        EXPECT_EQ(inner.text(), "two\n");
    }
    diag("three");
    // "two" went only to the inner capture, so the outer capture holds just the lines written
    // while it was innermost.
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "three"}));
}

}  // namespace
}  // namespace tolvane::support

#pragma once
// Diagnostics: one whole line per event on standard error. Tests capture the
// lines of their own thread so that concurrent checks never see each other's.
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::support {

// Writes `line` exactly, then one line break ("\n" on every platform), to
// stderr in one write (or to the capture installed on this thread).
void diag(std::string_view line);

// While alive, diagnostics written on the constructing thread are collected
// here instead of going to stderr. Captures nest; the innermost wins.
class DiagCapture {
public:
    DiagCapture();
    ~DiagCapture();
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    // All lines joined, each followed by a line break.
    std::string text() const;
    void clear() { lines_.clear(); }

private:
    friend void diag(std::string_view line);
    std::vector<std::string> lines_;
    DiagCapture* previous_;
};

}  // namespace tolvane::support

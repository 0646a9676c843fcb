#include "platform/process.hpp"

#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;
#endif

namespace tolvane::platform {

#ifndef _WIN32
namespace {

std::string system_text(int err) { return std::generic_category().message(err); }

// Closes a descriptor once; moves transfer ownership.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// O_CLOEXEC from the start, so a process spawned by another thread at the
// same moment never inherits our pipe ends (which would keep them open and
// hang our reads until that process ends).
std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// The child starts with no blocked signals and SIGPIPE at its default, as
// programs expect, whatever this thread's mask or our own SIGPIPE handling.
// A child that may have to be ended leads a process group of its own, so
// that whatever it starts can be ended with it.
class SpawnAttributes {
public:
    explicit SpawnAttributes(bool own_group) {
        inited_ = ::posix_spawnattr_init(&attr_) == 0;
        if (!inited_) return;
        sigset_t none;
        sigset_t pipe;
        ::sigemptyset(&none);
        ::sigemptyset(&pipe);
        ::sigaddset(&pipe, SIGPIPE);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (own_group) flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
        ok_ = ::posix_spawnattr_setsigmask(&attr_, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr_, &pipe) == 0 &&
              (!own_group || ::posix_spawnattr_setpgroup(&attr_, 0) == 0) &&
              ::posix_spawnattr_setflags(&attr_, flags) == 0;
    }
    ~SpawnAttributes() {
        if (inited_) ::posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool inited_ = false;
    bool ok_ = false;
};

using Clock = std::chrono::steady_clock;

// After the kill, output still buffered in the pipes is read for this long at
// most: a process that left the group could otherwise hold them open forever.
constexpr std::chrono::seconds kDrainAfterKill{2};

// The limit of one run: when it passes, the child's whole group is killed
// (once). The group outlives the child until we reap it, so its id cannot
// have been reused.
class Deadline {
public:
    Deadline(pid_t group, std::optional<std::chrono::milliseconds> limit) : group_(group) {
        if (limit) at_ = Clock::now() + *limit;
    }

    // Milliseconds until the deadline for poll: -1 without one.
    int poll_timeout() {
        if (!at_) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - Clock::now()).count();
        if (left <= 0) {
            expire();
            return 0;
        }
        return static_cast<int>(std::min<long long>(left, 1 << 30));
    }

    bool passed() {
        if (at_ && !killed_ && Clock::now() >= *at_) expire();
        return killed_;
    }

    bool killed() const { return killed_; }

private:
    void expire() {
        if (killed_) return;
        ::killpg(group_, SIGKILL);
        killed_ = true;
        at_ = Clock::now() + kDrainAfterKill;
    }

    pid_t group_;
    std::optional<Clock::time_point> at_;
    bool killed_ = false;
};

// Reads both pipes until both are closed. Draining them together matters:
// a child that fills one pipe while we block on the other would never end.
std::expected<void, std::string> drain(Fd& out_fd, Fd& err_fd, std::string& out, std::string& err,
                                       Deadline& deadline) {
    char buffer[65536];
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        const bool was_killed = deadline.killed();
        const int timeout = deadline.poll_timeout();
        if (was_killed && timeout == 0) break;  // killed, and the grace for the rest is over
        pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            Fd& fd = i == 0 ? out_fd : err_fd;
            std::string& sink = i == 0 ? out : err;
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        }
    }
    return {};
}

// Reaps the child. With a deadline the child may still run after closing its
// output, so it is polled until the deadline kills it.
std::expected<int, std::string> reap(pid_t pid, Deadline& deadline) {
    int status = 0;
    while (true) {
        const bool blocking = deadline.killed() || deadline.poll_timeout() < 0;
        const pid_t waited = ::waitpid(pid, &status, blocking ? 0 : WNOHANG);
        if (waited == pid) return status;
        if (waited < 0 && errno != EINTR) return std::unexpected(system_text(errno));
        if (waited == 0) {
            if (deadline.passed()) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

}  // namespace

std::expected<ProcessOutput, std::string> run_process(const std::filesystem::path& program,
                                                      std::span<const std::string> args,
                                                      std::optional<std::chrono::milliseconds> limit) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return std::unexpected(err_pipe.error());

    FileActions actions;
    if (!actions.ok()) return std::unexpected(system_text(ENOMEM));
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write.get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write.get(), STDERR_FILENO) != 0) {
        return std::unexpected(system_text(ENOMEM));
    }

    const SpawnAttributes attributes(limit.has_value());
    if (!attributes.ok()) return std::unexpected(system_text(EINVAL));

    const std::string program_text = program.string();
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp searches PATH only for names without a slash; with glibc a
    // failed exec comes back here as the error number.
    const int spawn_error = ::posix_spawnp(&pid, program_text.c_str(), actions.get(), attributes.get(), argv.data(),
                                           environ);
    if (spawn_error != 0) return std::unexpected(system_text(spawn_error));

    // Our copies of the write ends must go, or the reads never see the end.
    out_pipe->write.reset();
    err_pipe->write.reset();

    Deadline deadline(pid, limit);
    ProcessOutput result;
    const auto drained = drain(out_pipe->read, err_pipe->read, result.out, result.err, deadline);
    out_pipe->read.reset();
    err_pipe->read.reset();

    const auto status = reap(pid, deadline);
    if (!status) return std::unexpected(status.error());
    if (!drained) return std::unexpected(drained.error());

    result.timed_out = deadline.killed();
    if (WIFEXITED(*status)) {
        result.exit_code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        result.signal = WTERMSIG(*status);
    }
    return result;
}

#else  // _WIN32

namespace {

std::string system_text(DWORD err) { return std::system_category().message(static_cast<int>(err)); }

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line.push_back(*it);
    }
    line.push_back(L'"');
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            h = std::exchange(other.h, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }
    void reset() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

// Set by NoJobForChecks on its thread.
thread_local bool no_job_for_checks = false;

// A job that kills its processes when its last handle goes: with a time
// limit the child runs in one, so that ending the job ends everything the
// child started too.
Handle make_job() {
    if (no_job_for_checks) return Handle();
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.h == nullptr) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info)) job.reset();
    return job;
}

using Clock = std::chrono::steady_clock;

// After the limit ends the child, output still on its way is read for this
// long at most: a process outside the job could otherwise hold the streams
// open forever.
constexpr std::chrono::seconds kDrainAfterKill{2};

constexpr DWORD kPipeBuffer = 65536;

DWORD millis_until(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

struct Pipe {
    Handle read;
    Handle write;
};

// A pipe whose read end (ours) takes overlapped reads, so that waiting for
// output can end at a deadline and a pending read can be cancelled; an
// anonymous pipe's synchronous read cannot be relied on to give way. The
// write end, the child's, is an ordinary inheritable handle.
//
// A name lives on while any end of its pipe is open, and an orphaned
// grandchild of an earlier process may still hold one. Process ids are
// reused, so the name also carries the performance counter at this
// process's first pipe: it only grows, so an earlier process with our id
// used smaller values. A name taken all the same is passed over for the next.
std::expected<Pipe, std::string> make_pipe(SECURITY_ATTRIBUTES& inherit) {
    static const long long first_use = [] {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }();
    static std::atomic<unsigned long> serial{0};
    const std::wstring prefix = L"\\\\.\\pipe\\tolvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(first_use) + L"-";
    const DWORD access = PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    const DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    constexpr int kNamesToTry = 64;
    DWORD error = ERROR_ACCESS_DENIED;
    for (int i = 0; i < kNamesToTry; ++i) {
        const std::wstring name = prefix + std::to_wstring(serial.fetch_add(1));
        Pipe pipe;
        pipe.read.h = CreateNamedPipeW(name.c_str(), access, mode, 1, kPipeBuffer, kPipeBuffer, 0, nullptr);
        if (pipe.read.h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            // Taken: by a pipe still open elsewhere (access denied for a first
            // instance), or by one whose every instance is in use.
            if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) continue;
            return std::unexpected(system_text(error));
        }
        pipe.write.h = CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (pipe.write.h == INVALID_HANDLE_VALUE) return std::unexpected(system_text(GetLastError()));
        return pipe;
    }
    return std::unexpected(system_text(error));
}

// One output stream of the child, read one overlapped read at a time into
// `sink`.
class StreamReader {
public:
    StreamReader(HANDLE pipe, std::string& sink)
        : pipe_(pipe),
          sink_(sink),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          setup_error_(event_.h == nullptr ? GetLastError() : 0),
          buffer_(kPipeBuffer) {
        overlapped_.hEvent = event_.h;
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    // A read still pending is cancelled and waited for: the system writes
    // into the buffer until it settles. What it read is dropped, as nothing
    // may be appended here: a read is left pending only when unwinding.
    ~StreamReader() {
        if (!pending_) return;
        CancelIoEx(pipe_, &overlapped_);
        DWORD n = 0;
        GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
    }

    // The system's error when the reader could not be set up, else 0.
    DWORD setup_error() const { return setup_error_; }
    bool open() const { return open_; }
    HANDLE event() const { return event_.h; }

    // Makes sure a read is pending while the stream is open. A read that
    // completes at once signals the event all the same.
    void start() {
        if (!open_ || pending_) return;
        if (ReadFile(pipe_, buffer_.data(), kPipeBuffer, nullptr, &overlapped_) || GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;
        } else {
            open_ = false;  // the pipe is broken: every writer has gone
        }
    }

    // The pending read has completed (its event is signalled).
    void complete() { settle(FALSE); }

    // Ends the stream; data that a pending read got before the cancel is kept.
    void cancel() {
        open_ = false;
        if (!pending_) return;
        CancelIoEx(pipe_, &overlapped_);
        settle(TRUE);
    }

private:
    void settle(BOOL wait) {
        DWORD n = 0;
        const BOOL done = GetOverlappedResult(pipe_, &overlapped_, &n, wait);
        if (!done && GetLastError() == ERROR_IO_INCOMPLETE) return;
        // Settled before the append: an append that throws must not leave
        // this read to be settled, and appended, once more.
        pending_ = false;
        if (done) {
            sink_.append(buffer_.data(), n);
        } else {
            open_ = false;
        }
    }

    HANDLE pipe_;
    std::string& sink_;
    Handle event_;
    DWORD setup_error_;
    OVERLAPPED overlapped_{};
    std::vector<char> buffer_;
    bool pending_ = false;
    bool open_ = true;
};

// Reads both streams until both have ended (true) or `until` passes
// (false). Reading them together matters: a child that fills one pipe while
// we wait on the other would never end.
std::expected<bool, std::string> drain(StreamReader& out, StreamReader& err,
                                       const std::optional<Clock::time_point>& until) {
    StreamReader* readers[2] = {&out, &err};
    for (const StreamReader* reader : readers) {
        if (reader->setup_error() != 0) return std::unexpected(system_text(reader->setup_error()));
    }
    while (true) {
        HANDLE events[2];
        StreamReader* waiting[2];
        DWORD count = 0;
        for (StreamReader* reader : readers) {
            reader->start();
            if (reader->open()) {
                events[count] = reader->event();
                waiting[count++] = reader;
            }
        }
        if (count == 0) return true;
        // While output keeps coming every read completes at once and the
        // wait below never times out, so the clock is read on every turn.
        if (until && Clock::now() >= *until) return false;
        const DWORD waited = WaitForMultipleObjects(count, events, FALSE, millis_until(until));
        if (waited == WAIT_TIMEOUT) return false;
        if (waited >= WAIT_OBJECT_0 + count) return std::unexpected(system_text(GetLastError()));
        waiting[waited - WAIT_OBJECT_0]->complete();
    }
}

}  // namespace

NoJobForChecks::NoJobForChecks() { no_job_for_checks = true; }
NoJobForChecks::~NoJobForChecks() { no_job_for_checks = false; }

std::expected<ProcessOutput, std::string> run_process(const std::filesystem::path& program,
                                                      std::span<const std::string> args,
                                                      std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    auto out_pipe = make_pipe(inherit);
    if (!out_pipe) return std::unexpected(out_pipe.error());
    auto err_pipe = make_pipe(inherit);
    if (!err_pipe) return std::unexpected(err_pipe.error());
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));

    std::wstring line;
    append_quoted(line, program.wstring());
    for (const std::string& arg : args) {
        line.push_back(L' ');
        append_quoted(line, widen(arg));
    }

    // Only the three standard handles are inherited, so concurrent spawns
    // never leak each other's pipe ends.
    HANDLE inherited[3] = {null_in.h, out_pipe->write.h, err_pipe->write.h};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
        return std::unexpected(system_text(GetLastError()));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.h;
    startup.StartupInfo.hStdOutput = out_pipe->write.h;
    startup.StartupInfo.hStdError = err_pipe->write.h;
    startup.lpAttributeList = attributes;

    // Started suspended when it goes into a job, so that it cannot start
    // anything before it is in there.
    Handle job;
    if (limit) job = make_job();
    const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | (job.h != nullptr ? CREATE_SUSPENDED : 0);
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    const DWORD start_error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    if (!started) return std::unexpected(system_text(start_error));
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (job.h != nullptr) {
        // Outside the job it can still be ended itself, only not what it starts.
        if (!AssignProcessToJobObject(job.h, process.h)) job.reset();
        ResumeThread(thread.h);
    }
    // Our copies of the write ends must go, or the reads never see the end.
    out_pipe->write.reset();
    err_pipe->write.reset();

    const auto end_child = [&] {
        if (job.h != nullptr) {
            TerminateJobObject(job.h, 1);
        } else {
            TerminateProcess(process.h, 1);
        }
    };

    ProcessOutput result;
    std::expected<bool, std::string> ended;
    {
        StreamReader out(out_pipe->read.h, result.out);
        StreamReader err(err_pipe->read.h, result.err);
        ended = drain(out, err, deadline);
        const bool finished =
            ended && *ended && WaitForSingleObject(process.h, millis_until(deadline)) == WAIT_OBJECT_0;
        if (!finished) {
            // The limit passed (or a wait failed: nothing is left running
            // either). Ending the job ends every process that holds the
            // streams; a child outside one may have left a process behind
            // that keeps them open, so the rest is read for a short while only.
            end_child();
            if (ended && deadline) {
                result.timed_out = true;
                ended = drain(out, err, Clock::now() + kDrainAfterKill);
            }
        }
        out.cancel();
        err.cancel();
    }
    WaitForSingleObject(process.h, INFINITE);
    if (!ended) return std::unexpected(ended.error());
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

#endif

}  // namespace tolvane::platform

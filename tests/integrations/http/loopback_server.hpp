#pragma once
// A canned HTTP server on 127.0.0.1 (port chosen by the system) standing in for
// a remote peer: it records every request and replays queued answers in order.
// httplib.h brings in the platform's socket headers (and starts Winsock).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.hpp"

namespace tolvane::testing {

struct RecordedRequest {
    std::string method;
    std::string path;    // decoded by the server
    std::string target;  // as sent on the wire
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;         // hold the answer until the server is released
    std::size_t cut_after = 0;  // >0: announce the whole body, send this many bytes, drop the connection
};

// A JSON answer with the given status.
inline CannedAnswer json_answer(std::string body, int status = 200) {
    CannedAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

class LoopbackServer {
public:
    LoopbackServer() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        // The library's 5-second defaults would drop a client that a loaded
        // machine delays; the suite must not depend on such timing.
        server_.set_read_timeout(std::chrono::seconds(60));
        server_.set_write_timeout(std::chrono::seconds(60));
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            loop_ended_ = true;
        });
        // stop() is a no-op until the loop runs, so wait until it runs or has
        // given up, however long a loaded machine takes to start the thread.
        while (!server_.is_running() && !loop_ended_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~LoopbackServer() {
        release();
        server_.stop();
        thread_.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool ok() const { return port_ > 0 && server_.is_running(); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void enqueue(CannedAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    void enqueue_json(std::string body, int status = 200) { enqueue(json_answer(std::move(body), status)); }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Lets stalled answers go (with an empty 200) so the server can stop.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        CannedAnswer canned;
        {
            std::unique_lock lock(mutex_);
            requests_.push_back(RecordedRequest{req.method, req.path, req.target, req.headers, req.body});
            if (answers_.empty()) {
                canned.status = 599;
                canned.body = "no canned answer";
                canned.content_type = "text/plain";
            } else {
                canned = std::move(answers_.front());
                answers_.pop_front();
            }
            if (canned.stall) {
                // Bounded, so a forgotten release never hangs the suite.
                wake_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
                res.status = 200;
                return;
            }
        }
        res.status = canned.status;
        for (const auto& [name, value] : canned.headers) res.set_header(name, value);
        if (canned.cut_after > 0) {
            auto body = std::make_shared<std::string>(std::move(canned.body));
            const std::size_t cut = canned.cut_after;
            res.set_content_provider(body->size(), canned.content_type,
                                     [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset < cut) sink.write(body->data() + offset, cut - offset);
                                         return false;  // drop the connection mid-body
                                     });
            return;
        }
        res.set_content(canned.body, canned.content_type);
    }

    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> loop_ended_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CannedAnswer> answers_;
    std::vector<RecordedRequest> requests_;
    bool released_ = false;
};

// A loopback port that refuses every connection while this lives: its socket
// is bound, so no server of a concurrent test can take the port, but it never
// listens. A port that is merely closed could be handed out again meanwhile.
class RefusingPort {
public:
    RefusingPort() {
#ifdef _WIN32
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int len = sizeof(sockaddr_in);
#else
        // Not inherited by the child processes that other checks start.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof(sockaddr_in);
#endif
        if (fd_ == INVALID_SOCKET) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ != INVALID_SOCKET) httplib::detail::close_socket(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool ok() const { return port_ > 0; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    socket_t fd_ = INVALID_SOCKET;
    int port_ = -1;
};

using test_common::read_fixture;

}  // namespace tolvane::testing

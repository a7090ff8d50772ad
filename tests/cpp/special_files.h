#pragma once
// Paths that are not regular files (FIFOs, sockets), and a guard that turns
// an open blocked for good on a FIFO into a test failure instead of a hang.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

namespace vorna_test {

// A FIFO at `path`; false when it cannot be made.
inline bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A bound Unix socket at `path`, closed (the file stays) when this goes.
class SocketFile {
public:
    explicit SocketFile(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        made_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SocketFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool made() const { return made_; }

private:
    int fd_ = -1;
    bool made_ = false;
};

// Runs `call` on another thread. If it has not returned within `seconds`
// it is taken to be blocked in an open of the FIFO `fifo`: writers come
// and go until every such open has returned, and the answer is "<blocked>".
inline std::string unless_blocked(const std::function<std::string()>& call,
                                  const std::string& fifo, int seconds = 5) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        return done.get();
    }
    do {
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    return "<blocked>";
}

}  // namespace vorna_test

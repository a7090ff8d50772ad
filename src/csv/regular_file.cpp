#include "csv/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace vorna {

namespace {

const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a pipe";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFSOCK: return "a socket";
        default: return "not a file";
    }
}

// A regular file whose size reads 0 may still hold text (/proc files make
// theirs when read): one byte read tells it from an empty file. O_NONBLOCK
// only guards against the path having been swapped for a FIFO meanwhile.
bool holds_bytes_despite_size_zero(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;  // the opener will say why
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    return got > 0;
}

}  // namespace

void check_regular_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode)) {
        throw std::runtime_error(std::string("[vorna] Not a regular file (") + kind_of(st.st_mode) +
                                 "): " + path);
    }
    if (st.st_size == 0 && holds_bytes_despite_size_zero(path)) {
        throw std::runtime_error("[vorna] Not a regular file (size unknown, e.g. a /proc file): " +
                                 path);
    }
}

}  // namespace vorna

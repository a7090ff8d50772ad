#include "csv/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorna {

bool MappedFile::open() noexcept {
    close();
    // O_NONBLOCK: should the path be a FIFO, the open must not wait for a
    // writer; it changes nothing for a regular file.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0) {
        descriptor_ = -1;
        return false;
    }
    struct stat st {};
    if (::fstat(descriptor_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return false;
    }
    if (st.st_size > 0) {
        length_ = static_cast<uint64_t>(st.st_size);
        void* p = ::mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, descriptor_, 0);
        if (p == MAP_FAILED) {
            close();
            return false;
        }
        bytes_ = static_cast<const char*>(p);
        faults_.store(0);
        guard_.guard(p, length_, &faults_, kChangedBit);
        // Advice only: a kernel without transparent huge pages for files
        // refuses the first, and the scan is correct either way.
        ::madvise(p, length_, MADV_HUGEPAGE);
        ::madvise(p, length_, MADV_WILLNEED);
    }
    // The mapping keeps its own reference to the file.
    ::close(descriptor_);
    descriptor_ = -1;
    return true;
}

void MappedFile::close() noexcept {
    unmap(hand_over());
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

MappedFile::Span MappedFile::hand_over() noexcept {
    guard_.release();
    const Span span{bytes_, length_};
    bytes_ = nullptr;
    length_ = 0;
    return span;
}

void MappedFile::unmap(Span span) noexcept {
    if (span.bytes != nullptr && span.length != 0) {
        ::munmap(const_cast<char*>(span.bytes), span.length);
    }
}

}  // namespace vorna

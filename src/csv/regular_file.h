#pragma once
#include <string>

namespace vorna {

// Refuses, before anything opens it, a path whose bytes cannot be mapped:
// a directory, a FIFO, a device or a socket ("[vorna] Not a regular file
// (a pipe): PATH"), and a file whose size reads 0 although it holds bytes,
// as /proc files do ("(size unknown, e.g. a /proc file)"). Such input can
// only be read as a stream, which the vorna package does.
//
// The check uses stat, which follows symbolic links and never blocks: an
// open of a FIFO without a writer would wait for one for good. A path that
// cannot be looked at passes, so that the opener reports it with its own
// message; a regular file passes, empty or not.
void check_regular_file(const std::string& path);

}  // namespace vorna

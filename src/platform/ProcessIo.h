// What this process has written so far: the "write_bytes" of /proc/self/io,
// the bytes it caused to be sent to storage (files it wrote through the page
// cache included, whenever the kernel writes them; a copy by reference
// writes next to nothing). Threads: any. Failures: none; -1 when the kernel
// does not tell (no /proc, no task I/O accounting).
#pragma once

#include <atomic>

namespace kova {

long long ProcessBytesWritten() noexcept;
// The same for the calling thread alone (/proc/thread-self/io): a thread is
// charged with the pages it writes, whoever sends them to storage; plus what
// threads writing for it have charged it with (WritesOfThisThread).
long long ThreadBytesWritten() noexcept;

// The calling thread's account of the bytes other threads wrote for it (a
// thread that writes a file on behalf of another adds what it wrote there,
// before the other learns that the writing is over). It lives as long as
// the thread.
std::atomic<long long>& WritesOfThisThread() noexcept;

}  // namespace kova

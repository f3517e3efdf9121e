// What this process has written so far: the "write_bytes" of /proc/self/io,
// the bytes it caused to be sent to storage (files it wrote through the page
// cache included, whenever the kernel writes them; a copy by reference
// writes next to nothing). Threads: any. Failures: none; -1 when the kernel
// does not tell (no /proc, no task I/O accounting).
#pragma once

namespace kova {

long long ProcessBytesWritten() noexcept;
// The same for the calling thread alone (/proc/thread-self/io): a thread is
// charged with the pages it writes, whoever sends them to storage.
long long ThreadBytesWritten() noexcept;

}  // namespace kova

// What /proc/<pid>/stat says of a process: its state and its start time.
// The start time tells a process from a later one that reused its pid (the
// run journal records it for the run's process and its shutdown gfix).
//
// Threads: any. Failures: nothing is thrown; a process that is gone (or a
// file not of the expected shape) reads as no process.
#pragma once

namespace kova {

struct ProcessStat {
  char state = 0;                     // field 3: 'R', 'S', 'Z' (a zombie) ...
  unsigned long long startTicks = 0;  // field 22: the start time, in clock ticks after boot
};

// Reads /proc/<pid>/stat; false when there is no such process.
bool ReadProcessStat(long pid, ProcessStat& stat);

// The start time of a process (field 22 of /proc/<pid>/stat), 0 when there
// is no such process.
unsigned long long ProcessStartTicks(long pid);

// Whether the process has ended and waits to be reaped (an orphan its new
// parent has not reaped yet).
bool IsZombie(long pid);

}  // namespace kova

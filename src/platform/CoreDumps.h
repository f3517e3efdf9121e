// No core dump of this program: its memory holds the database administrator's,
// the FTP account's and the archives' passwords while it runs.
#pragma once

namespace kova {

// Sets the core file size limit (soft and hard) to zero, so that neither this
// process nor a program it starts writes a core file, and marks the process
// not dumpable: no core dump, and no other process of the same account may
// read its memory or its environment through /proc or ptrace. Called first
// thing in main; failures are ignored (nothing else to do about them).
void ForbidCoreDumps() noexcept;

}  // namespace kova

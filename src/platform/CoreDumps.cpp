#include "platform/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define KOVASPLIT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVASPLIT_UNDER_ASAN 1
#endif
#endif

namespace kova {

void ForbidCoreDumps() noexcept {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#ifndef KOVASPLIT_UNDER_ASAN
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#else
  // AddressSanitizer's leak check stops the world through ptrace from a helper
  // task at exit, which a non-dumpable process refuses: every sanitizer run
  // would then fail. The core size limit above still holds in that build.
#endif
}

}  // namespace kova

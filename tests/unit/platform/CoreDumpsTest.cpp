// No core dump: the limit is zero for the program and every program it
// starts, and the program is not dumpable (except in the AddressSanitizer
// build, whose leak check needs it).
#include "platform/CoreDumps.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc/uCommun.h"

namespace kova {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

// In a child process, so that the test program itself stays as it was.
TEST(CoreDumpsTest, NoCoreForTheProgramNorTheProgramsItStarts) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ForbidCoreDumps();
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) ::_exit(1);
    if (::prctl(PR_GET_DUMPABLE) != (kUnderAsan ? 1 : 0)) ::_exit(2);
    // A program it starts inherits the limit.
    std::string message, output;
    const int code = ExecAndWait("/bin/sh", {"-c", "ulimit -c"}, false, "", true, 10, message, {}, &output);
    if (code != 0 || output != "0\n") ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: limit, 2: dumpable, 3: child's limit";
}

}  // namespace
}  // namespace kova

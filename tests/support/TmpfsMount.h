// A small tmpfs mounted on a fresh folder for a test that needs a disk that
// fills up; unmounted (lazily: the database server may still hold a file
// open) on destruction. Mounting needs the right to: Mounted() says whether
// it worked, and a test skips otherwise.
#pragma once

#include <sys/mount.h>

#include <string>

#include "support/TestSupport.h"

namespace kova::test {

class TmpfsMount {
 public:
  explicit TmpfsMount(int megabytes) {
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=1777";
    mounted_ = ::mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) {
      RunProgram({"chattr", "-i", dir_.Path()});
      ::umount2(dir_.Path().c_str(), MNT_DETACH);
    }
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return dir_.Path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Fills the file system but `leftBytes` with the file "filler".
  void Fill(long long leftBytes) const {
    RunProgram({"sh", "-c",
                "avail=$(df -B1 --output=avail '" + Path() + "' | tail -1); fallocate -l $((avail - " +
                    std::to_string(leftBytes) + ")) '" + Path() + "/filler'"});
  }

 private:
  TempDir dir_{"tmpfs"};
  bool mounted_ = false;
};

}  // namespace kova::test

// A small XFS file system, made in a sparse image file and mounted through a
// loop device on a fresh folder, for tests of copies by reference (XFS shares
// blocks between files); unmounted and removed on destruction. It needs
// mkfs.xfs (xfsprogs), loop devices and the right to mount: Mounted() says
// whether it worked and WhyNot() why not, and a test skips otherwise.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "support/TestSupport.h"

namespace kova::test {

class XfsMount {
 public:
  XfsMount() {
    const std::string image = dir_ / "xfs.img";
    // mkfs.xfs wants at least 300 MB; the image is sparse.
    std::string output;
    if (::access("/usr/sbin/mkfs.xfs", X_OK) != 0) {
      whyNot_ = "mkfs.xfs absent (xfsprogs)";
      return;
    }
    if (RunProgram({"truncate", "-s", "320M", image}, &output) != 0 ||
        RunProgram({"/usr/sbin/mkfs.xfs", "-q", image}, &output) != 0) {
      whyNot_ = "mkfs.xfs: " + output;
      return;
    }
    if (RunProgram({"mount", "-o", "loop", image, mount_.Path()}, &output) != 0) {
      whyNot_ = "mount -o loop: " + output;
      return;
    }
    mounted_ = true;
  }
  ~XfsMount() {
    if (mounted_) RunProgram({"umount", "-l", mount_.Path()});
  }
  XfsMount(const XfsMount&) = delete;
  XfsMount& operator=(const XfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return whyNot_; }
  const std::string& Path() const { return mount_.Path(); }
  std::string operator/(const std::string& name) const { return mount_ / name; }

 private:
  TempDir dir_{"xfsimage"};
  TempDir mount_{"xfs"};
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace kova::test

// Who besides this program's account may change a program it runs or a
// library it loads: such a file runs with the program's rights, which are
// those of the central database's administrator.
//
// A file is judged with the folder it lies in (whoever may write the folder
// may put another file in its place); for a symbolic link, also the file the
// link leads to and that file's folder. A folder that every account may write
// but that has its sticky bit (/tmp) does not count for a file owned by root
// or by this program's account: nobody else may remove or rename that file.
//
// Threads: any; no state. Failures: nothing is thrown by the checks; a file
// that does not exist is judged by its folder alone (starting it then fails
// on its own).
#pragma once

#include <string>

#include "platform/Error.h"

namespace kova {

enum class FileTrust {
  kTrusted,        // only its owner (this account or root) may change it
  kGroupWritable,  // members of a group may change it: a warning
  kOthersWritable  // every account may change it: refused
};

struct FileTrustCheck {
  FileTrust level = FileTrust::kTrusted;
  std::string file;      // the program or library judged
  std::string writable;  // the file or folder that others may write ("" when trusted)
  unsigned mode = 0;     // that file's or folder's permission bits

  // French, for a status line and the log, e.g.
  //   /opt/bin/gfix modifiable par tous les comptes (dossier /opt/bin, mode 0777)
  //   /usr/lib/p7zip/7z.so modifiable par son groupe (mode 0664)
  std::string Describe() const;
};

// Judges `path` (a program or library file).
FileTrustCheck CheckFileTrust(const std::string& path);

// The file the process layer starts for `program`: `program` itself when it
// holds a "/", else the first executable file of that name in a folder of
// PATH ("" when there is none).
std::string ResolveProgram(const std::string& program);

// Thrown when a program or library that every account may change is refused.
class UntrustedFileError : public Error {
 public:
  explicit UntrustedFileError(const FileTrustCheck& check) : Error(check.Describe() + " : refusé") {}
};

// Throws UntrustedFileError when every account may change `path`.
void RefuseUntrustedFile(const std::string& path);

}  // namespace kova

// A file the program produces, written whole or not at all.
//
// The bytes go to a temporary sibling of the target, "<target>.<8 hexadecimal
// digits>.tmp" in the same folder (so the rename never crosses a file system),
// created with O_EXCL: a leftover or planted file of that name, or a link, is
// never opened. Commit gives the file its mode, forces it to the disk when the
// caller asked for it, closes it and renames it over the target, so readers
// see the old file or the new one, never a half one. An AtomicFile destroyed
// without a successful Commit removes its temporary file and leaves the target
// as it was. The run journal's recovery knows the temporary name's shape
// (IsTemporarySiblingOf) and removes what a killed run left.
//
// CommitIfFree is Commit for a target no other writer may lose: the
// temporary file takes the target's name only while no file has it.
// MoveFileIfFree puts a finished file of a run's own folder under its final
// name on the same terms.
//
// Ownership: the object owns the temporary file's descriptor and, until
// Commit, the temporary file itself. Move-free: it stays where it was made.
// Threads: one thread at a time per object; none shared.
// Failures: the constructor, Write and Commit throw kova::Error carrying the
// system's message: "Cannot create <temporary>", "Cannot write <temporary>",
// "Cannot rename <temporary> to <target>", "Cannot write <folder>" when the
// folder of a renamed, flushed file cannot be flushed (the file is then in
// place and Committed). After a failed Commit the temporary file is still
// removed by the destructor.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileUtil.h"

namespace kova {

// Whether Commit forces the bytes to the disk (fsync) before the rename, and
// the folder's new entry after it.
// kFlush for files another run, program or peer relies on after a crash;
// kNoFlush for working files the next run makes again.
enum class FileSync { kFlush, kNoFlush };

// How the permission bits passed to AtomicFile become the file's mode.
// kLessUmask: as open(2) creates a file, the process umask removes bits;
// kExact: Commit sets exactly these bits, whatever the umask.
enum class ModeRule { kLessUmask, kExact };

// Whether the temporary file is open for writing only, or for reading too
// (a caller that reads back what it wrote, see CommitKeepingOpen).
enum class FileAccess { kWrite, kReadWrite };

class AtomicFile final {
 public:
  AtomicFile(std::string target, unsigned mode, ModeRule rule, FileSync sync,
             FileAccess access = FileAccess::kWrite);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& Target() const { return target_; }
  const std::string& TemporaryPath() const { return temp_; }
  // The temporary file's descriptor, open for writing until Commit.
  int Fd() const { return fd_.Get(); }

  // Writes all of `bytes` at the current offset (EINTR retried).
  void Write(std::string_view bytes);
  // The same for a caller that may not throw (a C library's callback):
  // 0, or the errno of the failed write.
  int TryWrite(std::string_view bytes) noexcept;

  // Mode, flush, close, rename over the target. Once only.
  void Commit();
  // Commit without the close: the descriptor is handed over, so that the
  // caller reads back the very file it wrote, whatever the target's name
  // names later. Write errors that only close would report (NFS) are not
  // seen: for a file the caller checks as it reads it.
  FileDescriptor CommitKeepingOpen();
  // As Commit, but the rename never replaces a file: false, with nothing
  // renamed (the destructor removes the temporary file), when the target
  // exists. Once only, as Commit.
  bool CommitIfFree();
  bool Committed() const { return committed_; }

 private:
  // Commit's work; the descriptor closed (returned invalid) unless `keep`;
  // `replace` false: renamed only to a free name.
  FileDescriptor Finish(bool keep, bool replace);

  std::string target_;
  std::string temp_;
  unsigned mode_;
  ModeRule rule_;
  FileSync sync_;
  FileDescriptor fd_;
  bool committed_ = false;
};

// Name of a fresh temporary sibling of `path`: "<path>.<8 hex digits>.tmp".
std::string TemporarySibling(const std::string& path);

// Whether the file name `name` is a temporary sibling's name of the file
// name `base` (both without folder).
bool IsTemporarySiblingOf(std::string_view name, std::string_view base);

// Moves the whole file `from` to `to` unless a file has that name: false,
// with `from` left as it was, when one has (a link included). Within one file
// system it is a rename that cannot replace (renameat2 RENAME_NOREPLACE, or
// link then unlink where the file system has no such rename); across file
// systems the bytes go to a temporary sibling of `to` (AtomicFile with the
// mode of `from`) that takes the name with CommitIfFree, then `from` is
// removed. The folder of `to` is flushed: the moved file is there after a
// crash. Throws kova::Error ("Cannot move <from> to <to>: ...", or
// AtomicFile's errors for the copy); `from` then stays and `to` is not made.
bool MoveFileIfFree(const std::string& from, const std::string& to);

// Forces the bytes of the file `path` to the disk (fsync), for a file written
// without it that is about to take a place where it must outlast a crash
// (then MoveFileIfFree). Throws kova::Error ("Cannot write <path>: ...").
void FlushFile(const std::string& path);

// Writes `contents` to `path` through an AtomicFile, flushed unless `sync` is
// kNoFlush. An existing file's mode is kept exactly; a new file gets 0644
// exactly.
void WriteFileAtomically(const std::string& path, std::string_view contents,
                         FileSync sync = FileSync::kFlush);

}  // namespace kova

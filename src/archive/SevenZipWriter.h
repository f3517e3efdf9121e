// Writing 7z archives through the 7-Zip library (7z.so), loaded at run time.
//
// A SevenZipWriter loads the library and creates the 7z format's archive
// writer; files are added by path with their name in the archive, archive
// properties and a password are set, and WriteTo streams everything into the
// archive file (no file is read into memory whole). The library compresses
// with its worker threads; WriteTo returns when it is done.
//
// Ownership: the writer owns the library (unloaded on destruction) and the
// objects made from it. One writer is used by one thread at a time.
// Failures throw kova::Error; the messages never hold the password.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/ArchiveEntry.h"
#include "platform/AtomicFile.h"

namespace kova::archive {

class SevenZipWriter final {
 public:
  // Loads the library (empty name: "7z.so", then /usr/lib/p7zip/7z.so) and
  // creates the 7z archive writer. Throws kova::Error "Error loading library
  // %s", "%s is not a 7z library" or "%s is not a Format library", and
  // UntrustedFileError for a library that every account may change.
  explicit SevenZipWriter(const std::string& libraryName);
  ~SevenZipWriter();
  SevenZipWriter(const SevenZipWriter&) = delete;
  SevenZipWriter& operator=(const SevenZipWriter&) = delete;

  // Packs the file at `diskPath` under `nameInArchive`, with its attributes,
  // creation (where the file system records it), access and modification
  // times. A file that does not exist when the archive is written is an
  // error of WriteTo, which then writes nothing: no archive goes out without
  // one of the files it was meant to hold.
  void AddFile(const std::string& diskPath, const std::string& nameInArchive);
  // Archive properties ("x" level, "tc" creation times, ...), all applied
  // together when writing; names ignore letter case, a later value wins.
  void SetProperty(const std::string& name, uint32_t value);
  void SetProperty(const std::string& name, bool value);
  // Encrypts the entries' contents with `password` (the headers stay clear).
  void SetPassword(const std::string& password);

  // Writes the archive to a temporary file beside `archivePath` and renames it
  // over `archivePath` once complete and flushed. On failure nothing is left
  // under either name and kova::Error is thrown. Returns the number of entries.
  // The archive holds a whole store database: it is created with mode 0600,
  // readable by this program's account only (kArchiveFileMode), and forced
  // to the disk before it takes its name unless `sync` is kNoFlush.
  std::size_t WriteTo(const std::string& archivePath, FileSync sync = FileSync::kFlush);

  // The library file loaded.
  const std::string& LibraryPath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kova::archive

#include "archive/BlockPacker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include "archive/BlockCache.h"
#include "archive/BlockCompressor.h"
#include "archive/OrderedWork.h"
#include "archive/SevenZipAes.h"
#include "archive/SevenZipChecker.h"
#include "archive/SevenZipHeader.h"
#include "platform/AtomicFile.h"
#include "platform/FileExtents.h"
#include "platform/Mutex.h"
#include "platform/ProcessIo.h"
#include "platform/SecretText.h"

namespace kova::archive {
namespace {

// A file to pack, open, as found when packing starts.
struct Source {
  FileDescriptor fd;
  ArchiveEntry entry;
};

// One block of one file.
struct BlockRef {
  std::size_t file;
  std::uint64_t offset;
  std::size_t size;
  std::size_t indexInFile;
};

struct PackedBlock {
  Bytes packed;  // without the end marker
  std::uint32_t crc = 0;
  bool recompressed = false;
  std::uint64_t recompressedBytes = 0;  // of its data, compressed for this archive
  bool proven = false;                  // on the disk blocks that were compressed: not read
};

// Buffers handed back once used, so that the next blocks reuse their memory
// (fresh memory costs the kernel a page fault and a zeroed page every 4 KiB).
class BufferPool {
 public:
  Bytes Take() KOVA_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (spare_.empty()) return {};
    Bytes buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }
  void Give(Bytes&& buffer) KOVA_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    spare_.push_back(std::move(buffer));
  }

 private:
  Mutex mutex_;
  std::vector<Bytes> spare_ KOVA_GUARDED_BY(mutex_);
};

// Writes the archive's bytes to its file, in the order given, on a thread of
// its own: encrypting the next bytes and copying these into the page cache
// then overlap (each takes about as long as the other). At most kWaiting
// buffers wait to be written; the written ones come back for reuse.
// What its thread writes is charged to the thread that made the writer
// (WritesOfThisThread) before Finish returns or the writer goes.
// Failures: the first failed write is rethrown by the next Write or by
// Finish, and nothing more is written. The file's descriptor must outlive
// the writer.
class BackgroundWriter {
 public:
  BackgroundWriter(int fd, std::string path)
      : fd_(fd), path_(std::move(path)), chargedTo_(WritesOfThisThread()) {
    thread_ = std::thread([this] {
      const long long before = ThreadBytesWritten();
      WriteLoop();
      const long long after = ThreadBytesWritten();
      if (before >= 0 && after >= before) chargedTo_ += after - before;
    });
  }
  ~BackgroundWriter() { Stop(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Takes `data` to be written after what was given before; `data` then
  // holds a written buffer to reuse, or nothing.
  void Write(Bytes& data) KOVA_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!failure_ && waiting_.size() >= kWaiting) lock.Wait(changed_);
    if (failure_) std::rethrow_exception(failure_);
    waiting_.push_back(std::move(data));
    changed_.notify_all();
    data = spare_.Take();
  }
  // Returns once every byte given is written; the thread has ended then.
  void Finish() KOVA_EXCLUDES(mutex_) {
    std::exception_ptr failure;
    {
      MutexLock lock(mutex_);
      while (!failure_ && (!waiting_.empty() || writing_)) lock.Wait(changed_);
      failure = failure_;
    }
    Stop();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  static constexpr std::size_t kWaiting = 4;

  void WriteLoop() KOVA_EXCLUDES(mutex_) {
    for (;;) {
      Bytes data;
      {
        MutexLock lock(mutex_);
        while (!stop_ && waiting_.empty()) lock.Wait(changed_);
        if (stop_) return;
        data = std::move(waiting_.front());
        waiting_.pop_front();
        writing_ = true;
      }
      std::exception_ptr failure;
      try {
        WriteAll(fd_, data.data(), data.size(), path_);
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) spare_.Give(std::move(data));
      MutexLock lock(mutex_);
      writing_ = false;
      if (failure) {
        failure_ = failure;
        waiting_.clear();
        changed_.notify_all();
        return;
      }
      changed_.notify_all();
    }
  }
  // Ends the thread; what still waits is not written.
  void Stop() KOVA_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      stop_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  const int fd_;
  const std::string path_;
  std::atomic<long long>& chargedTo_;
  Mutex mutex_;
  std::condition_variable changed_;  // any field below changed
  std::deque<Bytes> waiting_ KOVA_GUARDED_BY(mutex_);
  BufferPool spare_;  // written buffers, for Write to hand back
  bool writing_ KOVA_GUARDED_BY(mutex_) = false;
  bool stop_ KOVA_GUARDED_BY(mutex_) = false;
  std::exception_ptr failure_ KOVA_GUARDED_BY(mutex_);
  std::thread thread_;  // last: started once the fields above are made
};

std::vector<Source> OpenSources(const std::vector<ArchiveEntry>& files) {
  std::vector<Source> sources;
  for (const auto& f : files) {
    Source s;
    s.entry = ArchiveEntry::File(f.diskPath, f.name);
    if (!DescribeFile(s.entry)) throw SystemError("Cannot pack", f.diskPath, ENOENT);
    s.fd.Reset(::open(f.diskPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!s.fd.Valid()) throw SystemError("Cannot open", f.diskPath, errno);
    struct stat st {};
    if (::fstat(s.fd.Get(), &st) != 0) throw SystemError("Cannot read the attributes of", f.diskPath, errno);
    if (static_cast<std::uint64_t>(st.st_size) != s.entry.size)
      throw Error("Cannot pack", f.diskPath, "the file changed while it was packed");
    ::posix_fadvise(s.fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    sources.push_back(std::move(s));
  }
  return sources;
}

// Block `data` (`size` bytes) as its sub-blocks laid end to end into
// `packed`, one LZMA2 stream with its end marker: a sub-block whose bytes
// are those of `subBlocks` as compressed there, the others compressed anew
// (their archive alone holds them). Returns the bytes compressed anew.
// `path`: the file the block is of, for the error.
std::uint64_t JoinSubBlocks(const SubBlocks& subBlocks, const std::uint8_t* data, std::size_t size,
                            BlockCompressor& compressor, unsigned worker, Bytes& packed,
                            const std::string& path) {
  packed.clear();
  std::uint64_t anew = 0;
  Bytes own;
  for (std::size_t k = 0, at = 0; at < size; ++k, at += kSubBlockSize) {
    const std::size_t length = std::min<std::size_t>(kSubBlockSize, size - at);
    const Bytes* stream = nullptr;
    if (k < subBlocks.hash.size() && subBlocks.hash[k] == Sha256(data + at, length)) {
      stream = &subBlocks.packed[k];
    } else {
      compressor.Compress(worker, data + at, length, own, BlockUse::kOneArchive);
      stream = &own;
      anew += length;
    }
    if (stream->empty() || stream->back() != kLzma2EndMarker)
      throw Error("Cannot pack", path, "a compressed sub-block lacks its end marker");
    packed.insert(packed.end(), stream->begin(), stream->end() - 1);
  }
  packed.push_back(kLzma2EndMarker);
  return anew;
}

// What the library lists must be what was meant to be written.
void CheckListing(const SevenZipListing& listing, const std::vector<ArchiveEntry>& entries,
                  std::uint64_t archiveSize, const std::string& path) {
  const auto fail = [&path](const std::string& what) {
    throw Error("7-Zip lists the archive otherwise", path, what);
  };
  if (listing.errorFlags != 0) fail("error flags " + std::to_string(listing.errorFlags));
  if (listing.physicalSize != archiveSize)
    fail("size " + std::to_string(listing.physicalSize) + " instead of " + std::to_string(archiveSize));
  if (listing.entries.size() != entries.size())
    fail(std::to_string(listing.entries.size()) + " entries instead of " + std::to_string(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListedEntry& got = listing.entries[i];
    const ArchiveEntry& meant = entries[i];
    const std::string which = "entry " + std::to_string(i + 1) + " ";
    if (got.name != FromLibraryString(ToLibraryString(meant.name).c_str())) fail(which + "named " + got.name);
    if (got.isDir || got.size != meant.size) fail(which + "of size " + std::to_string(got.size));
    if (meant.size == 0) continue;
    if (!got.hasCrc || got.crc != meant.crc) fail(which + "with another CRC");
    if (!got.encrypted) fail(which + "not encrypted");
    if (got.method.find("LZMA2") == std::string::npos || got.method.find("7zAES") == std::string::npos)
      fail(which + "with method " + got.method);
  }
}

}  // namespace

struct BlockPacker::Impl {
  Impl(BlockCompressor& c, const SevenZipChecker& k, const std::string& p)
      : compressor(c), checker(k), password(p), key(p) {}

  BlockCompressor& compressor;
  const SevenZipChecker& checker;
  SecretText password;  // until ForgetPassword
  AesKey key;
};

BlockPacker::BlockPacker(BlockCompressor& compressor, const SevenZipChecker& checker,
                         const std::string& password)
    : impl_(std::make_unique<Impl>(compressor, checker, password)) {}

BlockPacker::~BlockPacker() = default;

BlockPackResult BlockPacker::Pack(const std::vector<ArchiveEntry>& files, const std::string& archivePath,
                                  const BlockCache* cache, std::uint32_t blockSize, bool testExtract,
                                  FileSync sync) {
  if (cache) blockSize = cache->BlockSize();
  if (testExtract && !impl_->password.Held())
    throw Error("Cannot test the archive", archivePath, "the password is no longer held");
  if (blockSize == 0) throw Error("Cannot pack", archivePath, "block size 0");
  std::vector<Source> sources = OpenSources(files);
  // The first file given (the store database) is the one the cache is for.
  const bool firstPresent = !sources.empty() && sources[0].entry.diskPath == files[0].diskPath;
  const bool firstIsCached = cache && firstPresent;

  std::vector<BlockRef> blocks;
  std::uint64_t total = 0;
  BlockPackResult result;
  result.entries = sources.size();
  for (std::size_t f = 0; f < sources.size(); ++f) {
    const std::uint64_t size = sources[f].entry.size;
    total += size;
    std::size_t n = 0;
    for (std::uint64_t at = 0; at < size; at += blockSize, ++n)
      blocks.push_back({f, at, static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size - at)), n});
    if (f == 0 && firstPresent) result.firstFileBlocks = n;
  }

  AtomicFile file(archivePath, kArchiveFileMode, ModeRule::kLessUmask, sync);
  if (::lseek(file.Fd(), kSignatureHeaderSize, SEEK_SET) < 0)
    throw SystemError("Cannot write", file.TemporaryPath(), errno);
  const AesIv iv = RandomAesIv();
  AesCbcEncryptor encryptor(impl_->key, iv);
  Bytes encrypted;
  std::uint64_t packedSize = 0;
  BackgroundWriter writer(file.Fd(), file.TemporaryPath());
  const auto emit = [&](const void* data, std::size_t size) {
    encryptor.Update(data, size, encrypted);
    packedSize += encrypted.size();
    writer.Write(encrypted);
  };

  // Where the cache knows the working copy's disk blocks: the store
  // database's, read now that it is written (a failure only means reading
  // every block).
  std::vector<FileExtent> firstExtents;
  if (firstIsCached && cache->ExtentsKnown()) {
    try {
      firstExtents = ReadFileExtents(sources[0].fd.Get(), sources[0].entry.diskPath);
    } catch (const Error&) {
      firstExtents.clear();
    }
  }

  const unsigned workers = impl_->compressor.Workers();
  std::vector<Bytes> inputs(workers);
  BufferPool packedBuffers;
  RunOrdered<PackedBlock>(
      blocks.size(), workers, 2 * workers,
      [&](std::size_t index, unsigned worker) {
        const BlockRef& ref = blocks[index];
        const Source& source = sources[ref.file];
        PackedBlock block;
        block.packed = packedBuffers.Take();
        const bool cached = ref.file == 0 && firstIsCached && ref.indexInFile < cache->Blocks().size() &&
                            cache->Blocks()[ref.indexInFile].size == ref.size;
        if (cached && !firstExtents.empty() && cache->SameBlocksAsCompressed(firstExtents, ref.indexInFile)) {
          // The very bytes that were compressed: nothing to read or compare.
          cache->ReadPacked(ref.indexInFile, block.packed);
          block.crc = cache->Blocks()[ref.indexInFile].crc;
          block.proven = true;
        } else {
          Bytes& data = inputs[worker];
          data.resize(ref.size);
          if (ReadAt(source.fd.Get(), data.data(), ref.size, ref.offset, source.entry.diskPath) != ref.size)
            throw Error("Cannot pack", source.entry.diskPath, "the file changed while it was packed");
          std::shared_ptr<const SubBlocks> subBlocks;
          if (cached && cache->Blocks()[ref.indexInFile].hash == Sha256(data.data(), ref.size)) {
            cache->ReadPacked(ref.indexInFile, block.packed);
            block.crc = cache->Blocks()[ref.indexInFile].crc;
          } else if (cached && (subBlocks = cache->SubBlocksOf(ref.indexInFile, impl_->compressor, worker))) {
            // A block of the shared data that this store changed in places:
            // the sub-blocks it shares as they are, the others anew.
            block.recompressedBytes = JoinSubBlocks(*subBlocks, data.data(), ref.size, impl_->compressor,
                                                    worker, block.packed, source.entry.diskPath);
            block.crc = Crc32(data.data(), ref.size);
            block.recompressed = true;
          } else {
            // A block of the shared data that this store changed: its
            // archive alone holds it.
            impl_->compressor.Compress(worker, data.data(), ref.size, block.packed,
                                       cached ? BlockUse::kOneArchive : BlockUse::kShared);
            block.crc = Crc32(data.data(), ref.size);
            block.recompressed = true;
            block.recompressedBytes = ref.size;
          }
        }
        if (block.packed.empty() || block.packed.back() != kLzma2EndMarker)
          throw Error("Cannot pack", source.entry.diskPath, "a compressed block lacks its end marker");
        block.packed.pop_back();
        return block;
      },
      [&](std::size_t index, PackedBlock&& block) {
        const BlockRef& ref = blocks[index];
        ArchiveEntry& entry = sources[ref.file].entry;
        entry.crc = ref.offset == 0 ? block.crc : Crc32Combine(entry.crc, block.crc, ref.size);
        entry.hasCrc = true;
        if (ref.file == 0 && firstPresent && block.recompressed) {
          ++result.recompressedBlocks;
          result.recompressedBytes += block.recompressedBytes;
        }
        if (block.proven) ++result.provenBlocks;
        emit(block.packed.data(), block.packed.size());
        packedBuffers.Give(std::move(block.packed));
      });
  inputs.clear();

  SevenZipFolder folder;
  if (!blocks.empty()) {
    emit(&kLzma2EndMarker, 1);
    encryptor.Finish(encrypted);
    packedSize += encrypted.size();
    writer.Write(encrypted);
    folder.packedSize = packedSize;
    folder.lzma2Size = encryptor.PlainSize();
    folder.aesProperties = AesCoderProperties(iv);
    folder.lzma2Property = Lzma2DictionaryProperty(total);
  }
  writer.Finish();
  std::vector<ArchiveEntry> entries;
  for (const auto& s : sources) entries.push_back(s.entry);
  const std::string header = SevenZipHeaderBytes(entries, folder);
  WriteAll(file.Fd(), header.data(), header.size(), file.TemporaryPath());
  const auto signature = SevenZipSignatureHeader(header.empty() ? 0 : packedSize, header);
  if (::pwrite(file.Fd(), signature.data(), signature.size(), 0) != static_cast<ssize_t>(signature.size()))
    throw SystemError("Cannot write", file.TemporaryPath(), errno);
  result.archiveSize = kSignatureHeaderSize + packedSize + header.size();

  CheckListing(impl_->checker.List(file.TemporaryPath()), entries, result.archiveSize, archivePath);
  if (testExtract) impl_->checker.Test(file.TemporaryPath(), impl_->password.Get());
  file.Commit();
  return result;
}

void BlockPacker::ForgetPassword() { impl_->password.Wipe(); }

}  // namespace kova::archive

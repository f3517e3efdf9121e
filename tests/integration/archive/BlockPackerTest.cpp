// Archives written by the block packer (src/archive), read back by three
// readers that share no code with it: the 7z command line, py7zr and the
// 7-Zip library; and the packer's own checks against damaged input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "ArchiveTestSupport.h"
#include "archive/BlockCache.h"
#include "archive/BlockCompressor.h"
#include "archive/BlockPacker.h"
#include "archive/SevenZipChecker.h"
#include "archive/SevenZipWriter.h"
#include "platform/Error.h"
#include "platform/FileCopy.h"
#include "platform/ProcessIo.h"
#include "support/TmpfsMount.h"
#include "support/XfsMount.h"

namespace kova::test {
namespace {

using archive::BlockCache;
using archive::BlockCompressor;
using archive::BlockPacker;
using archive::BlockPackResult;

constexpr size_t kPage = 8192;

// A file to pack under `name`.
archive::ArchiveEntry Entry(const std::string& path, const std::string& name) {
  return archive::ArchiveEntry::File(path, name);
}
constexpr uint32_t kBlock = 64 * 1024;  // small blocks: many of them in a small file

// Database-like bytes: pages of records with varying numbers.
std::string DatabaseBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string content;
  content.reserve(size + 128);
  while (content.size() < size)
    content += "ARTICLE;" + std::to_string(random() % 100000) + ";Libelle produit " +
               std::to_string(random() % 977) + ";" + std::to_string(random()) + "\n";
  content.resize(size);
  return content;
}

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void Overwrite(std::string& content, size_t at, const std::string& with) {
  content.replace(at, with.size(), with);
}

class BlockPackerTest : public ::testing::Test {
 protected:
  BlockPackerTest() : compressor_(checker_, 2), packer_(compressor_, checker_, kTestPassword) {}

  // Builds the cache of a working copy holding `content`.
  std::unique_ptr<BlockCache> Cache(const std::string& content, uint32_t blockSize = kBlock) {
    WriteFile(workingCopy_, content);
    return BlockCache::Build(workingCopy_, blockSize, compressor_, nullptr);
  }
  // Packs the store database `content` and the information file `info`.
  BlockPackResult Pack(const BlockCache* cache, const std::string& content, const std::string& info = kInfo) {
    WriteFile(database_, content);
    WriteFile(info_, info);
    return packer_.Pack(
        {Entry(database_, "MAG01_20240101_120000.ib"), Entry(info_, "MAG01_20240101_120000.inf")}, archive_,
        cache, kBlock, true);
  }
  // The archive, extracted by 7z, holds exactly the two files.
  void ExpectExtractsTo(const std::string& content, const std::string& info = kInfo) {
    std::string output;
    ASSERT_EQ(Run7z({"t", std::string("-p") + kTestPassword, archive_}, &output), 0) << output;
    const std::string out = dir_ / "out";
    std::filesystem::remove_all(out);
    ASSERT_EQ(Run7z({"x", std::string("-p") + kTestPassword, "-o" + out, archive_}, &output), 0) << output;
    EXPECT_TRUE(ReadFile(out + "/MAG01_20240101_120000.ib") == content) << "database differs";
    EXPECT_EQ(ReadFile(out + "/MAG01_20240101_120000.inf"), info);
  }

  // Files of the test folder with a temporary name (other than the working
  // copy's).
  int TemporaryFiles() const {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      count += e.path().extension() == ".tmp" && e.path().string() != workingCopy_;
    return count;
  }

  static constexpr const char* kInfo = "[SPLIT]\r\nSENDER=MAG01\r\n";
  TempDir dir_{"kovablocks"};
  const std::string workingCopy_ = dir_ / "ALL.ib.sav.tmp";
  const std::string database_ = dir_ / "MAG01_20240101_120000.ib";
  const std::string info_ = dir_ / "MAG01_20240101_120000.inf";
  const std::string archive_ = dir_ / "MAG01_20240101_120000.split";
  archive::SevenZipChecker checker_{""};
  BlockCompressor compressor_;
  BlockPacker packer_;
};

// On a file system that shares blocks, a store copy made by reference gives
// the blocks nobody wrote without being read: only those its database server
// wrote are compared. A working copy written after its compression proves
// nothing for the blocks written, whatever their times say.
TEST(BlockPackerByReferenceTest, UnwrittenBlocksAreTakenAsTheyWereCompressed) {
  XfsMount xfs;
  if (!xfs.Mounted()) GTEST_SKIP() << "no XFS image here: " << xfs.WhyNot();
  archive::SevenZipChecker checker{""};
  BlockCompressor compressor(checker, 2);
  BlockPacker packer(compressor, checker, kTestPassword);
  const std::string workingCopy = xfs / "ALL.ib.sav.tmp";
  const std::string info = xfs / "MAG01.inf";
  const std::string archive = xfs / "MAG01.split";
  const char* const kInfo = "[SPLIT]\r\nSENDER=MAG01\r\n";
  WriteFile(info, kInfo);
  std::string common = DatabaseBytes(40 * kPage + 1234, 1);  // 6 blocks, the last one short
  WriteFile(workingCopy, common);
  auto cache = BlockCache::Build(workingCopy, kBlock, compressor, nullptr);
  ASSERT_TRUE(cache->ExtentsKnown());

  // Writes `bytes` at `at` of `path` in place and to the disk, as the
  // database server writes a page.
  const auto writeInPlace = [](const std::string& path, off_t at, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::fsync(fd);
    ::close(fd);
  };
  // Packs the store copy `database` and checks what 7z extracts of it.
  const auto packAndExtract = [&](const std::string& database, const std::string& content) {
    const BlockPackResult result = packer.Pack({Entry(database, "MAG01.ib"), Entry(info, "MAG01.inf")},
                                               archive, cache.get(), kBlock, true);
    std::string output;
    const std::string out = xfs / "out";
    std::filesystem::remove_all(out);
    EXPECT_EQ(Run7z({"x", std::string("-p") + kTestPassword, "-o" + out, archive}, &output), 0) << output;
    EXPECT_TRUE(ReadFile(out + "/MAG01.ib") == content) << "database differs";
    EXPECT_EQ(ReadFile(out + "/MAG01.inf"), kInfo);
    return result;
  };

  const std::string first = xfs / "MAG01_1.ib";
  CopyMethod method = CopyMethod::kBytes;
  KernelCopyFile(workingCopy, first, &method);
  ASSERT_EQ(method, CopyMethod::kReference);
  std::string store = common;
  Overwrite(store, 2 * kBlock + 100, "MAG01");
  writeInPlace(first, 2 * kBlock + 100, "MAG01");
  BlockPackResult result = packAndExtract(first, store);
  EXPECT_EQ(result.firstFileBlocks, 6u);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  EXPECT_EQ(result.provenBlocks, 5u);

  // The working copy written in place after its compression: the next store
  // copy carries the new bytes, and its block is compared, then compressed anew.
  Overwrite(common, 4 * kBlock + 10, "CHANGED");
  writeInPlace(workingCopy, 4 * kBlock + 10, "CHANGED");
  const std::string second = xfs / "MAG01_2.ib";
  KernelCopyFile(workingCopy, second, &method);
  result = packAndExtract(second, common);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  EXPECT_EQ(result.provenBlocks, 5u);
}

TEST_F(BlockPackerTest, StoreArchiveReadsBackThroughThreeReaders) {
  const std::string common = DatabaseBytes(40 * kPage + 1234, 1);
  auto cache = Cache(common);
  EXPECT_EQ(cache->Path(), workingCopy_ + ".blocks");
  std::string store = common;
  Overwrite(store, 3 * kPage + 100, "MAG01");  // one page of block 0 changed

  const BlockPackResult result = Pack(cache.get(), store);

  EXPECT_EQ(result.entries, 2u);
  EXPECT_EQ(result.firstFileBlocks, 6u);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  ExpectExtractsTo(store);
  // py7zr: names without the password, contents with it, refused with another.
  EXPECT_THAT(Py7zrNames(archive_),
              ::testing::ElementsAre("MAG01_20240101_120000.ib", "MAG01_20240101_120000.inf"));
  ExpectPy7zrReads(archive_, kTestPassword,
                   {{"MAG01_20240101_120000.ib", database_}, {"MAG01_20240101_120000.inf", info_}},
                   "vu%dar4q");
  // 7z: the names list without the password; another password is refused.
  Listing listing = List7z(archive_);
  EXPECT_EQ(listing.size(), 2u);
  std::string output;
  EXPECT_NE(Run7z({"t", "-pwrong", archive_}, &output), 0);
  // The library: the same.
  EXPECT_NO_THROW(checker_.Test(archive_, kTestPassword));
  EXPECT_THROW(checker_.Test(archive_, "wrong"), Error);
  // Nothing but the archive was written beside the files.
  EXPECT_EQ(TemporaryFiles(), 0);
  // The archive and the blocks hold a store's data: the owner's only.
  EXPECT_EQ(FileMode(archive_), 0600u);
  EXPECT_EQ(FileMode(cache->Path()), 0600u);
}

// What `7z l -slt` shows of the block packer's archive is what it shows of
// the library's own archive of the same files, but the packed sizes.
TEST_F(BlockPackerTest, ListingMatchesTheLibrarysArchive) {
  const std::string content = DatabaseBytes(5 << 20, 2);
  auto cache = Cache(content, 1 << 20);
  WriteFile(database_, content);
  WriteFile(info_, kInfo);
  const struct timespec times[2] = {{1704110400, 0}, {1704110400, 123456700}};
  ASSERT_EQ(::utimensat(AT_FDCWD, database_.c_str(), times, 0), 0);
  ASSERT_EQ(::chmod(info_.c_str(), 0640), 0);
  packer_.Pack({Entry(database_, "MAG01_20240101_120000.ib"), Entry(info_, "MAG01_20240101_120000.inf")},
               archive_, cache.get(), 0, false);
  const std::string reference = dir_ / "reference.split";
  archive::SevenZipWriter writer("");
  writer.AddFile(database_, "MAG01_20240101_120000.ib");
  writer.AddFile(info_, "MAG01_20240101_120000.inf");
  writer.SetProperty("x", 3u);
  writer.SetProperty("tc", true);
  writer.SetPassword(kTestPassword);
  writer.WriteTo(reference);

  Listing ours = List7z(archive_);
  Listing theirs = List7z(reference);
  ASSERT_EQ(ours.size(), theirs.size());
  for (auto& [name, fields] : theirs) {
    SCOPED_TRACE(name);
    ASSERT_EQ(ours.count(name), 1u);
    for (auto& [key, value] : fields) {
      if (key == "Packed Size" || key == "Path") continue;
      EXPECT_EQ(ours[name][key], value) << key;
    }
  }
  // The archive's own lines: method, solid, one block.
  std::string a, b;
  Run7z({"l", "-slt", archive_}, &a);
  Run7z({"l", "-slt", reference}, &b);
  for (const char* key : {"Method = ", "Solid = ", "Blocks = "}) {
    const auto line = [key](const std::string& text) {
      size_t at = text.find(std::string("\n") + key);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at + 1) - at);
    };
    EXPECT_EQ(line(a), line(b)) << key;
  }
}

// Store databases that differ from the working copy in the ways a split
// meets (or that catch an off-by-one in the block arithmetic).
struct EdgeCase {
  const char* name;
  std::function<std::string(const std::string&)> store;  // from the working copy
  size_t recompressed;
  std::string info = "[SPLIT]\r\nSENDER=MAG01\r\n";
};

class BlockPackerEdgeTest : public BlockPackerTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(BlockPackerEdgeTest, ArchiveHoldsTheStoreFiles) {
  // 10.5 blocks: the last one short, as a database's usually is.
  const std::string common = DatabaseBytes(10 * kBlock + kBlock / 2, 3);
  auto cache = Cache(common);
  const std::string store = GetParam().store(common);
  const BlockPackResult result = Pack(cache.get(), store, GetParam().info);
  EXPECT_EQ(result.recompressedBlocks, GetParam().recompressed);
  ExpectExtractsTo(store, GetParam().info);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, BlockPackerEdgeTest,
    ::testing::Values(
        EdgeCase{"Unchanged", [](const std::string& c) { return c; }, 0},
        EdgeCase{"FirstBlockChanged",
                 [](std::string c) {
                   c[0] ^= 1;
                   return c;
                 },
                 1},
        EdgeCase{"LastShortBlockChanged",
                 [](std::string c) {
                   c.back() ^= 1;
                   return c;
                 },
                 1},
        EdgeCase{"LongerByTwoBlocks", [](const std::string& c) { return c + DatabaseBytes(2 * kBlock, 4); },
                 3},  // the short last block grows, then two new blocks
        EdgeCase{"ShorterByThreeBlocks", [](const std::string& c) { return c.substr(0, 7 * kBlock + 100); },
                 1},
        EdgeCase{"IncompressibleBlock",
                 [](std::string c) {
                   Overwrite(c, 4 * kBlock, RandomBytes(kBlock, 5));
                   return c;
                 },
                 1},
        EdgeCase{"EmptyInformationFile", [](const std::string& c) { return c; }, 0, ""},
        EdgeCase{"SmallerThanOneBlock", [](const std::string& c) { return c.substr(0, 3 * kPage); }, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A block a store changed in places takes the cache's sub-blocks it shares
// and compresses only the others; a block the working copy no longer holds
// as it was compressed is compressed whole.
TEST_F(BlockPackerTest, AChangedBlockCompressesOnlyTheSubBlocksItChanged) {
  static_assert(kBlock == 2 * archive::kSubBlockSize);
  const std::string common = DatabaseBytes(6 * kBlock, 6);
  auto cache = Cache(common);
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, std::string>> writes;
    size_t blocks;
    uint64_t bytesAnew;
  };
  const Case cases[] = {
      {"first store: the header page and a page in block 2's second half",
       {{100, "MAG01"}, {2 * kBlock + archive::kSubBlockSize + 5, "GEN01"}},
       2,
       2 * archive::kSubBlockSize},
      {"next store: the header page again, and both halves of block 4",
       {{100, "MAG02"}, {4 * kBlock + 7, "X"}, {4 * kBlock + archive::kSubBlockSize + 7, "Y"}},
       2,
       3 * archive::kSubBlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string store = common;
    for (const auto& [at, bytes] : c.writes) Overwrite(store, at, bytes);
    const BlockPackResult result = Pack(cache.get(), store);
    EXPECT_EQ(result.recompressedBlocks, c.blocks);
    EXPECT_EQ(result.recompressedBytes, c.bytesAnew);
    ExpectExtractsTo(store);
  }
  // The working copy rewritten after its compression: block 3 cannot be
  // cut from it, and a store that changed it has it compressed whole.
  std::string rewritten = common;
  Overwrite(rewritten, 3 * kBlock + 10, "CHANGED");
  WriteFile(workingCopy_, rewritten);
  std::string store = common;
  Overwrite(store, 3 * kBlock + 20, "MAG03");
  const BlockPackResult result = Pack(cache.get(), store);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  EXPECT_EQ(result.recompressedBytes, kBlock);
  ExpectExtractsTo(store);
}

// The sub-blocks a cache holds are bounded: past kSubBlocksBudget, a changed
// block is compressed whole, and the archive is the same.
TEST_F(BlockPackerTest, SubBlocksStopAtTheirBudget) {
  // Incompressible blocks: each cut block holds about its size.
  const size_t blocks = archive::kSubBlocksBudget / kBlock + 16;
  const std::string common = RandomBytes(blocks * kBlock, 7);
  auto cache = Cache(common);
  std::string store = common;
  for (size_t k = 0; k < blocks; ++k) store[k * kBlock + 3] ^= 1;
  const BlockPackResult result = Pack(cache.get(), store);
  EXPECT_EQ(result.recompressedBlocks, blocks);
  EXPECT_GT(result.recompressedBytes, uint64_t{blocks} * archive::kSubBlockSize) << "none compressed whole";
  EXPECT_LT(result.recompressedBytes, uint64_t{blocks} * kBlock) << "none cut";
  ExpectExtractsTo(store);
}

// Bytes that are not UTF-8 would reach the key as U+FFFD: two such passwords
// would give one key. No key is made of them.
TEST_F(BlockPackerTest, APasswordThatIsNotUtf8GivesNoKey) {
  for (const std::string password : {"p\xE9ss", "p\xC3", "\xFF\xFE"}) {
    EXPECT_THROW(BlockPacker(compressor_, checker_, password), Error) << password;
  }
}

// Every size and offset of the format is 64-bit: a sparse database past
// 4 GiB (zeros compress fast) with pages written here and there. (7z reads
// it back; the library's test would read the same 4 GiB again.)
TEST_F(BlockPackerTest, DatabaseLargerThanFourGibibytes) {
  const uint64_t size = (uint64_t{4} << 30) + 3 * kPage;
  {
    FileDescriptor fd(::open(workingCopy_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.Valid());
    for (uint64_t at : {uint64_t{0}, (uint64_t{1} << 32) - kPage, uint64_t{1} << 32, size - kPage}) {
      const std::string page = DatabaseBytes(kPage, static_cast<unsigned>(at >> 13));
      ASSERT_EQ(::pwrite(fd.Get(), page.data(), page.size(), static_cast<off_t>(at)), ssize_t(kPage));
    }
  }
  auto cache = BlockCache::Build(workingCopy_, 4 << 20, compressor_, nullptr);
  ASSERT_EQ(cache->SourceSize(), size);
  // The store: the working copy with one page past 4 GiB changed.
  std::string output;
  ASSERT_EQ(RunProgram({"cp", "--sparse=always", workingCopy_, database_}, &output), 0) << output;
  {
    FileDescriptor fd(::open(database_.c_str(), O_WRONLY));
    const std::string page = DatabaseBytes(kPage, 99);
    ASSERT_EQ(::pwrite(fd.Get(), page.data(), page.size(), static_cast<off_t>((uint64_t{1} << 32) + kPage)),
              ssize_t(kPage));
  }
  WriteFile(info_, kInfo);

  const BlockPackResult result =
      packer_.Pack({Entry(database_, "BIG.ib"), Entry(info_, "BIG.inf")}, archive_, cache.get(), 0, false);

  EXPECT_EQ(result.firstFileBlocks, 1025u);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  EXPECT_EQ(List7z(archive_)["BIG.ib"]["Size"], std::to_string(size));
  EXPECT_EQ(Run7z({"t", std::string("-p") + kTestPassword, archive_}, &output), 0) << output;
}

TEST_F(BlockPackerTest, DamagedCacheFailsThePackingAndLeavesNoArchive) {
  const std::string common = DatabaseBytes(4 * kBlock, 8);
  auto cache = Cache(common);
  {
    FileDescriptor fd(::open(cache->Path().c_str(), O_WRONLY));
    const char flipped = 0x5A;
    ASSERT_EQ(::pwrite(fd.Get(), &flipped, 1, static_cast<off_t>(cache->Blocks()[2].offset + 7)), 1);
  }
  EXPECT_THROW(Pack(cache.get(), common), archive::BlockCacheError);
  EXPECT_FALSE(FileExists(archive_));
  EXPECT_EQ(TemporaryFiles(), 0);
}

// The compressed blocks are read back from the file the cache wrote, through
// its own descriptor: another file put in its place under its name (here
// of the same size, so that only the contents differ) changes nothing.
TEST_F(BlockPackerTest, TheCacheReadsTheFileItWroteWhateverItsNameNames) {
  const std::string common = DatabaseBytes(4 * kBlock, 10);
  auto cache = Cache(common);
  const std::string other = dir_ / "other.blocks";
  WriteFile(other, RandomBytes(std::filesystem::file_size(cache->Path()), 11));
  ASSERT_EQ(::rename(other.c_str(), cache->Path().c_str()), 0);
  std::string store = common;
  Overwrite(store, kBlock + 10, "MAG01");
  const BlockPackResult result = Pack(cache.get(), store);
  EXPECT_EQ(result.recompressedBlocks, 1u);
  ExpectExtractsTo(store);
}

// Once the password is forgotten no archive can be test-extracted: asking
// for it fails the packing and leaves nothing; packing without the test
// still works (the key stays).
TEST_F(BlockPackerTest, AForgottenPasswordTestsNoMore) {
  const std::string data = DatabaseBytes(2 * kBlock, 12);
  WriteFile(database_, data);
  WriteFile(info_, kInfo);
  const std::vector<archive::ArchiveEntry> files = {Entry(database_, "MAG01_20240101_120000.ib"),
                                                    Entry(info_, "MAG01_20240101_120000.inf")};
  packer_.ForgetPassword();
  EXPECT_THROW(packer_.Pack(files, archive_, nullptr, kBlock, true), Error);
  EXPECT_FALSE(FileExists(archive_));
  EXPECT_EQ(TemporaryFiles(), 0);
  packer_.Pack(files, archive_, nullptr, kBlock, false);
  ExpectExtractsTo(data);
}

// The library's checks refuse what 7-Zip would read otherwise.
TEST_F(BlockPackerTest, ChecksRefuseWhatSevenZipReadsOtherwise) {
  const std::string data = DatabaseBytes(kBlock, 9);
  archive::Bytes packed;
  compressor_.Compress(0, data.data(), data.size(), packed);
  std::string other = data;
  other[kBlock / 2] ^= 1;
  EXPECT_THROW(checker_.CheckLzma2Block(packed.data(), packed.size(), 16, other.data(), other.size()), Error);
  EXPECT_THROW(checker_.CheckLzma2Block(packed.data(), packed.size(), 16, data.data(), data.size() - 1),
               Error);
  EXPECT_THROW(checker_.CheckLzma2Block(packed.data(), packed.size() - 1, 16, data.data(), data.size()),
               Error);
  EXPECT_NO_THROW(checker_.CheckLzma2Block(packed.data(), packed.size(), 16, data.data(), data.size()));

  Pack(nullptr, data);
  const std::string whole = ReadFile(archive_);
  WriteFile(archive_, whole.substr(0, whole.size() - 10));
  EXPECT_THROW(checker_.List(archive_), Error);
  std::string corrupt = whole;
  corrupt[100] ^= 1;  // inside the encrypted stream
  WriteFile(archive_, corrupt);
  EXPECT_NO_THROW(checker_.List(archive_));
  EXPECT_THROW(checker_.Test(archive_, kTestPassword), Error);

  // The library decodes a stream of many blocks on several threads: a flaw
  // three quarters into it is found all the same.
  Pack(nullptr, DatabaseBytes(40 * kBlock, 5));
  std::string late = ReadFile(archive_);
  std::uint64_t packedSize = 0;  // the start header's next header offset
  std::memcpy(&packedSize, late.data() + 12, sizeof packedSize);
  ASSERT_GT(packedSize, 1024u);
  late[32 + packedSize * 3 / 4] ^= 1;
  WriteFile(archive_, late);
  EXPECT_NO_THROW(checker_.List(archive_));
  EXPECT_THROW(checker_.Test(archive_, kTestPassword), Error);
}

// A block one archive alone holds is compressed with a smaller dictionary
// than the folder says: 7-Zip's decoder, given the folder's dictionary, reads
// it back all the same, here with repeats farther apart than that dictionary.
TEST_F(BlockPackerTest, ABlockOfOneArchiveDecodesWithTheFoldersDictionary) {
  constexpr std::size_t kSize = 4 * archive::kLzma2OwnDictionary;
  const std::string half = DatabaseBytes(kSize / 2, 21);
  const std::string data = half + half;
  for (const archive::BlockUse use : {archive::BlockUse::kShared, archive::BlockUse::kOneArchive}) {
    archive::Bytes packed;
    compressor_.Compress(0, data.data(), data.size(), packed, use);
    EXPECT_NO_THROW(checker_.CheckLzma2Block(packed.data(), packed.size(),
                                             archive::Lzma2DictionaryProperty(40 * kBlock), data.data(),
                                             data.size()));
  }
}

// A cache that cannot be written (a full disk) fails its build and leaves no
// file behind.
TEST_F(BlockPackerTest, FullDiskFailsTheCacheBuildCleanly) {
  TmpfsMount disk(1);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  const std::string copy = disk / "ALL.ib.sav.tmp";
  WriteFile(copy, RandomBytes(700 * 1024, 10));  // incompressible: the cache needs as much again
  try {
    BlockCache::Build(copy, kBlock, compressor_, nullptr);
    ADD_FAILURE() << "the cache was built on a full disk";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), {}), 1);
}

// The archive is written on a thread of the packer's own; what it writes is
// charged to the thread that packs, as if that thread had written it (a
// store's bytes written, in the run report, are measured so).
TEST_F(BlockPackerTest, TheArchivesBytesAreChargedToThePackingThread) {
  WriteFile(database_, RandomBytes(2 << 20, 14));
  WriteFile(info_, kInfo);
  const long long before = ThreadBytesWritten();
  if (before < 0) GTEST_SKIP() << "the kernel does not tell what a thread writes";
  const BlockPackResult result =
      packer_.Pack({Entry(database_, "MAG01_20240101_120000.ib"), Entry(info_, "MAG01_20240101_120000.inf")},
                   archive_, nullptr, kBlock, false);
  EXPECT_GE(ThreadBytesWritten() - before, static_cast<long long>(result.archiveSize));
}

// An archive that the disk cannot hold fails its packing with the writer's
// error, and leaves no file behind.
TEST_F(BlockPackerTest, FullDiskFailsThePackingCleanly) {
  TmpfsMount disk(1);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  WriteFile(database_, RandomBytes(3 << 20, 13));  // incompressible: three times the room
  WriteFile(info_, kInfo);
  try {
    packer_.Pack({Entry(database_, "MAG01_20240101_120000.ib"), Entry(info_, "MAG01_20240101_120000.inf")},
                 disk / "MAG01_20240101_120000.split", nullptr, kBlock, true);
    ADD_FAILURE() << "the archive was written on a full disk";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), {}), 0);
}

}  // namespace
}  // namespace kova::test

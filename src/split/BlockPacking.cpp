/*
 * Turns the archive settings into usable values and packs store archives from one shared cache of
 * compressed blocks. An unusable setting does not stop the run: it adds a warning and a fallback
 * applies. Build comes before Pack and Cache, since until then the cache pointer is null. One
 * cache then serves any number of Pack calls.
 */
#include "split/BlockPacking.h"

#include <cctype>

#include "archive/BlockCompressor.h"
#include "platform/FilePath.h"
#include "platform/Settings.h"
#include "platform/SevenZipCheck.h"
#include "platform/TextCase.h"

namespace kova {
namespace {

constexpr std::uint32_t kLargestPage = 32768;  // Firebird's largest page size
constexpr std::uint32_t kLargestBlock = std::uint32_t{64} << 20;

}  // namespace

BlockPackingSettings ReadBlockPackingSettings() {
  BlockPackingSettings settings;
  const std::string packer = AsciiLower(ArchivePacker());
  // "blocks" matches neither branch and so leaves useBlocks at its default of true.
  if (packer == "library") {
    settings.useBlocks = false;
  } else if (packer != "blocks") {
    settings.useBlocks = false;
    settings.warnings.push_back("Archive/Packer : valeur inconnue \"" + packer +
                                "\", compression par la bibliothèque 7-Zip");
  }

  const std::string blockSize = ArchiveBlockSize();
  // Ten digits at most always fit an unsigned long long, so std::stoull cannot throw. Anything
  // else becomes 0, which the test below refuses.
  bool digits = !blockSize.empty() && blockSize.size() <= 10;
  for (char c : blockSize) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  const unsigned long long value = digits ? std::stoull(blockSize) : 0;
  // The upper bound must hold before the cast, as ten digits can exceed 32 bits. 4194304 is 128
  // times 32768 and passes; 4194305 leaves a remainder and is refused.
  if (value != 0 && value % kLargestPage == 0 && value <= kLargestBlock) {
    settings.blockSize = static_cast<std::uint32_t>(value);
  } else {
    settings.warnings.push_back("Archive/BlockSize : \"" + blockSize + "\" n'est pas un multiple de " +
                                std::to_string(kLargestPage) + " octets jusqu'à " +
                                std::to_string(kLargestBlock) + ", " + std::to_string(settings.blockSize) +
                                " octets retenus");
  }

  const std::string verify = AsciiLower(ArchiveVerifyFull());
  if (verify == "1" || verify == "true" || verify == "yes" || verify == "on") {
    settings.verifyFull = true;
  } else if (!(verify.empty() || verify == "0" || verify == "false" || verify == "no" || verify == "off")) {
    settings.warnings.push_back("Archive/VerifyFull : valeur inconnue \"" + verify + "\", 0 retenu");
  }
  return settings;
}

// Members are initialised in the order the class declares them, whatever the order here. checker_,
// compressor_ and packer_ must stay declared in that sequence, because each initializer
// dereferences the ones before it.
BlockPacking::BlockPacking(const BlockPackingSettings& settings, const std::string& libraryName,
                           const std::string& password)
    : settings_(settings),
      checker_(std::make_unique<SevenZipChecker>(libraryName)),
      compressor_(std::make_unique<archive::BlockCompressor>(*checker_)),
      packer_(std::make_unique<archive::BlockPacker>(*compressor_, *checker_, password)) {}

// Defined here because the header only forward-declares SevenZipChecker, and unique_ptr needs the
// complete type to delete it.
BlockPacking::~BlockPacking() = default;

void BlockPacking::Build(const std::string& workingCopy, const Progress& progress) {
  // The old cache goes before the new one is built, so the two do not coexist and a Build that
  // throws leaves no stale blocks for Pack.
  cache_.reset();
  cache_ = archive::BlockCache::Build(workingCopy, settings_.blockSize, *compressor_, progress);
}

archive::BlockPackResult BlockPacking::Pack(const std::string& database, const std::string& info,
                                            const std::string& archivePath, bool testExtract) {
  return packer_->Pack({{database, FileNameOf(database)}, {info, FileNameOf(info)}}, archivePath,
                       cache_.get(), settings_.blockSize, testExtract);
}

void BlockPacking::ForgetPassword() { packer_->ForgetPassword(); }

}  // namespace kova

/*
 * Turns the archive settings into a choice of packer and runs the steps both packers share around
 * Write. Pack decides on the read-back before writing, passes the decision to Write and records
 * the success afterwards, which lets later archives skip the test. ReadBackArchive does its test
 * apart from any packer's state.
 */
#include "archive/StorePacker.h"

#include <cctype>

#include "archive/BlockCache.h"
#include "archive/BlockStorePacker.h"
#include "archive/LibraryStorePacker.h"
#include "archive/SevenZipChecker.h"
#include "platform/FilePath.h"
#include "platform/SecretText.h"
#include "platform/Settings.h"
#include "platform/TextCase.h"

namespace kova::archive {
namespace {

constexpr std::uint32_t kLargestPage = 32768;  // Firebird's largest page size

}  // namespace

PackerSettings ReadPackerSettings() {
  PackerSettings settings;
  const std::string packer = AsciiLower(ArchivePacker());
  if (packer == "library") {
    settings.useBlocks = false;
  } else if (packer != "blocks") {
    settings.useBlocks = false;
    settings.warnings.push_back("Archive/Packer : valeur inconnue \"" + packer +
                                "\", compression par la bibliothèque 7-Zip");
  }

  // The bound is the block cache's (kMaxBlockSize): a larger block would
  // not fit its 32-bit sizes.
  const std::string blockSize = ArchiveBlockSize();
  // Ten digits at most, so std::stoull cannot overflow 64 bits; it would throw on an empty text,
  // which becomes 0 here instead.
  bool digits = !blockSize.empty() && blockSize.size() <= 10;
  for (char c : blockSize) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  const unsigned long long value = digits ? std::stoull(blockSize) : 0;
  // 65536 is twice 32768 and passes, 50000 leaves 17232 and is refused. Zero needs its own test
  // because its remainder is also 0.
  if (value != 0 && value % kLargestPage == 0 && value <= kMaxBlockSize) {
    settings.blockSize = static_cast<std::uint32_t>(value);
  } else {
    settings.warnings.push_back("Archive/BlockSize : \"" + blockSize + "\" n'est pas un multiple de " +
                                std::to_string(kLargestPage) + " octets jusqu'à " +
                                std::to_string(kMaxBlockSize) + ", " + std::to_string(settings.blockSize) +
                                " octets retenus");
  }

  // An empty value means off and gives no warning.
  const std::string verify = AsciiLower(ArchiveVerifyFull());
  if (verify == "1" || verify == "true" || verify == "yes" || verify == "on") {
    settings.verifyFull = true;
  } else if (!(verify.empty() || verify == "0" || verify == "false" || verify == "no" || verify == "off")) {
    settings.warnings.push_back("Archive/VerifyFull : valeur inconnue \"" + verify + "\", 0 retenu");
  }
  return settings;
}

StorePacker::StorePacker(bool verifyFull, PackerLog log) : verifyFull_(verifyFull), log_(std::move(log)) {}

StorePacker::~StorePacker() = default;

void StorePacker::Pack(const std::vector<ArchiveEntry>& files, const std::string& archivePath) {
  // Kept in a variable because setting readBack_ below changes the answer.
  const bool readBack = NeedsReadBack();
  const std::string note = Write(files, archivePath, readBack);
  if (readBack) {
    // Write throws when the test fails, so reaching this line means the archive passed.
    readBack_ = true;
    Note(PackerNote::kReadBack, FileNameOf(archivePath) + " : relue par 7-Zip (test complet) [OK]");
  }
  // Runs again after each later Pack, so ReadBacksOver must bear repeated calls.
  if (!NeedsReadBack()) ReadBacksOver();
  if (!note.empty()) Note(PackerNote::kNotice, note);
}

void StorePacker::LeaveReadBackAndFlushToOwner() {
  ownerReadsBack_ = true;
  ReadBacksOver();
}

void ReadBackArchive(const std::string& archivePath) {
  // Built outside the try, so a library that cannot be loaded keeps its own error type instead of
  // becoming a PackError.
  const SevenZipChecker checker(SevenZipLibrary());
  try {
    const SecretText password(ArchivePassword());
    checker.Test(archivePath, password.Get());
  } catch (const std::exception& e) {
    throw PackError(e.what());
  }
}

void StorePacker::Note(PackerNote kind, const std::string& text) const {
  // Calling an empty std::function would throw.
  if (log_) log_(kind, text);
}

std::unique_ptr<StorePacker> MakeStorePacker(const PackerSettings& settings, PackerLog log) {
  if (settings.useBlocks) return std::make_unique<BlockStorePacker>(settings, std::move(log));
  return std::make_unique<LibraryStorePacker>(settings, std::move(log));
}

}  // namespace kova::archive

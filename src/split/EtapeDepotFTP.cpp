// The step EtapeDepotFTP keeps its old name, without the "Etape_" of the
// other step files.
//
// FTP deposit: the archive uploaded into the dossier's folder of the FTP
// server, the folder created when the login folder has none of that name.
//
// Stores fetch every ".split" file of their folder, at any moment: an
// archive is therefore stored under a name they do not fetch
// (".<archive>.part"), its size on the server checked, and only then renamed
// to its own name. A deposit cut short (a dropped connection, a killed
// program) leaves at most that hidden part file, which a failed deposit
// removes when the server still answers, and which the next deposit of the
// same store removes otherwise. The caller may hold the rename back until
// it has proven the archive (beforeRename, or the two halves SendPart and
// PlacePart): the part file waits meanwhile, and is deleted when the archive
// is not to ship.
//
// What the server holds decides: a rename whose reply never came (the
// connection dropped after the server renamed) is a deposit when the part
// file is gone and the archive's name has the size sent; an archive of that
// name is deleted only while the part file is still there to take its place.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "log/uLog.h"
#include "net/FtpClient.h"
#include "net/FtpReplies.h"
#include "platform/FilePath.h"
#include "runsafety/StoreNames.h"
#include "split/uSplit.h"

namespace kova {
namespace {

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void LogDeposit(const std::string& text, TLogLevel level) {
  GLog.Log("EtapeDepotFTP", "DepotFTP", text, level, false, 0, ltLocal);
}

// One counted error: the message is the status and goes to the log.
void CountDepositError(TSplitThread& thread, const std::string& message) {
  LogDeposit(message, logError);
  thread.CountError();
  thread.PostStatus(message);
}

// The entry `name` of `folder` in the server's listing, if it lists one.
const FtpListingEntry* FindEntry(const std::vector<FtpListingEntry>& entries, const std::string& name) {
  auto found =
      std::find_if(entries.begin(), entries.end(), [&](const FtpListingEntry& e) { return e.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

// The size of `folder`/`name` on the server: SIZE, else the folder's
// listing; -1 when neither tells it.
int64_t StoredSize(FtpClient& client, const std::string& folder, const std::string& name) {
  const int64_t size = client.RemoteSize(folder, name);
  if (size >= 0) return size;
  const auto entries = client.ListFolder(folder);
  const FtpListingEntry* entry = FindEntry(entries, name);
  return entry && entry->kind == FtpEntryKind::kFile ? entry->size : -1;
}

// The folder's listing after a failed command. libcurl opens a new
// connection by itself once it has seen the old one close; a connection that
// died without a word fails this listing, and a new one lists once more.
std::vector<FtpListingEntry> ListAfterFailure(FtpClient& client, const std::string& folder) {
  try {
    return client.ListFolder(folder);
  } catch (const FtpError&) {
    client.Disconnect();
    return client.ListFolder(folder);
  }
}

// The size of the file `entry` of `folder`: the listing's, else SIZE's; -1
// when neither tells it.
int64_t EntrySize(FtpClient& client, const std::string& folder, const FtpListingEntry& entry) {
  if (entry.size >= 0) return entry.size;
  try {
    return client.RemoteSize(folder, entry.name);
  } catch (const FtpError&) {
    return -1;
  }
}

// Renames the part file to the archive's name. When the rename fails, the
// folder's listing (listed once) tells what the server did:
// - the part file is gone and the archive's name holds a file of the `sent`
//   bytes: the server renamed, and its reply was lost (the connection
//   dropped before it came); the archive is in place, a warning says so;
// - the part file is still there and so is a file of the archive's name: a
//   server that will not rename over an existing file (as Windows servers
//   do); that file is deleted, then the rename asked again, once, and
//   judged the same way;
// - anything else, or no listing: the rename's failure stands.
void RenameIntoPlace(FtpClient& client, const std::string& folder, const std::string& partName,
                     const std::string& remoteName, int64_t sent, const std::string& secret) {
  for (bool again = false;; again = true) {
    try {
      client.Rename(folder, partName, remoteName);
      return;
    } catch (const FtpError& failure) {
      std::vector<FtpListingEntry> entries;
      bool listed = false;
      try {
        entries = ListAfterFailure(client, folder);
        listed = true;
      } catch (const std::exception& e) {
        LogDeposit("Dépot FTP : " + folder +
                       " non listé après l'échec du renommage : " + WithoutSecret(e.what(), secret),
                   logWarning);
      }
      if (!listed) throw;  // the rename's failure
      const FtpListingEntry* part = FindEntry(entries, partName);
      const FtpListingEntry* archive = FindEntry(entries, remoteName);
      if (!part && archive && archive->kind == FtpEntryKind::kFile &&
          EntrySize(client, folder, *archive) == sent) {
        // The conclusion first: the log cuts long values.
        LogDeposit("Dépot FTP : archive déposée malgré l'échec du renommage (" +
                       WithoutSecret(failure.what(), secret) + ") : le serveur a " + folder + "/" +
                       remoteName + " avec ses " + std::to_string(sent) + " octets et plus de " + partName,
                   logWarning);
        return;
      }
      if (again || !part || !archive) throw;
    }
    client.Delete(folder, remoteName);
  }
}

// The part files that earlier deposits of the same store left among
// `entries`: ".<sender>_<stamp>.split.part" with a run's time stamp other
// than that of `remoteName` ("<sender>_<stamp>.split"). One run at a time
// works on a dossier (RunLocks.h), so a store is deposited into the dossier's
// folder by one run at a time, and this run's own part file bears this run's
// stamp: a part file of the store with another stamp belongs to a run that
// is over. Nothing when `remoteName` has not that shape.
std::vector<std::string> LeftoverPartNames(const std::vector<FtpListingEntry>& entries,
                                           const std::string& remoteName) {
  constexpr std::string_view kArchiveEnd = ".split";
  constexpr std::string_view kPartEnd = ".split.part";
  constexpr size_t kStampSize = 15;  // "yyyymmdd_hhnnss"
  std::vector<std::string> names;
  if (!remoteName.ends_with(kArchiveEnd)) return names;
  const std::string base = remoteName.substr(0, remoteName.size() - kArchiveEnd.size());
  if (base.size() < kStampSize + 2 || base[base.size() - kStampSize - 1] != '_') return names;
  const std::string stamp = base.substr(base.size() - kStampSize);
  if (!IsRunStamp(stamp)) return names;
  const std::string prefix = "." + base.substr(0, base.size() - kStampSize);  // ".<sender>_"
  for (const FtpListingEntry& entry : entries) {
    const std::string& name = entry.name;
    if (entry.kind != FtpEntryKind::kFile || name.size() != prefix.size() + kStampSize + kPartEnd.size() ||
        !name.starts_with(prefix) || !name.ends_with(kPartEnd))
      continue;
    const std::string other = name.substr(prefix.size(), kStampSize);
    if (other != stamp && IsRunStamp(other)) names.push_back(name);
  }
  return names;
}

// Deletes the part files earlier deposits of this store left in `folder`.
// A deposit does not depend on it: a failure is a warning in the log.
void RemoveLeftoverParts(FtpClient& client, const std::string& folder, const std::string& remoteName,
                         const std::string& secret) {
  std::vector<std::string> leftovers;
  try {
    leftovers = LeftoverPartNames(client.ListFolder(folder), remoteName);
  } catch (const std::exception& e) {
    LogDeposit("Dépot FTP : " + folder +
                   " non listé, anciens fichiers partiels laissés : " + WithoutSecret(e.what(), secret),
               logWarning);
    return;
  }
  for (const std::string& name : leftovers) {
    try {
      client.Delete(folder, name);
      LogDeposit("Dépot FTP : fichier partiel d'un dépôt précédent supprimé : " + folder + "/" + name,
                 logNotice);
    } catch (const std::exception& e) {
      LogDeposit("Dépot FTP : " + folder + "/" + name + " non supprimé : " + WithoutSecret(e.what(), secret),
                 logWarning);
    }
  }
}

// Deletes this deposit's part file. A server that dropped the connection
// may still hold it: stores do not fetch it, and the next deposit of the
// store removes it; a warning says so.
void DeletePart(FtpClient& client, const std::string& folder, const std::string& partName,
                const std::string& secret) {
  try {
    client.Delete(folder, partName);
  } catch (const std::exception& cleanup) {
    LogDeposit(
        "Dépot FTP : " + folder + "/" + partName + " non supprimé : " + WithoutSecret(cleanup.what(), secret),
        logWarning);
  }
}

}  // namespace

SentPart::SentPart() = default;
SentPart::SentPart(SentPart&&) noexcept = default;
SentPart& SentPart::operator=(SentPart&&) noexcept = default;
SentPart::~SentPart() = default;

std::unique_ptr<FtpClient> TSplitThread::NewFtpClient() const {
  // The port setting is a 16-bit number, as the settings file has always
  // meant it.
  return std::make_unique<FtpClient>(FtpSettings{FFTP_Host, FFTP_Port & 0xFFFF, FFTP_Username, FFTP_Password,
                                                 ParseFtpTls(FFTP_TLS), FFTP_CAFile});
}

void TSplitThread::DepositFailed(const std::exception& e) {
  const std::string message = WithoutSecret(e.what(), FFTP_Password);
  const std::string prefix = "Dépot FTP : [ERREUR] ";
  NoteStoreResult(
      "dépôt [ERREUR] " + (message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message), false);
  CountDepositError(*this, message);
}

std::optional<SentPart> TSplitThread::SendPart(const std::string& a7ZFile) {
  PostStatus("Dépot FTP [En Cours]");
  if (!IsExistingFile(a7ZFile)) {
    // Called with an archive that packing reported made: one missing now
    // is a store not shipped.
    const std::string why = "archive absente : " + a7ZFile;
    NoteStoreFailure(why);
    CountDepositError(*this, "Dépot FTP : [ERREUR] " + why);
    return std::nullopt;
  }
  SentPart part;
  part.remoteName = FileNameOf(a7ZFile);
  part.partName = "." + part.remoteName + ".part";
  bool partMayExist = false;
  try {
    part.client = NewFtpClient();
    FtpClient& client = *part.client;
    FtpClient::CheckName(FNOMPOURNOUS);
    const auto entries = client.ListLoginFolder();
    const bool folderExists = std::any_of(entries.begin(), entries.end(), [this](const FtpListingEntry& e) {
      return e.kind == FtpEntryKind::kDirectory && e.name == FNOMPOURNOUS;
    });
    if (folderExists)
      RemoveLeftoverParts(client, FNOMPOURNOUS, part.remoteName, FFTP_Password);
    else
      client.MakeDirectory(FNOMPOURNOUS);
    partMayExist = true;
    part.sent = client.Upload(a7ZFile, FNOMPOURNOUS, part.partName);
    // The archive counts as deposited only when the server holds every byte.
    const int64_t stored = StoredSize(client, FNOMPOURNOUS, part.partName);
    if (stored < 0) {
      LogDeposit("Dépot FTP : taille de " + FNOMPOURNOUS + "/" + part.partName +
                     " non vérifiée (le serveur ne la donne ni par SIZE ni dans la liste)",
                 logWarning);
    } else if (stored != part.sent) {
      throw FtpError("Dépot FTP : [ERREUR] taille sur le serveur de " + FNOMPOURNOUS + "/" + part.partName +
                     " : " + std::to_string(stored) + " octets au lieu de " + std::to_string(part.sent) +
                     " octets");
    }
    return part;
  } catch (const std::exception& e) {
    DepositFailed(e);
    if (part.client && partMayExist) DeletePart(*part.client, FNOMPOURNOUS, part.partName, FFTP_Password);
    return std::nullopt;
  }
}

void TSplitThread::PlacePart(SentPart& part, bool ship) {
  try {
    if (!part.client) part.client = NewFtpClient();
    if (!ship) {
      // Not to be shipped, for a reason the caller has given.
      DeletePart(*part.client, FNOMPOURNOUS, part.partName, FFTP_Password);
      return;
    }
    RenameIntoPlace(*part.client, FNOMPOURNOUS, part.partName, part.remoteName, part.sent, FFTP_Password);
    NoteStoreResult("dépôt [OK]", true);
  } catch (const std::exception& e) {
    if (!ship) {
      // No connection to delete it: the store's next deposit does.
      LogDeposit("Dépot FTP : " + FNOMPOURNOUS + "/" + part.partName +
                     " non supprimé : " + WithoutSecret(e.what(), FFTP_Password),
                 logWarning);
      return;
    }
    DepositFailed(e);
    if (part.client) DeletePart(*part.client, FNOMPOURNOUS, part.partName, FFTP_Password);
  }
}

void TSplitThread::EtapeDepotFTP(const std::string& a7ZFile, const std::function<bool()>& beforeRename) {
  std::optional<SentPart> part = SendPart(a7ZFile);
  if (part) PlacePart(*part, !beforeRename || beforeRename());
}

}  // namespace kova

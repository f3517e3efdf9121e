// FTP deposit: the archive uploaded into the dossier's folder of the FTP
// server, the folder created when the login folder has none of that name.
//
// Stores fetch every ".split" file of their folder, at any moment: an
// archive is therefore stored under a name they do not fetch
// (".<archive>.part"), its size on the server checked, and only then renamed
// to its own name. A deposit cut short (a dropped connection, a killed
// program) leaves at most that hidden part file, which a failed deposit
// removes when the server still answers.
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "log/uLog.h"
#include "net/FtpClient.h"
#include "net/FtpReplies.h"
#include "platform/FilePath.h"
#include "split/uSplit.h"

namespace kova {
namespace {

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One counted error: the message is the status and goes to the log.
void ReportDepositError(TSplitThread& thread, const std::string& message) {
  GLog.Log("EtapeDepotFTP", "DepotFTP", message, logError, false, 0, ltLocal);
  thread.set_NbError(thread.NbError() + 1);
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

// Renames the part file to the archive's name. A server that will not
// rename over an existing file (as Windows servers do) has that file deleted
// first, then is asked again.
void RenameIntoPlace(FtpClient& client, const std::string& folder, const std::string& partName,
                     const std::string& remoteName) {
  try {
    client.Rename(folder, partName, remoteName);
    return;
  } catch (const FtpError&) {
    if (!FindEntry(client.ListFolder(folder), remoteName)) throw;
  }
  client.Delete(folder, remoteName);
  client.Rename(folder, partName, remoteName);
}

}  // namespace

void TSplitThread::EtapeDepotFTP(const std::string& a7ZFile) {
  PostStatus("Dépot FTP [En Cours]");
  if (!IsExistingFile(a7ZFile)) {
    NoteStoreFailure("archive absente : " + a7ZFile);
    return;
  }
  const std::string remoteName = FileNameOf(a7ZFile);
  const std::string partName = "." + remoteName + ".part";
  std::unique_ptr<FtpClient> client;
  bool partMayExist = false;
  try {
    // The port setting is a 16-bit number, as the settings file has always
    // meant it.
    client = std::make_unique<FtpClient>(FtpSettings{FFTP_Host, FFTP_Port & 0xFFFF, FFTP_Username,
                                                     FFTP_Password, ParseFtpTls(FFTP_TLS), FFTP_CAFile});
    FtpClient::CheckName(FNOMPOURNOUS);
    const auto entries = client->ListLoginFolder();
    const bool folderExists = std::any_of(entries.begin(), entries.end(), [this](const FtpListingEntry& e) {
      return e.kind == FtpEntryKind::kDirectory && e.name == FNOMPOURNOUS;
    });
    if (!folderExists) client->MakeDirectory(FNOMPOURNOUS);
    partMayExist = true;
    const int64_t sent = client->Upload(a7ZFile, FNOMPOURNOUS, partName);
    // The archive counts as deposited only when the server holds every byte.
    const int64_t stored = StoredSize(*client, FNOMPOURNOUS, partName);
    if (stored < 0) {
      GLog.Log("EtapeDepotFTP", "DepotFTP",
               "Dépot FTP : taille de " + FNOMPOURNOUS + "/" + partName +
                   " non vérifiée (le serveur ne la donne ni par SIZE ni dans la liste)",
               logWarning, false, 0, ltLocal);
    } else if (stored != sent) {
      throw FtpError("Dépot FTP : [ERREUR] taille sur le serveur de " + FNOMPOURNOUS + "/" + partName +
                     " : " + std::to_string(stored) + " octets au lieu de " + std::to_string(sent) +
                     " octets");
    }
    RenameIntoPlace(*client, FNOMPOURNOUS, partName, remoteName);
    NoteStoreResult("dépôt [OK]", true);
  } catch (const std::exception& e) {
    const std::string message = WithoutSecret(e.what(), FFTP_Password);
    const std::string prefix = "Dépot FTP : [ERREUR] ";
    NoteStoreResult(
        "dépôt [ERREUR] " + (message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message), false);
    ReportDepositError(*this, message);
    if (client && partMayExist) {
      try {
        client->Delete(FNOMPOURNOUS, partName);
      } catch (const std::exception& cleanup) {
        // A server that dropped the connection may still hold it; stores
        // do not fetch it.
        GLog.Log("EtapeDepotFTP", "DepotFTP",
                 "Dépot FTP : " + FNOMPOURNOUS + "/" + partName +
                     " non supprimé : " + WithoutSecret(cleanup.what(), FFTP_Password),
                 logWarning, false, 0, ltLocal);
      }
    }
  }
}

}  // namespace kova

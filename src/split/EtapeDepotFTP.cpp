// FTP deposit: the archive uploaded into the dossier's folder of the FTP
// server, the folder created when the login folder has none of that name.
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "log/uLog.h"
#include "net/FtpClient.h"
#include "net/FtpReplies.h"
#include "split/uSplit.h"

namespace kova {
namespace {

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

}  // namespace

void TSplitThread::EtapeDepotFTP(const std::string& a7ZFile) {
  PostStatus("Dépot FTP [En Cours]");
  if (!IsExistingFile(a7ZFile)) return;
  try {
    // The port setting is a 16-bit number, as the settings file has always
    // meant it.
    FtpClient client(FtpSettings{FFTP_Host, FFTP_Port & 0xFFFF, FFTP_Username, FFTP_Password,
                                 ParseFtpTls(FFTP_TLS), FFTP_CAFile});
    FtpClient::CheckName(FNOMPOURNOUS);
    const auto entries = client.ListLoginFolder();
    const bool folderExists = std::any_of(entries.begin(), entries.end(), [this](const FtpListingEntry& e) {
      return e.kind == FtpEntryKind::kDirectory && e.name == FNOMPOURNOUS;
    });
    if (!folderExists) client.MakeDirectory(FNOMPOURNOUS);
    const std::string remoteName = FileNameOf(a7ZFile);
    const int64_t sent = client.Upload(a7ZFile, FNOMPOURNOUS, remoteName);
    // The upload counts as done only when the server holds every byte.
    const int64_t stored = client.RemoteSize(FNOMPOURNOUS, remoteName);
    if (stored != sent) {
      ReportDepositError(
          *this, "Dépot FTP : [ERREUR] taille sur le serveur de " + FNOMPOURNOUS + "/" + remoteName + " : " +
                     (stored < 0 ? std::string("inconnue") : std::to_string(stored) + " octets") +
                     " au lieu de " + std::to_string(sent) + " octets");
    }
  } catch (const std::exception& e) {
    ReportDepositError(*this, WithoutSecret(e.what(), FFTP_Password));
  }
}

}  // namespace kova

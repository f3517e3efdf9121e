// The run's security check, before anything is started: what an operator can
// act on is said once per run, as a status line and in the log.
//   - the settings file holds passwords and other accounts may read it;
//   - the archives' password is still the published one;
//   - a program or library the run starts or loads with its rights (gfix in
//     mode complet, nbackup in the copy mode "backuplock", the replication
//     server's symadmin, the 7-Zip library) may be changed by every account:
//     refused, one counted error each (nothing else runs); by its group: a
//     warning.
#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "archive/SevenZipWriter.h"
#include "log/uLog.h"
#include "platform/FileTrust.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "split/uSplit.h"

namespace kova {
namespace {

const char* const kStatus = "Contrôle de sécurité : ";

std::string Octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Whether the settings file itself holds one of the secret settings (an
// override in the environment is not in the file).
bool HoldsSecret(const std::string& iniPath) {
  const IniFile ini(iniPath);
  for (const auto& [section, key] : SecretSettingKeys())
    if (!ini.ReadString(section, key, "").empty()) return true;
  return false;
}

// The 7-Zip library the packing loads, loaded and unloaded here ("" when it
// cannot be loaded: the packing reports that). A library that every account
// may change is refused by the loader: UntrustedFileError passes through.
std::string SevenZipLibraryFile() {
  try {
    return archive::SevenZipWriter(SevenZipLibrary()).LibraryPath();
  } catch (const UntrustedFileError&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

void TSplitThread::Etape_Securite() {
  auto warn = [this](const std::string& text) {
    GLog.Log("Split", "Securite", text, logWarning, true, 0, ltLocal);
    PostStatus(kStatus + std::string("[ATTENTION] ") + text);
  };
  auto refuse = [this](const std::string& text) {
    GLog.Log("Split", "Securite", text, logError, true, 0, ltLocal);
    PostStatus(kStatus + std::string("[ERREUR] ") + text);
    ++FnbError;
  };

  const std::string ini = ProgramIniFileName();
  struct stat st {};
  if (::stat(ini.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) && HoldsSecret(ini))
    warn("le fichier de paramètres " + ini + " est lisible par " +
         ((st.st_mode & S_IROTH) ? "tous les comptes" : "son groupe") + " (mode " + Octal(st.st_mode) +
         ") et contient des mots de passe : le réserver à son propriétaire (chmod 600)");
  if (ArchivePassword() == kDefaultArchivePassword)
    warn("le mot de passe des archives est celui publié par défaut : le changer (réglage ArchivePassword)");

  auto judge = [&](const std::string& file) {
    if (file.empty()) return;
    const FileTrustCheck check = CheckFileTrust(file);
    if (check.level == FileTrust::kOthersWritable)
      refuse(check.Describe() + " : refusé");
    else if (check.level == FileTrust::kGroupWritable)
      warn(check.Describe());
  };
  if (FMode == SplitMode::kComplet) judge(ResolveProgram(GfixPath()));
  if (FMode == SplitMode::kComplet && FCopyMode == DatabaseCopyMode::kBackupLock)
    judge(ResolveProgram(NbackupPath()));
  if (!FSYMDSInfos.Directory.empty()) judge(FSYMDSInfos.Directory + "/bin/symadmin");
  try {
    judge(SevenZipLibraryFile());
  } catch (const UntrustedFileError& e) {
    refuse(e.what());
  }
}

}  // namespace kova

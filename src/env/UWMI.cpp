/*
 * Defines the program-wide environment lists and resets or completes their records; a dossier
 * takes its folder and port from SYMDSInfosList, so that list must be filled before SetSymDir is
 * called.
 */
#include "env/UWMI.h"

#include "platform/Settings.h"

namespace kova {

std::vector<TSYMDSInfos> SYMDSInfosList;
std::vector<TDossierInfos> DossierInfosList;
TVGSE HostVGSE;

void InitSYMDSInfos(TSYMDSInfos& infos) { infos = TSYMDSInfos{}; }

void TDossierInfos::Init() {
  // Moved out first because the whole-record assignment below would empty both texts.
  std::string plage = std::move(BAS_PLAGE);
  std::string generalId = std::move(GENERAL_ID);
  *this = TDossierInfos{};
  BAS_IDENT = -1;
  BAS_PLAGE = std::move(plage);
  GENERAL_ID = std::move(generalId);
}

void TDossierInfos::SetSymDir() {
  if (ServiceName.empty()) return;
  for (const auto& service : SYMDSInfosList) {
    if (service.ServiceName == ServiceName) {
      SymDir = service.Directory;
      HTTPPort = service.http;
    }
  }
}

void TVGSE::Init() {
  ExePath = ExecutableFolder();
  KOVA_PATHDIR = ExePath;
  KOVA_PATHBASES = ExePath;
  HostName.clear();
  Javaversion.clear();
  JavaPath.clear();
  GetOSInfos(OSInfos);
  Lock = false;
  KOVA_PORTS = 30000;
}

}  // namespace kova

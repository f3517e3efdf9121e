// Runs the program's own packing or FTP deposit on one file, for bench.sh.
//   archivebench zip DATABASE INFOFILE      -> Etape_ZipFile (settings from
//                                              the environment: KOVASPLIT_*)
//   archivebench ftp FILE HOST PORT USER FOLDER  (password in
//                                              KOVA_BENCH_FTP_PASSWORD)
// Exits 0 when the step reported no error.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/UiBridge.h"
#include "split/uSplit.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "zip" && argc == 4) || (mode == "ftp" && argc == 7))) {
    std::fprintf(stderr, "usage: %s zip DATABASE INFOFILE | ftp FILE HOST PORT USER FOLDER\n", argv[0]);
    return 2;
  }
  kova::DirectUiBridge bridge;
  kova::TSplitThread thread(
      true, [](const std::string& s) { std::fprintf(stderr, "%s\n", s.c_str()); }, nullptr, nullptr, bridge);
  thread.set_sBases("BENCH");
  try {
    if (mode == "zip") {
      if (thread.Etape_ZipFile(argv[2], argv[3], 1).empty()) return 1;
    } else {
      const char* password = std::getenv("KOVA_BENCH_FTP_PASSWORD");
      thread.set_FtpSettings(argv[5], password ? password : "", argv[3], std::atoi(argv[4]));
      thread.set_NOMPOURNOUS(argv[6]);
      thread.EtapeDepotFTP(argv[2]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return thread.NbError() == 0 ? 0 : 1;
}

/*
 * Builds everything a run of the executable needs, and lets tests start runs, break a server's
 * address and collect the results. The constructor brings up the servers, then writes their
 * addresses and logins into the sandbox's settings, so a Break method only has to overwrite one
 * setting before the next run. Results are read back from the FTP root folder, from extracted
 * archives and from the requests the receiver recorded.
 */
#include "support/SplitRunFixture.h"

#include <filesystem>
#include <fstream>

#include "platform/Settings.h"
#include "support/SymdsStandIn.h"

namespace kova::test {

const std::vector<std::string> kAllStores = {"MAG01", "MAG02", "MAG09", "MAG10"};

namespace {

// Business rows in the stores' ranges for the generator rules of the range file.
const char* const kRows =
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE) VALUES (1000777, '1-777');\n"
    "INSERT INTO ARTARTICLE (ART_ID, ART_CODE) VALUES (2000888, '2-888');\n"
    "SET GENERATOR GENERAL_ID TO 99;\n";

// Its GENERAL_ID section names ARTARTICLE and ART_ID, the table and column that kRows fills, so
// change the two together.
const char* const kRangeFile =
    "[GENERAL_ID]\r\nDef=1\r\nNbTable=1\r\nTable1=ARTARTICLE;ART_ID\r\n"
    "[GEN_FACTURE_NUM]\r\nDef=7\r\n"
    "[GEN_FACTURE_CHRONO]\r\nDef=6\r\n"
    "[GENTRIGGER]\r\nDef=3\r\nMin=5\r\n";

}  // namespace

SplitRunFixture::SplitRunFixture()
    : SplitRunFixture(FirebirdTestDb::Charset::kWin1252, "", "kova_parisnord") {}

// The folders are declared before the servers in the class, so they exist when a server gets its
// path and are removed only after it is gone.
SplitRunFixture::SplitRunFixture(FirebirdTestDb::Charset charset, const std::string& extraSql,
                                 const std::string& engine)
    : central_(FirebirdTestDb::Content::kSchemaAndData, kRows + extraSql, charset), ftp_(ftpRoot_.Path()) {
  // The path below the root must match the one in the RecupBaseURL setting below.
  std::filesystem::create_directories(httpRoot_ / "maj/TALVERO");
  WriteFile(httpRoot_ / "maj/TALVERO/recupbase.ini", kRangeFile);
  http_ = std::make_unique<HttpServer>(httpRoot_.Path());
  MakeSymdsStandIn(install_.Path(), units_.Path(), "SymDSTest", {{engine, central_.Path()}});
  box_.UseMonitor(receiver_.Port());
  box_.SetSetting("Services", "UnitPath", units_.Path());
  box_.SetSetting("Recup", "RecupBaseURL", http_->Url("maj/TALVERO/recupbase.ini"));
  box_.SetSetting("FTP", "USERNAME", ftp_.User());
  box_.SetSetting("FTP", "PASSWORD", ftp_.Password());
  box_.SetSetting("FTP", "HOST", ftp_.Host());
  box_.SetSetting("FTP", "Port", std::to_string(ftp_.Port()));
}

SplitRunFixture::~SplitRunFixture() = default;

int SplitRunFixture::RunSplit(const std::string& sender, const std::string& mode) {
  // The temporary folder of the run (range file copy, script file) is the sandbox's own.
  return box_.Run({"ib=" + central_.Path(), "sender=" + sender, "mode=" + mode}, {"TMPDIR=" + box_.Folder()});
}

// The FTP server itself keeps running, so FtpFiles still shows what earlier runs delivered.
void SplitRunFixture::BreakFtp() { box_.SetSetting("FTP", "Port", std::to_string(UnusedLoopbackPort())); }

void SplitRunFixture::BreakRangeServer() {
  box_.SetSetting("Recup", "RecupBaseURL",
                  "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/maj/TALVERO/recupbase.ini");
}

std::vector<std::string> SplitRunFixture::FtpFiles() const {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ftpRoot_.Path()))
    if (entry.is_regular_file())
      files.push_back(std::filesystem::relative(entry.path(), ftpRoot_.Path()).string());
  // Directory iteration has no defined order; sorting lets tests compare whole lists.
  std::sort(files.begin(), files.end());
  return files;
}

std::string SplitRunFixture::Extract(const std::string& archive) {
  // A folder of the database server's shared test folder, so it can open what is extracted.
  extracted_.push_back(std::make_unique<TempDir>("extract"));
  // extracted_ owns the folder, so the returned path stays valid until the fixture is destroyed,
  // even after further calls.
  TempDir& dir = *extracted_.back();
  dir.OpenToAll();
  std::string output;
  int code = RunProgram({"7z", "x", "-y", "-p" + ArchivePassword(), "-o" + dir.Path(), archive}, &output);
  // Does not end the test: a failed extraction is recorded with the output of 7z, and the folder
  // is still returned.
  EXPECT_EQ(code, 0) << output;
  // The folder's own mode is not enough, as the database server runs as another user and must open
  // the files too; this reaches the top-level entries.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all,
                                 std::filesystem::perm_options::add);
  return dir.Path();
}

std::string SplitRunFixture::MonitorBodies() const {
  std::string all;
  // Bodies are joined in arrival order with nothing between them.
  for (const auto& request : receiver_.Requests()) all += MonitorReceiver::Body(request);
  return all;
}

}  // namespace kova::test

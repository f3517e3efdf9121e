#include "support/FaultRunFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "data/uDataMod.h"
#include "platform/Settings.h"
#include "support/SymdsStandIn.h"

namespace kova::test {
namespace {

const char* const kService = "SymDSTest";
const char* const kEngine = "kova_parisnord";

// A wrapper script: records its call, runs `before`, the tool, then `after`,
// and ends with the tool's status.
std::string WrapperScript(const std::string& name, const std::string& tool, const std::string& calls,
                          const std::string& before, const std::string& after) {
  return "#!/bin/sh\n"
         "printf '" +
         name + "\\t%s\\n' \"$*\" >> '" + calls +
         "'\n"
         "printf 'env\\t%s\\n' \"$(awk 'BEGIN { for (k in ENVIRON) printf \"%s \", k }')\" >> '" +
         calls +
         "'\n"
         "printf 'parent\\t%s\\n' \"$(tr '\\000' ' ' < /proc/$PPID/cmdline)\" >> '" +
         calls + "'\n" + before + "\n'" + tool + "' \"$@\"\nstatus=$?\n" + after + "\nexit $status\n";
}

void WriteScript(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
}

}  // namespace

FaultRunFixture::FaultRunFixture() {
  centralDir_.OpenToAll();
  PlaceCentralIn(centralDir_.Path());
}

FaultRunFixture::~FaultRunFixture() {
  std::error_code ec;
  std::filesystem::remove(ib_, ec);
}

std::string FaultRunFixture::CentralFolder() const {
  return std::filesystem::path(ib_).parent_path().string();
}

void FaultRunFixture::PlaceCentralIn(const std::string& folder) {
  const std::string source = ib_.empty() ? central_.Path() : ib_;
  const std::string target = folder + "/" + std::filesystem::path(central_.Path()).filename().string();
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0) {
    (void)::chown(target.c_str(), st.st_uid, st.st_gid);
    ::chmod(target.c_str(), st.st_mode & 07777);
  }
  if (!ib_.empty() && ib_ != target) std::filesystem::remove(ib_);
  ib_ = target;
  MakeSymdsStandIn(install_.Path(), units_.Path(), kService, {{kEngine, ib_}});
  if (symadminWrapped_) InstallSymadminWrapper();
}

int FaultRunFixture::Run(const std::string& sender, const std::string& mode, int limitSeconds,
                         const std::vector<std::string>& environment) {
  std::vector<std::string> argv{
      "timeout",          "-s",          "KILL", std::to_string(limitSeconds), box_.Exe(), "ib=" + ib_,
      "sender=" + sender, "mode=" + mode};
  std::vector<std::string> env{"KOVASPLIT_UI=console", "TMPDIR=" + box_.Folder()};
  env.insert(env.end(), environment.begin(), environment.end());
  return RunProgram(argv, &output_, env);
}

void FaultRunFixture::WrapGfix(const std::string& hookAfter) {
  const std::string wrapper = hooks_ / "gfix";
  WriteScript(wrapper, WrapperScript("gfix", GfixPath(), hooks_ / "calls", "", hookAfter));
  box_.SetSetting("Database", "GfixPath", wrapper);
}

void FaultRunFixture::WrapSymadmin(const std::string& hookBefore) {
  symadminHook_ = hookBefore;
  symadminWrapped_ = true;
  InstallSymadminWrapper();
}

void FaultRunFixture::InstallSymadminWrapper() {
  const std::string script = SymadminPath(install_.Path());
  const std::string real = script + "-real";
  std::filesystem::rename(script, real);
  WriteScript(script, WrapperScript("symadmin", real, hooks_ / "calls", symadminHook_, ""));
}

void FaultRunFixture::GateRangeFile(GateHttpServer::Hook hook) {
  gate_ =
      std::make_unique<GateHttpServer>(ReadFile(httpRoot_ / "maj/TALVERO/recupbase.ini"), std::move(hook));
  box_.SetSetting("Recup", "RecupBaseURL", gate_->Url("maj/TALVERO/recupbase.ini"));
}

std::string FaultRunFixture::Calls() const { return ReadFile(hooks_ / "calls"); }

int FaultRunFixture::RunningPid() const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path() / "exe", linkError).string() == box_.Exe())
      return std::stoi(name);
  }
  return -1;
}

bool FaultRunFixture::Online(const std::string& database) {
  try {
    Query(database, "SELECT 1 FROM RDB$DATABASE");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FaultRunFixture::Query(const std::string& database, const std::string& select) {
  const std::string ref = "SYSDBA@" + database;
  std::string value;
  try {
    auto connection = DataMod().getNewConnexion(ref);
    auto query = DataMod().getNewQuery(*connection);
    query->SQL.Add(select);
    query->Open();
    value = query->Eof() ? "" : query->Fields(0).AsString();
  } catch (...) {
    DataMod().FreeInfFDManager(ref);
    throw;
  }
  DataMod().FreeInfFDManager(ref);
  return value;
}

std::vector<std::string> FaultRunFixture::FolderEntries() const {
  std::vector<std::string> names;
  const std::string central = std::filesystem::path(ib_).filename().string();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CentralFolder())) {
    const std::string name = std::filesystem::relative(entry.path(), CentralFolder()).string();
    if (name != central && !entry.is_directory()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void FaultRunFixture::ExpectCleanCentral(bool archivesAllowed) const {
  ASSERT_TRUE(Online(ib_)) << "the central database is not online\n" << output_;
  EXPECT_EQ(Query(ib_,
                  "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                  "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
            "0");
  for (const auto& name : FolderEntries()) {
    const bool archive = std::filesystem::path(name).extension() == ".split";
    EXPECT_TRUE(archivesAllowed && archive) << "left in the central folder: " << name << "\n" << output_;
    if (!archive) continue;
    std::string output;
    EXPECT_EQ(RunProgram({"7z", "t", "-p" + ArchivePassword(), CentralFolder() + "/" + name}, &output), 0)
        << name << " is not a whole archive: " << output;
  }
}

}  // namespace kova::test

#include "SetupHost.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "env/UWMI.h"

namespace kova::test {

namespace fs = std::filesystem;

SetupHost::SetupHost(const Options& options) : root_("kovasetup") {
  const std::string fixtures = FixturesDir() + "/setup";
  fs::create_directories(UnitDir());
  fs::create_directories(PolkitDir());
  fs::create_directories(root_ / "bin");
  if (!options.firebirdExecStart.empty()) {
    std::string execStart = options.firebirdExecStart;
    // The loop ends because the root path does not itself contain %root%, whose length is the 6
    // being replaced.
    for (size_t at; (at = execStart.find("%root%")) != std::string::npos;) execStart.replace(at, 6, Root());
    WriteFile(UnitDir() + "/firebird3.0.service",
              "[Unit]\nDescription=Firebird Database Server\n\n[Service]\nUser=firebird\nType=forking\n"
              "ExecStart=" +
                  execStart + "\n\n[Install]\nWantedBy=multi-user.target\n");
  }
  std::vector<std::string> fakes = {"systemctl"};
  if (options.withUfw) fakes.push_back("ufw");
  if (options.withNft) fakes.push_back("nft");
  // One script serves every fake; tests tell the calls apart by the program name in the first
  // field.
  for (const auto& fake : fakes) fs::create_symlink(fixtures + "/bin/record-argv", root_ / ("bin/" + fake));

  auto set = [&](const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  };
  set("PATH", root_ / "bin" + ":/usr/bin:/bin");
  set("KOVA_SETUP_RECORD", root_ / "record.txt");
  set("KOVASPLIT_INSTALLERFOLDER", fixtures + "/installer");
  set("KOVASPLIT_JDBCDRIVERJAR",
      options.driverPattern.empty() ? fixtures + "/share/jaybird*.jar" : options.driverPattern);
  set("KOVASPLIT_POLKITRULESFOLDER", PolkitDir());
  unitPath_ = std::make_unique<ScopedUnitPath>(UnitDir());
  // Saved before it is overwritten, since the destructor puts it back. Hosts alive together must
  // end in reverse order.
  savedJavaPath_ = HostVGSE.JavaPath;
  HostVGSE.JavaPath = fixtures + "/java";
}

SetupHost::~SetupHost() { HostVGSE.JavaPath = savedJavaPath_; }

std::vector<RecordLine> SetupHost::Record() const {
  std::vector<RecordLine> lines;
  std::string text = FileExists(root_ / "record.txt") ? ReadFile(root_ / "record.txt") : "";
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    RecordLine fields;
    size_t start = 0;
    // Empty fields are kept: "a", two tabs and "b" give three fields. The last push adds what
    // follows the final tab, so arguments must hold no tab or newline.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    lines.push_back(std::move(fields));
  }
  return lines;
}

std::optional<RecordLine> SetupHost::WaitFor(const std::string& program) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    for (const auto& line : Record())
      if (!line.empty() && line.front() == program) return line;
    // Checked after the search, so the record is read at least once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kova::test

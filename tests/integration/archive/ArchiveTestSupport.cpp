/*
 * Supports the packaging tests: a fixture that drives the thread and records its status lines, and
 * helpers that inspect the archives it makes with outside tools. The fixture works in its own
 * folder and points the settings at a file name there, so a test changes a setting through the
 * environment. The helpers run 7z, a Python script and sha256sum as child processes and compare or
 * parse their text output. A failed check in a helper is reported as non-fatal, so the calling
 * test goes on.
 */
#include "ArchiveTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>

#include "platform/Settings.h"

namespace kova::test {
namespace {

std::string Tool(const std::string& name) { return SourceDir() + "/tests/tools/" + name; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

ArchiveTest::ArchiveTest()
    : thread_(
          true, [this](const std::string& s) { statuses_.push_back(s); }, nullptr, nullptr, bridge_) {
  // No settings file of the test program: the defaults apply unless a test
  // overrides a setting through the environment.
  SetProgramIniFileNameForTesting(dir_ / "absent.ini");
  // Five names, matching the "/5" in the status lines the tests expect, such as "Compression
  // fichier 4/5".
  thread_.set_sBases("MAG01\nMAG02\nMAG03\nMAG04\nMAG05");
}

ArchiveTest::~ArchiveTest() { SetProgramIniFileNameForTesting(""); }

std::vector<std::string> ArchiveTest::FolderContent() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) names.push_back(e.path().filename());
  // Directory iteration has no defined order; sorting lets tests compare the names in sequence.
  std::sort(names.begin(), names.end());
  return names;
}

void ArchiveTest::WriteDatabase(const std::string& path, size_t size) const {
  // Pages of repeated records with random fields: compressible, not trivial.
  std::mt19937 random(42);
  std::string content;
  content.reserve(size);
  while (content.size() < size) {
    content += "ARTICLE;" + std::to_string(random() % 100000) + ";Libelle produit " +
               std::to_string(random() % 977) + ";" + std::to_string(random()) + "\n";
  }
  // The last record usually overshoots; cutting it gives exactly the requested size.
  content.resize(size);
  WriteFile(path, content);
}

int Run7z(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> argv{"7z"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

Listing List7z(const std::string& archive) {
  std::string output;
  int rc = Run7z({"l", "-slt", archive}, &output);
  EXPECT_EQ(rc, 0) << output;
  Listing listing;
  bool inEntries = false;
  std::string current;
  for (const auto& line : Lines(output)) {
    if (line.rfind("----------", 0) == 0) {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      // An empty value may come as "Method =" without a trailing space. Here eq is 6 and the size
      // 8, so eq + 3 passes the end and the value below stays empty instead of substr throwing.
      size_t bare = line.find(" =");
      if (bare == std::string::npos || bare + 2 != line.size()) continue;
      eq = bare;
    }
    std::string key = line.substr(0, eq);
    std::string value = eq + 3 <= line.size() ? line.substr(eq + 3) : std::string();
    // A Path line opens an entry; the lines after it are filed under that path until the next one.
    if (key == "Path") current = value;
    listing[current][key] = value;
  }
  return listing;
}

std::vector<std::string> Py7zrNames(const std::string& archive) {
  std::string output;
  int rc = RunProgram({"/usr/bin/python3", Tool("read7z.py"), archive}, &output);
  EXPECT_EQ(rc, 0) << output;
  auto names = Lines(output);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Py7zrRead(const std::string& archive, const std::string& password, int* exitCode) {
  std::string output;
  *exitCode = RunProgram({"/usr/bin/python3", Tool("read7z.py"), archive, password}, &output);
  return output;
}

std::string Digest(const std::string& name, const std::string& path) {
  std::string output;
  RunProgram({"sha256sum", path}, &output);
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return name + "\t" + std::to_string(size) + "\t" + output.substr(0, output.find(' ')) + "\n";
}

// The order of the pairs matters: their digest lines are joined and compared with the script's
// whole output.
void ExpectPy7zrReads(const std::string& archive, const std::string& password,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& wrongPassword) {
  std::string digests;
  for (const auto& [name, path] : files) digests += Digest(name, path);
  int rc = -1;
  EXPECT_EQ(Py7zrRead(archive, password, &rc), digests);
  EXPECT_EQ(rc, 0);
  Py7zrRead(archive, wrongPassword, &rc);
  EXPECT_NE(rc, 0) << "py7zr read " << archive << " with a wrong password";
}

}  // namespace kova::test

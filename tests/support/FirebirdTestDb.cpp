#include "support/FirebirdTestDb.h"

#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/Settings.h"
#include "support/TestSupport.h"

extern char** environ;

namespace kova::test {

namespace fs = std::filesystem;

namespace {

const char* kServer = "127.0.0.1/3050:";

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  return quoted + "'";
}

std::string RandomTag() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd() % 1000000);
}

// Runs a Firebird tool with SYSDBA credentials in its environment.
int SpawnWithSysdba(std::vector<std::string> argv, std::string& output) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ISC_USER=", 9) == 0 || std::strncmp(*e, "ISC_PASSWORD=", 13) == 0) continue;
    envStrings.emplace_back(*e);
  }
  envStrings.push_back("ISC_USER=SYSDBA");
  envStrings.push_back("ISC_PASSWORD=" + kova::SysdbaPassword());
  std::vector<char*> env;
  for (auto& e : envStrings) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  output.clear();
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Text between UTF-8 and WINDOWS-1252, whatever the program's code page
// setting; a character without a form in the target fails the test set-up.
std::string Recode(const std::string& text, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv ") + from + " to " + to);
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) throw std::runtime_error(std::string("text without a ") + to + " form");
  out.resize(out.size() - outLeft);
  return out;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream in(FixturesDir() + "/schema/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture schema/" + name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t Fnv1a(const std::string& text, uint64_t hash = 1469598103934665603ULL) {
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

// Templates shared by every test program: a template's name holds a hash of
// the scripts it was made from, it is built under a temporary name and
// renamed when complete, so a program either finds a complete one or builds
// it (two programs building at once both succeed; one rename wins). They stay
// in the folder for the next programs (10-firebird.sh removes old ones).
class Templates {
 public:
  std::string Get(FirebirdTestDb::Content content, FirebirdTestDb::Charset charset) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paths_.find({content, charset});
    if (it != paths_.end() && fs::exists(it->second)) return it->second;
    std::string script;
    if (content != FirebirdTestDb::Content::kEmpty) script += ReadFixture("erp_schema.sql");
    if (content == FirebirdTestDb::Content::kSchemaAndData) script += ReadFixture("erp_data.sql");
    if (charset == FirebirdTestDb::Charset::kUtf8) {
      // A VARCHAR holds at most 32765 bytes: the functions' 32000-character
      // texts take 8191 characters of up to four bytes in UTF8.
      for (size_t at; (at = script.find("VARCHAR(32000)")) != std::string::npos;)
        script.replace(at, 14, "VARCHAR(8191)");
    }
    const std::string charsetName = FirebirdTestDb::CharsetName(charset);
    char name[96];
    std::snprintf(name, sizeof name, "template-%d-%s-%016llx.fdb", static_cast<int>(content),
                  charsetName.c_str(),
                  static_cast<unsigned long long>(Fnv1a(script, Fnv1a(kovaTemplateVersion))));
    const std::string path = FirebirdTestDb::Folder() + "/" + name;
    if (!fs::exists(path)) Build(path, script, charsetName);
    paths_[{content, charset}] = path;
    return path;
  }

 private:
  static constexpr const char* kovaTemplateVersion = "1";

  static void Build(const std::string& path, const std::string& schema, const std::string& charset) {
    const std::string building = FirebirdTestDb::NewPath("building");
    // Index keys of UTF8 texts take four bytes a character: the replication
    // tables' keys need the larger page.
    const char* pageSize = charset == "UTF8" ? "16384" : "8192";
    FirebirdTestDb::RunIsql("CREATE DATABASE " + Quote(kServer + building) + " PAGE_SIZE " + pageSize +
                            " DEFAULT CHARACTER SET " + charset + ";\n");
    try {
      // Without forced writes the schema loads in a second instead of many:
      // test databases need no durability.
      std::string output;
      if (SpawnWithSysdba({"gfix", "-write", "async", kServer + building}, output) != 0)
        throw std::runtime_error("gfix -write async failed: " + output);
      if (!schema.empty())
        FirebirdTestDb::RunIsql("CONNECT " + Quote(kServer + building) + ";\n" + schema + "\nCOMMIT;\n");
      std::error_code ec;
      fs::rename(building, path, ec);
      if (ec) throw std::runtime_error("cannot rename " + building + ": " + ec.message());
    } catch (...) {
      FirebirdTestDb::RemoveDatabaseFile(building);
      throw;
    }
  }

  std::mutex mutex_;
  std::map<std::pair<FirebirdTestDb::Content, FirebirdTestDb::Charset>, std::string> paths_;
};

Templates& TheTemplates() {
  static Templates templates;
  return templates;
}

}  // namespace

std::string FirebirdTestDb::Folder() {
  const char* env = std::getenv("KOVASPLIT_FB_TESTDIR");
  const std::string folder = env && *env ? env : "/tmp/kovasplit-fb";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 01777);
  }
  return folder;
}

std::string FirebirdTestDb::NewPath(const std::string& stem) {
  return Folder() + "/" + stem + "-" + RandomTag() + ".fdb";
}

void FirebirdTestDb::RemoveDatabaseFile(const std::string& path) {
  std::error_code ec;
  if (fs::remove(path, ec) || !fs::exists(path, ec)) return;
  // A file of the server's user in a sticky folder: let the server drop it.
  try {
    RunIsql("CONNECT " + Quote(kServer + path) + ";\nDROP DATABASE;\n");
  } catch (...) {
  }
}

const char* FirebirdTestDb::CharsetName(Charset charset) {
  switch (charset) {
    case Charset::kNone:
      return "NONE";
    case Charset::kUtf8:
      return "UTF8";
    default:
      return "WIN1252";
  }
}

std::string FirebirdTestDb::ClientCharset() const { return charset_ == Charset::kNone ? "WIN1252" : "UTF8"; }

std::string FirebirdTestDb::RunIsql(const std::string& script, const std::string& charset) {
  const bool win1252 = charset == "WIN1252";
  const std::string scriptFile = Folder() + "/script-" + RandomTag() + ".sql";
  {
    std::ofstream out(scriptFile, std::ios::binary);
    out << (win1252 ? Recode(script, "WINDOWS-1252", "UTF-8") : script);
    if (!out) throw std::runtime_error("cannot write " + scriptFile);
  }
  std::string output;
  const int rc = SpawnWithSysdba({"isql-fb", "-q", "-b", "-ch", charset, "-i", scriptFile}, output);
  std::error_code ec;
  fs::remove(scriptFile, ec);
  if (win1252) output = Recode(output, "UTF-8", "WINDOWS-1252");
  if (rc != 0) throw std::runtime_error("isql-fb failed (" + std::to_string(rc) + "): " + output);
  return output;
}

FirebirdTestDb::FirebirdTestDb(Content content, const std::string& extraSql, Charset charset)
    : charset_(charset) {
  const std::string templatePath = TheTemplates().Get(content, charset);
  path_ = NewPath("db");
  std::error_code ec;
  fs::copy_file(templatePath, path_, ec);
  if (ec) throw std::runtime_error("cannot copy " + templatePath + " to " + path_ + ": " + ec.message());
  // The server's user must open the copy: give it the template's owner when
  // allowed (root), else open the file to all.
  struct stat st {};
  if (::stat(templatePath.c_str(), &st) == 0 && ::chown(path_.c_str(), st.st_uid, st.st_gid) == 0)
    ::chmod(path_.c_str(), 0660);
  else
    ::chmod(path_.c_str(), 0666);
  if (!extraSql.empty()) {
    try {
      RunSql(extraSql);
    } catch (...) {
      RemoveDatabaseFile(path_);
      throw;
    }
  }
}

FirebirdTestDb::~FirebirdTestDb() {
  RemoveDatabaseFile(path_);
  // The journal a complete run's shutdown step leaves beside its database
  // when a test drives the steps without the whole run.
  ::unlink((path_ + ".kovasplit-run").c_str());
}

void FirebirdTestDb::RunSql(const std::string& script) const {
  RunIsql("CONNECT " + Quote(kServer + path_) + ";\n" + script + "\nCOMMIT;\n", ClientCharset());
}

std::string FirebirdTestDb::QueryValue(const std::string& select) const {
  std::string statement = select;
  while (!statement.empty() &&
         (statement.back() == ';' || statement.back() == ' ' || statement.back() == '\n'))
    statement.pop_back();
  const std::string output =
      RunIsql("CONNECT " + Quote(kServer + path_) + ";\nSET LIST ON;\n" + statement + ";\n", ClientCharset());
  // List mode: "<column name><blanks><value>" per column, rows apart.
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    size_t nameEnd = line.find_first_of(" \t");
    if (line.empty() || nameEnd == std::string::npos) continue;
    size_t value = line.find_first_not_of(" \t", nameEnd);
    if (value == std::string::npos) return "";
    std::string text = line.substr(value);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return "";
}

int FirebirdTestDb::Attachments() const {
  const std::string value = QueryValue(
      "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
      "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  return std::stoi(value);
}

}  // namespace kova::test

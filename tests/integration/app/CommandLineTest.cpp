// The executable as its callers see it: parameters, exit codes, and the start
// and stop lines on the monitoring server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Settings.h"

#include <filesystem>

#include "support/FirebirdTestDb.h"
#include "support/KovaSandbox.h"
#include "support/MonitorReceiver.h"
#include "support/SymdsStandIn.h"

namespace kova::test {
namespace {

std::string AllBodies(const MonitorReceiver& receiver) {
  std::string all;
  for (const auto& request : receiver.Requests()) all += MonitorReceiver::Body(request);
  return all;
}

struct CommandLineCase {
  const char* name;
  std::vector<std::string> parameters;  // "$DB" stands for an existing file
  int exitCode;
  bool startLine;
};

TEST(CommandLineTest, MalformedCommandLinesEndWithTheirCode) {
  TempDir files;
  WriteFile(files / "X.IB", "not a database");
  const std::string db = files / "X.IB";
  const CommandLineCase cases[] = {
      {"none", {}, 1, false},
      {"two", {"ib=" + db, "mode=mini"}, 1, false},
      {"four", {"ib=" + db, "sender=ALL", "mode=mini", "x=y"}, 1, false},
      {"bad mode", {"ib=" + db, "sender=ALL", "mode=full"}, 3, false},
      {"no equal sign", {"ib=" + db, "sender=ALL", "modecomplet"}, 3, false},
      {"missing file, bad mode", {"ib=" + db + ".none", "sender=ALL", "mode=x"}, 3, false},
      {"missing file", {"IB=" + db + ".none", "SENDER=ALL", "MODE=COMPLET"}, 2, true},
      {"misspelt ib", {"db=" + db, "sender=ALL", "mode=Mini"}, 2, true},
  };
  for (const auto& c : cases) {
    MonitorReceiver receiver;
    KovaSandbox box;
    box.UseMonitor(receiver.Port());
    EXPECT_EQ(box.Run(c.parameters), c.exitCode) << c.name << "\n" << box.Output();
    ASSERT_TRUE(receiver.WaitForRequests(1)) << c.name;
    std::string bodies = AllBodies(receiver);
    EXPECT_NE(bodies.find("Arr"), std::string::npos) << c.name << ": no stop line in " << bodies;
    EXPECT_EQ(bodies.find("Lancement") != std::string::npos, c.startLine) << c.name << ": " << bodies;
  }
}

// A caller's command line with the wrong number of parameters gets the
// usage text on the standard error; "--version" works alone only.
TEST(CommandLineTest, UsageOnTheStandardErrorAndVersionAlone) {
  MonitorReceiver receiver;
  KovaSandbox box;
  box.UseMonitor(receiver.Port());
  struct Case {
    const char* name;
    std::vector<std::string> parameters;
    int exitCode;
    bool usage;
    bool version;
  };
  const Case cases[] = {
      {"none", {}, 1, true, false},
      {"two", {"ib=/x.ib", "mode=mini"}, 1, true, false},
      {"version alone", {"--version"}, 0, false, true},
      {"version and another", {"--version", "mode=mini"}, 1, true, false},
      {"version among three", {"--version", "sender=ALL", "mode=mini"}, 2, false, false},
      {"three with a bad mode", {"ib=/x.ib", "sender=ALL", "mode=full"}, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box.Run(c.parameters), c.exitCode) << box.Output();
    const std::string both = box.Output();
    // The same run with its standard error thrown away.
    std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\" 2>/dev/null", box.Exe()};
    argv.insert(argv.end(), c.parameters.begin(), c.parameters.end());
    std::string standardOutput;
    EXPECT_EQ(RunProgram(argv, &standardOutput, {"KOVASPLIT_UI=console"}), c.exitCode);
    EXPECT_EQ(both.find("Usage : kovasplit ib=<base centrale> sender=<magasin|ALL> mode=<complet|mini>\n") !=
                  std::string::npos,
              c.usage)
        << both;
    EXPECT_EQ(standardOutput.find("Usage :"), std::string::npos) << standardOutput;
    if (c.usage) {
      EXPECT_NE(both.find("Exemple : kovasplit ib="), std::string::npos);
      EXPECT_NE(both.find("  9  erreur en préparant l'exécution"), std::string::npos);
    }
    EXPECT_EQ(
        standardOutput.rfind("kovasplit ", 0) == 0 && standardOutput.find('\n') == standardOutput.size() - 1,
        c.version)
        << standardOutput;
  }
}

// With the window, the reason of a preparation error is on the standard
// error once the window has closed, as with the console view.
TEST(CommandLineTest, WindowLeavesThePreparationErrorOnTheStandardError) {
  const std::string module = std::string(KOVASPLIT_BINARY_DIR) + "/kovasplit-window.so";
  if (!FileExists(module)) GTEST_SKIP() << "no window module in this build";
  KovaSandbox box;
  std::filesystem::copy_file(module, box.Folder() + "/kovasplit-window.so");
  TempDir files;
  WriteFile(files / "X.IB", "not a database");
  struct Case {
    std::vector<std::string> parameters;
    int exitCode;
    const char* reason;
  };
  const Case cases[] = {
      {{"ib=" + (files / "X.IB"), "sender=ALL", "mode=full"},
       3,
       "Préparation : [ERREUR] Mode inconnu : \"full\""},
      {{"ib=" + (files / "none.IB"), "sender=ALL", "mode=mini"},
       2,
       "Préparation : [ERREUR] Base introuvable : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\" 2>&1 >/dev/null", box.Exe()};
    argv.insert(argv.end(), c.parameters.begin(), c.parameters.end());
    std::string errors;
    EXPECT_EQ(RunProgram(argv, &errors, {"KOVASPLIT_UI=qt", "QT_QPA_PLATFORM=offscreen"}), c.exitCode);
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    // It was the window's: the console view was not used instead.
    EXPECT_EQ(box.LocalLog().find("vue console"), std::string::npos) << box.LocalLog();
  }
}

// "--help" or "-h" alone: the usage text on the standard output and exit
// code 0; like "--version", nothing on the standard error, nothing sent to
// the monitoring server, no log folder and no storage file. With another
// parameter it is a wrong command line (usage on the standard error, 1).
TEST(CommandLineTest, HelpAloneOnTheStandardOutputAndNothingElse) {
  MonitorReceiver receiver;
  KovaSandbox box;
  box.UseMonitor(receiver.Port());
  for (const std::string option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    std::string standardOutput;
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "\"$0\" \"$1\" 2>/dev/null", box.Exe(), option}, &standardOutput,
                         {"KOVASPLIT_UI=console"}),
              0);
    std::string standardError;
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "\"$0\" \"$1\" 2>&1 >/dev/null", box.Exe(), option},
                         &standardError, {"KOVASPLIT_UI=console"}),
              0);
    EXPECT_EQ(standardError, "");
    if (option == "--version") {
      EXPECT_EQ(standardOutput.rfind("kovasplit ", 0), 0u) << standardOutput;
    } else {
      EXPECT_EQ(standardOutput.rfind(
                    "Usage : kovasplit ib=<base centrale> sender=<magasin|ALL> mode=<complet|mini>\n", 0),
                0u)
          << standardOutput;
      EXPECT_NE(standardOutput.find("  9  erreur en préparant l'exécution"), std::string::npos);
    }
  }
  // Each run has ended: whatever it sent has been received.
  EXPECT_TRUE(receiver.Requests().empty());
  EXPECT_FALSE(FileExists(box.Folder() + "/logs"));
  EXPECT_FALSE(FileExists(box.StorageFile()));

  EXPECT_EQ(box.Run({"--help", "mode=mini"}), 1) << box.Output();
  EXPECT_NE(box.Output().find("Usage : kovasplit ib="), std::string::npos) << box.Output();
}

// Without a settings file beside the executable, the program reads the one
// of /etc/kovasplit; the one beside it comes first. The log says which.
TEST(CommandLineTest, SettingsFromEtcWhenNoneLiesBesideTheExecutable) {
  const std::string etc = SystemIniFileName();
  if (::geteuid() != 0) GTEST_SKIP() << "writing " << etc << " needs root";
  if (FileExists(etc)) GTEST_SKIP() << etc << " exists already: left alone";
  const bool madeFolder = !FileExists("/etc/kovasplit");
  std::filesystem::create_directories("/etc/kovasplit");
  struct Cleanup {
    std::string file;
    bool folder;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(file, ec);
      if (folder) std::filesystem::remove("/etc/kovasplit", ec);
    }
  } cleanup{etc, madeFolder};
  TempDir etcLogs("etclogs");
  TempDir besideLogs("besidelogs");
  const auto settings = [](const TempDir& logs) {
    return "[Log]\r\nnbServers=0\r\nlogFileName=" + (logs / "log_{%APP}_{%DATE}.log") + "\r\n";
  };
  WriteFile(etc, settings(etcLogs));
  KovaSandbox box;
  std::filesystem::remove(box.IniFile());

  // The local log files of a folder (the log is in the ANSI code page).
  const auto logged = [](const TempDir& logs) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path(), ec))
      all += ReadFile(entry.path());
    return all;
  };
  EXPECT_EQ(box.Run({"ib=/nonexistent/X.IB", "sender=ALL", "mode=bad"}), 3) << box.Output();
  EXPECT_NE(logged(etcLogs).find("glages lus dans " + etc), std::string::npos) << logged(etcLogs);

  WriteFile(box.IniFile(), settings(besideLogs));
  EXPECT_EQ(box.Run({"ib=/nonexistent/X.IB", "sender=ALL", "mode=bad"}), 3) << box.Output();
  EXPECT_NE(logged(besideLogs).find("glages lus dans " + box.IniFile()), std::string::npos)
      << logged(besideLogs);
  EXPECT_EQ(logged(etcLogs).find(box.IniFile()), std::string::npos);
}

class PreparedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    units_ = std::make_unique<TempDir>("units");
    install_ = std::make_unique<TempDir>("symds");
    box_.UseMonitor(receiver_.Port());
    box_.SetSetting("Services", "UnitPath", units_->Path());
  }
  void Serve(const std::string& database) {
    MakeSymdsStandIn(install_->Path(), units_->Path(), "SymDSTest", {{"kova_test", database}});
  }

  MonitorReceiver receiver_;
  KovaSandbox box_;
  std::unique_ptr<TempDir> units_;
  std::unique_ptr<TempDir> install_;
};

TEST_F(PreparedRunTest, NoServiceServesTheDatabase) {
  FirebirdTestDb db;
  EXPECT_EQ(box_.Run({"ib=" + db.Path(), "sender=ALL", "mode=mini"}), 4) << box_.Output();
}

TEST_F(PreparedRunTest, UnknownSenderAndCaseOfAll) {
  FirebirdTestDb db;
  Serve(db.Path());
  EXPECT_EQ(box_.Run({"ib=" + db.Path(), "sender=NOSUCHSHOP", "mode=mini"}), 5) << box_.Output();
  EXPECT_EQ(box_.Run({"ib=" + db.Path(), "sender=all", "mode=mini"}), 5) << box_.Output();
  EXPECT_EQ(db.Attachments(), 0);
}

TEST_F(PreparedRunTest, CatalogueErrorEndsWithNine) {
  TempDir files;
  files.OpenToAll();
  WriteFile(files / "BROKEN.IB", "this is not a database");
  Serve(files / "BROKEN.IB");
  EXPECT_EQ(box_.Run({"ib=" + (files / "BROKEN.IB"), "sender=ALL", "mode=mini"}), 9) << box_.Output();
  ASSERT_TRUE(receiver_.WaitForRequests(1));
  EXPECT_NE(AllBodies(receiver_).find("Arr"), std::string::npos);
}

TEST_F(PreparedRunTest, EmptyStoreListRunsToSuccess) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchema);
  Serve(db.Path());
  EXPECT_EQ(box_.Run({"ib=" + db.Path(), "sender=ALL", "mode=mini"}), 0) << box_.Output();
  EXPECT_NE(box_.Output().find("Traitement Terminé avec Succès"), std::string::npos) << box_.Output();
  EXPECT_EQ(db.Attachments(), 0);
}

// The last lines of a run go out while the program ends (the monitoring
// server answers slowly, so they are still waiting then): they are converted
// and sent whole, and the program ends with its code, not a crash or a hang.
// glibc fills freed memory (MALLOC_PERTURB_), so that a conversion table
// already destroyed at that moment shows.
TEST_F(PreparedRunTest, LinesLeftToSendAtTheEndReachTheMonitor) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchema);
  Serve(db.Path());
  receiver_.SetMode("delay:1");
  EXPECT_EQ(box_.Run({"ib=" + db.Path(), "sender=ALL", "mode=mini"}, {"MALLOC_PERTURB_=165"}), 0)
      << box_.Output();
  EXPECT_NE(AllBodies(receiver_).find("Arr"), std::string::npos) << AllBodies(receiver_);
}

// A relative "ib=" is made absolute against the current folder before the
// discovery looks for the engine that serves it.
TEST_F(PreparedRunTest, RelativeDatabasePathsAreTakenFromTheCurrentFolder) {
  FirebirdTestDb db(FirebirdTestDb::Content::kSchema);
  Serve(db.Path());
  const std::filesystem::path path(db.Path());
  const std::string folder = path.parent_path().string();
  const std::string name = path.filename().string();
  const std::string sub = path.parent_path().filename().string();
  struct Case {
    std::string cwd;
    std::string ib;
  } cases[] = {{folder, name},
               {folder, "./" + name},
               {folder + "/..", sub + "/" + name},
               {folder, "../" + sub + "/./" + name}};
  for (const auto& c : cases) {
    std::string output;
    const int code = RunProgram({"env", "-C", c.cwd, box_.Exe(), "ib=" + c.ib, "sender=ALL", "mode=mini"},
                                &output, {"KOVASPLIT_UI=console"});
    EXPECT_EQ(code, 0) << c.ib << "\n" << output;
    EXPECT_NE(output.find("Base : " + db.Path() + " -"), std::string::npos) << output;
  }
  EXPECT_EQ(db.Attachments(), 0);
}

}  // namespace
}  // namespace kova::test

/*
 * These tests start real programs (sh, head, sleep and small scripts in a temporary folder) and
 * compare what comes back with exact values. ExecAndWait returns the exit code, or -1 when the
 * program could not be started or ran out of time, and fills a message text; an optional last
 * argument receives the captured output. ShellLaunch and WaitForProcess are also tested as
 * separate steps, start first and wait second. CarriesSecret is checked on plain strings, and a
 * child that prints its environment shows which variables reach it.
 */
#include "proc/uCommun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using kova::ExecAndWait;
using kova::ExecOptions;
using kova::test::TempDir;
using kova::test::WriteFile;

namespace {

// The execute bit has to be set here: a file written by WriteFile alone is refused with code 13,
// as the not-executable case below shows.
std::string MakeScript(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir / name;
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace

// The folder keeps its final slash and loses the quotes around the path. A name with no slash has
// no folder part, so "gfix" gives an empty text.
TEST(uCommunTest, ProgramFolderTakesTheFolderPart) {
  struct Case {
    const char* file;
    const char* folder;
  } cases[] = {
      {"/usr/bin/gfix", "/usr/bin/"},
      {"\"/opt/sym dir/bin/symadmin\"", "/opt/sym dir/bin/"},
      {"gfix", ""},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::ProgramFolder(c.file), c.folder) << c.file;
}

TEST(uCommunTest, ExitCodeAndMessageOfAProgramThatRan) {
  // The old text must be gone after the call: the message is replaced, not appended to.
  std::string message = "stale";
  EXPECT_EQ(ExecAndWait("/bin/sh", {"-c", "exit 3"}, false, "", false, 100, message), 3);
  EXPECT_EQ(message, "Retour du process : \"3\"");
  // $$ is the shell's own process number, so sh kills itself. Death by a signal is reported as 128
  // plus the signal number, here 128 + 15 = 143.
  EXPECT_EQ(ExecAndWait("sh", {"-c", "kill -TERM $$"}, false, "", false, 100, message), 128 + 15);
}

TEST(uCommunTest, ProgramThatCannotBeStartedGivesMinusOneAndTheCodeMessage) {
  TempDir dir;
  std::string message;
  // The message carries the errno value and its text: 2 is ENOENT, and 13 further down is EACCES.
  EXPECT_EQ(ExecAndWait(dir / "missing-program", {}, false, "", false, 100, message), -1);
  EXPECT_EQ(message, "Code : \"2\" - Libelle : \"No such file or directory\"");

  WriteFile(dir / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(ExecAndWait(dir / "not-executable", {}, false, "", false, 100, message), -1);
  EXPECT_EQ(message, "Code : \"13\" - Libelle : \"Permission denied\"");

  std::string script = MakeScript(dir, "ok.sh", "exit 0\n");
  // The script is fine here and only the working folder is missing. The code is again 2, so the
  // message does not tell which of the two was not found.
  EXPECT_EQ(ExecAndWait(script, {}, false, dir / "no-such-folder", false, 100, message), -1);
  EXPECT_EQ(message, "Code : \"2\" - Libelle : \"No such file or directory\"");
}

TEST(uCommunTest, ArgumentsStayWholeAndTheProgramRunsInItsFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir / "with blank");
  // The script prints its folder, then the argument count, then each argument between angle
  // brackets, so a split or expanded argument would show.
  std::string script =
      MakeScript(dir, "with blank/show.sh", "pwd; echo \"$#\"; for a; do echo \"<$a>\"; done\n");
  std::string message, output;
  // A quoted path with no folder runs in the folder of the path without quotes.
  EXPECT_EQ(
      ExecAndWait("\"" + script + "\"", {"a b", "$HOME", ";ls"}, false, "", false, 100, message, {}, &output),
      0);
  // The / operator binds tighter than +, so the expected text is the folder followed by the rest.
  // $HOME and ;ls come back as typed because no shell reads the arguments.
  EXPECT_EQ(output, dir / "with blank" + "\n3\n<a b>\n<$HOME>\n<;ls>\n");
  // A given folder wins; blanks only count as none.
  ExecAndWait(script, {}, false, dir.Path(), false, 100, message, {}, &output);
  EXPECT_EQ(output.substr(0, output.find('\n')), dir.Path());
  ExecAndWait(script, {}, false, "   ", false, 100, message, {}, &output);
  EXPECT_EQ(output.substr(0, output.find('\n')), dir / "with blank");
}

TEST(uCommunTest, EnvironmentReachesTheChildAndHiddenInputIsEmpty) {
  TempDir dir;
  // With empty input, read meets end of file at once and leaves the variable empty; on an open
  // terminal it would wait for a line.
  std::string script = MakeScript(dir, "env.sh", "read line; echo \"[$line][$ISC_USER][$ISC_PASSWORD]\"\n");
  ExecOptions options;
  options.Environment = {"ISC_USER=SYSDBA", "ISC_PASSWORD=secret word"};
  std::string message, output;
  EXPECT_EQ(ExecAndWait(script, {}, false, "", false, 100, message, options, &output), 0);
  EXPECT_EQ(output, "[][SYSDBA][secret word]\n");
}

TEST(uCommunTest, CapturesMoreOutputThanAPipeHolds) {
  std::string message, output;
  // A Linux pipe holds 64 KiB by default, so head blocks long before 300000 bytes unless the
  // output is read while it runs. Waiting for the exit first would never end.
  EXPECT_EQ(ExecAndWait("head", {"-c", "300000", "/dev/zero"}, false, "", false, 100, message, {}, &output),
            0);
  EXPECT_EQ(output.size(), 300000u);
}

TEST(uCommunTest, EndOfTheProgramIsSeenEvenWhenItsChildKeepsTheOutputOpen) {
  std::string message, output;
  // The background sleep inherits the output and holds it open for 3 seconds after sh has exited,
  // so end of file cannot serve as the sign that the program ended.
  EXPECT_EQ(ExecAndWait("sh", {"-c", "sleep 3 & echo started"}, false, "", false, 100, message, {}, &output),
            0);
  EXPECT_EQ(output, "started\n");
}

TEST(uCommunTest, TimeoutStopsTheProgramAndWhatItStarted) {
  TempDir dir;
  ExecOptions options;
  options.Timeout = std::chrono::milliseconds(300);
  std::string message;
  // The shell writes the process number of its background sleep to a file, then waits, so both are
  // alive when the 300 ms run out.
  EXPECT_EQ(ExecAndWait("sh", {"-c", "sleep 60 & echo $! > " + dir / "pid" + "; wait"}, false, "", false, 50,
                        message, options),
            -1);
  EXPECT_EQ(message, "Délai dépassé : process arrêté après 300 ms");
  std::string pid = kova::test::ReadFile(dir / "pid");
  ASSERT_FALSE(pid.empty());
  // The grandchild went with its process group: gone, or a zombie left to
  // init, once the signal has been handled (which may take a moment on a
  // loaded machine).
  const std::string statFile = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  std::string state;
  // At most 500 rounds of 20 ms, so the check gives up after about 10 seconds.
  for (int i = 0; i < 500; ++i) {
    std::string stat = kova::test::ReadFile(statFile);
    // The state letter follows the program name, which stands in parentheses and may itself hold
    // blanks or parentheses; hence the search from the end. "42 (sleep) S 1" gives "S". An empty
    // read means the process entry no longer exists.
    state = stat.empty() ? "gone" : stat.substr(stat.rfind(')') + 2, 1);
    if (state == "gone" || state == "Z") break;
    ::usleep(20000);
  }
  EXPECT_TRUE(state == "gone" || state == "Z") << state;
}

TEST(uCommunTest, WaitRunsTheMessagePumpBetweenSlicesUnlessAskedNotTo) {
  std::atomic<int> pumped{0};
  ExecOptions options;
  options.ProcessMessages = [&] { ++pumped; };
  std::string message;
  EXPECT_EQ(ExecAndWait("sleep", {"0.3"}, false, "", false, 10, message, options), 0);
  // A run of 0.3 s in 10 ms slices leaves room for about 30 calls, but the number depends on the
  // load, so only one is required.
  EXPECT_GT(pumped.load(), 0);
  pumped = 0;
  // The fifth argument, now true, is what silences the pump, although the callback is still set.
  EXPECT_EQ(ExecAndWait("sleep", {"0.3"}, false, "", true, 10, message, options), 0);
  EXPECT_EQ(pumped.load(), 0);
}

TEST(uCommunTest, ShellLaunchAndWaitForProcessSeparately) {
  auto handle = kova::ShellLaunch("sh", {"-c", "exit 7"}, false, "");
  ASSERT_TRUE(handle.Valid());
  EXPECT_EQ(kova::WaitForProcess(handle, false, 100), 7);
  // A name made of blanks does not throw: the handle is invalid and keeps ENOENT as its start
  // error.
  auto missing = kova::ShellLaunch("   ", {}, false, "");
  EXPECT_FALSE(missing.Valid());
  EXPECT_EQ(missing.Child.StartError(), ENOENT);
}

// A child gets none of the program's secrets: no setting override
// (KOVASPLIT_*), no Firebird account, no variable whose value is one of the
// passwords; only what its caller hands it (ISC_USER / ISC_PASSWORD for gfix).
TEST(uCommunTest, ChildrenGetNoSecretOfTheProgram) {
  TempDir dir;
  const std::string script = MakeScript(dir, "env.sh", "env\n");
  // DEPLOY_FTP_SECRET has a harmless name but the same value as the password setting, so it can
  // only be dropped by value. KOVA_HARMLESS shows that the environment is not simply emptied.
  const std::vector<std::pair<const char*, const char*>> set = {{"KOVASPLIT_SYSDBAPASSWORD", "sysdba-Xq1"},
                                                                {"KOVASPLIT_UI", "console"},
                                                                {"ISC_USER", "SYSDBA"},
                                                                {"ISC_PASSWORD", "from-the-caller"},
                                                                {"DEPLOY_FTP_SECRET", "sysdba-Xq1"},
                                                                {"KOVA_HARMLESS", "kept"}};
  std::vector<std::unique_ptr<kova::test::ScopedEnv>> env;
  for (const auto& [name, value] : set) env.push_back(std::make_unique<kova::test::ScopedEnv>(name, value));
  std::string message, output;
  ExecOptions options;
  options.Environment = {"ISC_USER=SYSDBA", "ISC_PASSWORD=for-gfix"};
  EXPECT_EQ(ExecAndWait(script, {}, false, "", true, 10, message, {}, &output), 0) << message;
  std::string withAccount;
  EXPECT_EQ(ExecAndWait(script, {}, false, "", true, 10, message, options, &withAccount), 0) << message;
  env.clear();

  EXPECT_NE(output.find("KOVA_HARMLESS=kept\n"), std::string::npos) << output;
  for (const char* gone : {"KOVASPLIT_", "ISC_", "sysdba-Xq1", "from-the-caller"}) {
    EXPECT_EQ(output.find(gone), std::string::npos) << gone << " in\n" << output;
    // The second child was handed its own ISC_ variables, so that prefix is expected there; the
    // values set in the program itself must still be absent.
    if (std::string(gone) != "ISC_") {
      EXPECT_EQ(withAccount.find(gone), std::string::npos) << gone;
    }
  }
  EXPECT_NE(withAccount.find("ISC_USER=SYSDBA\n"), std::string::npos);
  EXPECT_NE(withAccount.find("ISC_PASSWORD=for-gfix\n"), std::string::npos);
}

// A KOVASPLIT_ prefix or one of the two ISC_ names is enough, whatever the value. For other
// variables the whole value must equal a secret, so one extra character makes it pass. An empty
// secret matches nothing, otherwise every empty variable would be dropped.
TEST(uCommunTest, WhatCarriesASecret) {
  const std::vector<std::string> secrets = {"vu%dar4p", "hunter2"};
  EXPECT_TRUE(kova::CarriesSecret("KOVASPLIT_PASSWORD=x", secrets));
  EXPECT_TRUE(kova::CarriesSecret("KOVASPLIT_UI=console", secrets));
  EXPECT_TRUE(kova::CarriesSecret("ISC_PASSWORD=", secrets));
  EXPECT_TRUE(kova::CarriesSecret("ISC_USER=SYSDBA", secrets));
  EXPECT_TRUE(kova::CarriesSecret("ARCHIVE=vu%dar4p", secrets));
  EXPECT_FALSE(kova::CarriesSecret("ARCHIVE=vu%dar4p2", secrets));
  EXPECT_FALSE(kova::CarriesSecret("PATH=/usr/bin", secrets));
  EXPECT_FALSE(kova::CarriesSecret("EMPTY=", {""}));
  EXPECT_FALSE(kova::CarriesSecret("XKOVASPLIT_A=1", secrets));
}

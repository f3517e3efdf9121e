// The archives' password reaches 7-Zip as the operator typed it: one that is
// no text (bytes that are no UTF-8, from the environment or a settings file
// marked UTF-8) stops the run before anything is touched; one beyond ASCII in
// a settings file without a byte-order mark is read in the ANSI code page,
// with a warning in the log. No line names the password.
#include "support/FaultRunFixture.h"

namespace kova::test {
namespace {

class ArchivePasswordTest : public FaultRunFixture {
 protected:
  // The settings file, marked UTF-8, with `password`'s bytes as they are.
  void SetPasswordInMarkedFile(const std::string& password) {
    const std::string placeholder = "PASSWORD-PLACEHOLDER";
    box_.SetSetting("Archive", "ArchivePassword", placeholder);
    std::string text = ReadFile(box_.IniFile());
    text.replace(text.find(placeholder), placeholder.size(), password);
    WriteFile(box_.IniFile(), "\xEF\xBB\xBF" + text);
  }
};

TEST_F(ArchivePasswordTest, APasswordThatIsNoTextStopsTheRun) {
  WrapSymadmin();
  WrapGfix();
  const std::string password = "Arc\xE9vault";  // WINDOWS-1252, not UTF-8
  struct Case {
    const char* name;
    const char* mode;
    bool fromEnvironment;
    std::string source;  // in the status line
  };
  const Case cases[] = {
      {"environment", "complet", true, "la variable d'environnement KOVASPLIT_ARCHIVEPASSWORD"},
      {"settings file marked UTF-8", "mini", false,
       "le réglage Archive/ArchivePassword de " + box_.IniFile()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment;
    if (c.fromEnvironment)
      environment.push_back("KOVASPLIT_ARCHIVEPASSWORD=" + password);
    else
      SetPasswordInMarkedFile(password);
    EXPECT_EQ(Run("ALL", c.mode, 300, environment), 9) << Output();
    EXPECT_NE(Output().find("Préparation : [ERREUR] Mot de passe des archives refusé : " + c.source),
              std::string::npos)
        << Output();
    EXPECT_EQ(Output().find(password), std::string::npos);
    EXPECT_EQ(box_.LocalLog().find(password), std::string::npos);
  }
  // Nothing was started: no tool ran, the central database was never shut
  // down, no archive was made or sent.
  EXPECT_EQ(Calls(), "");
  ExpectCleanCentral(false);
  EXPECT_TRUE(FtpFiles().empty());
}

// A settings file saved without a byte-order mark is read in the ANSI code
// page (WINDOWS-1252): "é" is its one byte there, the password 7-Zip gets is
// "é", and the log warns that the file should carry the UTF-8 mark.
TEST_F(ArchivePasswordTest, ANonAsciiPasswordFromAnUnmarkedFileIsWarnedAbout) {
  const std::string password = "Arc\xC3\xA9vault";  // "Arcévault" in UTF-8
  box_.SetSetting("Archive", "ArchivePassword", password);
  ASSERT_NE(ReadFile(box_.IniFile()).find("Arc\xE9vault"), std::string::npos);
  ASSERT_EQ(Run("MAG02", "mini"), 0) << Output();
  const std::string log = box_.LocalLog();  // in the ANSI code page
  EXPECT_NE(log.find("Mot de passe des archives non ASCII lu dans la page de code WINDOWS-1252"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Arc\xE9vault"), std::string::npos);
  EXPECT_EQ(Output().find(password), std::string::npos);
  const auto files = FtpFiles();
  ASSERT_EQ(files.size(), 1u) << Output();
  std::string output;
  EXPECT_EQ(RunProgram({"7z", "t", "-pArc\xC3\xA9vault", ftpRoot_ / files[0]}, &output), 0) << output;
}

}  // namespace
}  // namespace kova::test

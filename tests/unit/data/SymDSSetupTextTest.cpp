// The text rules of the replication set-up: script and service configuration
// edits, engine values, job schedules and accepted names.
#include "data/SymDSSetupText.h"

#include <gtest/gtest.h>

#include "env/UWMI.h"
#include "platform/Error.h"
#include "support/TestSupport.h"

namespace kova {
namespace {

using test::TempDir;

// The folder keeps its final "/". A quoted program ends at the closing quote, so the blank in
// "Fire Bird" is part of the path; a bare one ends at the first blank.
TEST(ServerFolderOfCommandLine, QuotedAndBarePrograms) {
  struct Case {
    const char* commandLine;
    const char* folder;
  } cases[] = {
      {"/usr/sbin/fbguard -daemon -forever", "/usr/sbin/"},
      {"\"/opt/Fire Bird/bin/fbguard\" -forever", "/opt/Fire Bird/bin/"},
      {"/opt/firebird/bin/fbguard", "/opt/firebird/bin/"},
      {"-/opt/firebird/bin/fbguard -forever", "/opt/firebird/bin/"},  // systemd's "ignore failure" prefix
  };
  for (const auto& c : cases) EXPECT_EQ(ServerFolderOfCommandLine(c.commandLine), c.folder) << c.commandLine;
}

TEST(ServerFolderOfCommandLine, NoProgramOrNoFolderIsAnError) {
  for (const char* commandLine : {"", "   ", "fbguard -forever"})
    EXPECT_THROW(ServerFolderOfCommandLine(commandLine), Error) << commandLine;
}

constexpr const char* kSetenv =
    "#!/bin/sh\n"
    "SYM_HOME=/opt/sym\n"
    "SYM_JAVA=java\n"
    "if [ \"$JAVA_HOME\" != \"\" ]\n"
    "then\n"
    "   SYM_JAVA=\"$JAVA_HOME/bin/java\"\n"
    "fi\n"
    "export SYM_JAVA\n";

// The default and the whole if block become comments with their indentation kept. Our line goes in
// before the export, so that our value is the one exported.
TEST(EditSetenv, CommentsTheDefaultsAndSetsOurJava) {
  TextLines setenv = TextLines::Parse(kSetenv);
  EditSetenv(setenv, "/usr/lib/jvm/java-17");
  EXPECT_EQ(setenv.Join(),
            "#!/bin/sh\n"
            "SYM_HOME=/opt/sym\n"
            "# SYM_JAVA=java\n"
            "# if [ \"$JAVA_HOME\" != \"\" ]\n"
            "# then\n"
            "#    SYM_JAVA=\"$JAVA_HOME/bin/java\"\n"
            "# fi\n"
            "SYM_JAVA='/usr/lib/jvm/java-17/bin/java'\n"
            "export SYM_JAVA\n");
}

// The edited script is still valid shell, and JAVA_HOME no longer wins over
// the configured runtime, also for a path holding a blank and a quote.
TEST(EditSetenv, EditedScriptRunsAndChoosesOurJava) {
  TempDir dir("setenv");
  TextLines setenv = TextLines::Parse(kSetenv);
  const std::string javaPath = dir.Path() + "/Java 17's";
  EditSetenv(setenv, javaPath);
  test::WriteFile(dir / "setenv", setenv.Join());
  std::string output;
  // sh -c takes the argument after the script as $0, so the edited file is sourced by its path.
  // JAVA_HOME is set, which would make the old if block win were it still active, and printf adds
  // no line break to the compared output.
  ASSERT_EQ(test::RunProgram({"/bin/sh", "-c", ". \"$0\" && printf %s \"$SYM_JAVA\"", dir / "setenv"},
                             &output, {"JAVA_HOME=/somewhere/else"}),
            0)
      << output;
  EXPECT_EQ(output, javaPath + "/bin/java");
}

// The added line takes the CR LF ending of the file's other lines.
TEST(EditSetenv, WithoutTheDefaultsOurLineGoesAfterTheShebang) {
  TextLines setenv = TextLines::Parse("#!/bin/sh\r\nexport SYM_JAVA\r\n");
  EditSetenv(setenv, "/jre");
  EXPECT_EQ(setenv.Join(), "#!/bin/sh\r\nSYM_JAVA='/jre/bin/java'\r\nexport SYM_JAVA\r\n");
}

TEST(EditServiceConf, NewEntriesFollowTheLastNumberedOne) {
  TextLines conf = TextLines::Parse(
      "wrapper.java.command=java\n"           // 0
      "wrapper.java.additional.1=-Da=1\n"     // 1
      "wrapper.java.additional.2=-Db=2\n"     // 2
      "wrapper.java.additional.3=-Dc=3\n"     // 3
      "\n"                                    // 4
      "# Initial Java Heap Size (in MB)\n"    // 5
      "wrapper.java.initmemory=256\n"         // 6
      "wrapper.java.maxmemory=1024\n"         // 7
      "wrapper.ntservice.starttype=auto\n");  // 8
  // The result is the number of the first new entry. additional.3 stands at index 3 and the new
  // lines go in at 5 and 6, leaving the blank line at 4 in between; 9 lines become 11.
  EXPECT_EQ(EditServiceConf(conf.Lines, 2048, false), 4);
  ASSERT_EQ(conf.Lines.size(), 11u);
  EXPECT_EQ(conf.Lines[5], "wrapper.java.additional.4=-Dfile.encoding=ISO8859_15");
  EXPECT_EQ(conf.Lines[6], "wrapper.java.additional.5=-XX:-UseGCOverheadLimit");
  EXPECT_EQ(ValueOfName(conf.Lines, "wrapper.java.initmemory"), "2048");
  EXPECT_EQ(ValueOfName(conf.Lines, "wrapper.java.maxmemory"), "2048");
  EXPECT_EQ(ValueOfName(conf.Lines, "wrapper.ntservice.starttype"), "auto");  // a store keeps it

  // Run again, the numbering goes on from additional.5 at index 6, so additional.6 lands at 8,
  // again with one line between.
  EditServiceConf(conf.Lines, 512, true);
  EXPECT_EQ(ValueOfName(conf.Lines, "wrapper.ntservice.starttype"), "manual");
  EXPECT_EQ(IndexOfName(conf.Lines, "wrapper.java.additional.6"), 8);
}

// With no numbered entry the numbers start at 1, and where no line follows the last entry the new
// ones are added at the end.
TEST(EditServiceConf, ShortFilesGetTheEntriesAtTheirEnd) {
  std::vector<std::string> none = {"wrapper.java.command=java"};
  EXPECT_EQ(EditServiceConf(none, 64, false), 1);
  EXPECT_EQ(none[1], "wrapper.java.additional.1=-Dfile.encoding=ISO8859_15");
  EXPECT_EQ(none[2], "wrapper.java.additional.2=-XX:-UseGCOverheadLimit");

  std::vector<std::string> last = {"x=1", "WRAPPER.JAVA.ADDITIONAL.1=-Da"};  // names ignore case
  EXPECT_EQ(EditServiceConf(last, 64, false), 2);
  EXPECT_EQ(last[2], "wrapper.java.additional.2=-Dfile.encoding=ISO8859_15");
}

// Only the named entry is changed; the backslash in another value stays.
TEST(NormaliseWrapperJavaCommand, BackslashesBecomeSlashes) {
  std::vector<std::string> conf = {"wrapper.java.command=C:\\jre\\bin\\java", "other=a\\b"};
  NormaliseWrapperJavaCommand(conf);
  EXPECT_EQ(conf[0], "wrapper.java.command=C:/jre/bin/java");
  EXPECT_EQ(conf[1], "other=a\\b");
}

// The expected times fit half the offset in minutes after midnight for the triggers, 595 / 2 = 297
// or 04:57, and a tenth of it for the outgoing purge, 59. The incoming purge comes one minute
// later and wraps within the hour: 59 + 1 gives 0, not 60.
TEST(JobSchedules, StaggeredByThePortOffset) {
  EngineJobSchedules at30 = JobSchedules(30);
  EXPECT_EQ(at30.SyncTriggers, "0 15 0 * * *");
  EXPECT_EQ(at30.PurgeOutgoing, "0 3 7-20/2 * * *");
  EXPECT_EQ(at30.PurgeIncoming, "0 4 7-20/2 * * *");

  EngineJobSchedules at595 = JobSchedules(595);
  EXPECT_EQ(at595.PurgeOutgoing, "0 59 7-20/2 * * *");
  EXPECT_EQ(at595.PurgeIncoming, "0 0 7-20/2 * * *");
  EXPECT_EQ(at595.SyncTriggers, "0 57 4 * * *");
}

// Backslashes of a Windows path become slashes, and colons are escaped. An absolute path keeps its
// own "/" after the one that ends the host part, hence "//srv".
TEST(EngineValues, DbUrlAndEscapes) {
  EXPECT_EQ(EngineDbUrl("D:\\Bases\\SHOP.IB"), "jdbc\\:firebirdsql\\://localhost\\:3050/D\\:/Bases/SHOP.IB");
  EXPECT_EQ(EngineDbUrl("/srv/bases/SHOP.IB"), "jdbc\\:firebirdsql\\://localhost\\:3050//srv/bases/SHOP.IB");
  EXPECT_EQ(EngineDbUrl("/srv/Mes Bases/Dépôt.IB"),
            "jdbc\\:firebirdsql\\://localhost\\:3050//srv/Mes Bases/D\\u00E9p\\u00F4t.IB");
  EXPECT_EQ(PropertiesEscape("http://h:1/sync/x"), "http\\://h\\:1/sync/x");
  // A character above U+FFFF is written as two UTF-16 units: U+1D11E less 0x10000 is 0xD11E,
  // giving 0xD800 + 0x34 and 0xDC00 + 0x11E.
  EXPECT_EQ(PropertiesEscape("a\\b\tc€𝄞"), "a\\u005Cb\\u0009c\\u20AC\\uD834\\uDD1E");
  // What the set-up writes, the discovery reads back.
  for (const char* path :
       {"/srv/bases/SHOP.IB", "/srv/Mes Bases/Dépôt Été.IB", "/srv/a:b/x=y#!.ib", "/srv/ß/中/𝄞.ib"})
    EXPECT_EQ(JdbcUrlToDatabaseFile(EngineDbUrl(path)), path) << path;
}

// An empty engine name is accepted, an empty service name is not. A dot is refused in an engine
// name; a service name may hold one, but not at its start.
TEST(Names, EngineAndServiceNames) {
  EXPECT_TRUE(IsValidEngineName(""));
  EXPECT_TRUE(IsValidEngineName("Paris_Nord-2"));
  for (const char* bad : {"Paris Nord", "paris.nord", "parisnord\xC3\xA9", "a/b"})
    EXPECT_FALSE(IsValidEngineName(bad)) << bad;

  EXPECT_TRUE(IsValidServiceName("KOVA_PARIS"));
  EXPECT_TRUE(IsValidServiceName("sym@lame.1"));
  for (const char* bad : {"", "-x", ".x", "a b", "a/b", "a\"b", "a;b"})
    EXPECT_FALSE(IsValidServiceName(bad)) << bad;
}

// The prefix is found anywhere in the name and only its first occurrence goes; the rest keeps its
// case.
TEST(BackupSectionName, FirstKovaPrefixRemovedWhateverItsCase) {
  EXPECT_EQ(BackupSectionName("KOVA_PARIS"), "PARIS");
  EXPECT_EQ(BackupSectionName("kova_paris"), "paris");
  EXPECT_EQ(BackupSectionName("SRV_KOVA_LYON_KOVA_X"), "SRV_LYON_KOVA_X");
  EXPECT_EQ(BackupSectionName("PARIS"), "PARIS");
}

// The final "%Http" lacks its closing "%" and stays. In XmlEscape the "&" of an entity just
// written must not be escaped again, or "<" would become "&amp;lt;".
TEST(ReplaceIgnoreCase, EveryOccurrenceAnyCase) {
  EXPECT_EQ(ReplaceIgnoreCase("a %HTTP% b %http% %Http", "%http%", "31415"), "a 31415 b 31415 %Http");
  EXPECT_EQ(XmlEscape("a&b<c>\"'"), "a&amp;b&lt;c&gt;&quot;&apos;");
}

}  // namespace
}  // namespace kova

// The section "Log" of the configuration file.
#include <gtest/gtest.h>

#include "log/uLog.h"
#include "platform/Error.h"
#include "platform/IniFile.h"
#include "platform/Settings.h"
#include "support/LogTestSupport.h"

namespace kova {
namespace {

using test::ReadFile;
using test::TestLogger;
using test::WriteFile;

// Moves the logger's settings between its properties and a configuration file, in both directions.
// Most tests write a small file, call readIni and compare the properties; the saving test goes the
// other way and then reads its result back into a second logger. Keys that are absent or
// unreadable take defaults, while a server count out of range makes the reading fail. The server
// list is emptied first here, so the default server seen afterwards must come from readIni.
TEST(LogIniTest, NoFileGivesTheDefaults) {
  TestLogger logger;
  logger->SetServers({});
  logger->readIni("");
  EXPECT_TRUE(logger->Configured());
  EXPECT_EQ(logger->Servers(), (std::vector<TLogServer>{{"logs", DefaultMonitorHost(), 8080}}));
  EXPECT_EQ(logger->FileLogLevel(), logInfo);
  EXPECT_EQ(logger->SendLogLevel(), logInfo);
  EXPECT_EQ(logger->MaxItems(), 1000);
  EXPECT_EQ(logger->MaxLogItems(), 10000);
  EXPECT_EQ(logger->LogKeepDays(), 7);
  EXPECT_EQ(logger->Frequence(), 86400);
  EXPECT_TRUE(logger->Deboublonage());
  EXPECT_EQ(logger->Host(), LocalHostName());
}

// Uses a bare TLog rather than the TestLogger of the other tests, so that the file names and other
// values seen are the logger's own.
TEST(LogIniTest, NewLoggerHasTheValuesAtCreation) {
  TLog log;
  EXPECT_FALSE(log.Opened());
  EXPECT_FALSE(log.Configured());
  EXPECT_EQ(log.LastError(), "Ok");
  // The default is the program's name, so this text must change with the name of the test program.
  EXPECT_EQ(log.App(), "unit_log_tests");
  EXPECT_EQ(log.Host(), LocalHostName());
  EXPECT_EQ(log.Host().find('.'), std::string::npos);
  EXPECT_EQ(log.FileLogFormat(), 8177);
  EXPECT_TRUE(log.Synchronized());
  EXPECT_FALSE(log.SendOnClose());
  EXPECT_EQ(log.finalSendDelay(), 5);
  EXPECT_EQ(log.CurrentServer(), 0);
  EXPECT_EQ(log.StorageFileName(), ProgramFileName() + ".log.tmp");
  // The property returns the pattern itself; the placeholders are filled in when the file is
  // written.
  EXPECT_EQ(log.LogFileName(), ExecutableFolder() + "logs/log_{%APP}_{%INST}_{%DATE}.log");
  EXPECT_EQ(log.ConfigFileName(), ProgramIniFileName());
}

// Section and key names match whatever their case. Numbers too large for their field keep the low
// bits and are not limited to the nearest valid value.
TEST(LogIniTest, ReadsEveryKeyWithItsTruncations) {
  TestLogger logger;
  WriteFile(logger.ConfigFile(),
            "[FTP]\r\nhost=other\r\n[LOG]\r\nHost=myhost\r\nnbServers=3\r\nserverName_1=main\r\n"
            "serverHost_1=mon1.example\r\nserverPort_1=70000\r\nserverHost_3=mon3\r\nminLogLevel=6\r\n"
            "minSendLevel=265\r\nmaxNewItems=70000\r\nmaxLogItems=0x10005\r\nlogKeepDays=0\r\n"
            "logFileName=/var/log/k_{%APP}.log\r\nRef=R1\r\nMag=M1\r\nfrequence=60\r\ndeboublonage=0\r\n");
  logger->readIni("");
  EXPECT_EQ(logger->Host(), "myhost");
  // The port keeps 16 bits: 70000 - 65536 = 4464. Server 2 has no keys at all and server 3 just a
  // host, so the rest comes from the defaults.
  EXPECT_EQ(logger->Servers(), (std::vector<TLogServer>{{"main", "mon1.example", 4464},
                                                        {"logs", DefaultMonitorHost(), 8080},
                                                        {"logs", "mon3", 8080}}));
  EXPECT_EQ(logger->FileLogLevel(), logError);
  // The level keeps 8 bits: 265 - 256 = 9, one above logEmergency.
  EXPECT_EQ(logger->SendLogLevel(), 9);
  EXPECT_EQ(logger->MaxItems(), 4464);
  // Hexadecimal is accepted: 0x10005 is 65541, and less 65536 leaves 5.
  EXPECT_EQ(logger->MaxLogItems(), 5);
  EXPECT_EQ(logger->LogKeepDays(), 0);
  EXPECT_EQ(logger->LogFileName(), "/var/log/k_{%APP}.log");
  EXPECT_EQ(logger->Ref(), "R1");
  EXPECT_EQ(logger->Mag(), "M1");
  EXPECT_EQ(logger->Frequence(), 60);
  EXPECT_FALSE(logger->Deboublonage());
}

TEST(LogIniTest, BadValuesFallBackOrFail) {
  TestLogger logger;
  WriteFile(logger.ConfigFile(), "[Log]\r\ndeboublonage=abc\r\nminLogLevel=x\r\nnbServers=0\r\n");
  logger->readIni("");
  EXPECT_TRUE(logger->Deboublonage());
  EXPECT_EQ(logger->FileLogLevel(), logInfo);
  // A count of zero is a valid choice and gives an empty list, not the default server.
  EXPECT_TRUE(logger->Servers().empty());

  for (const char* count : {"-1", "100000"}) {
    TestLogger failing;
    WriteFile(failing.ConfigFile(),
              std::string("[Log]\r\nhost=h2\r\nnbServers=") + count + "\r\nminLogLevel=1\r\n");
    // Taken before the failing call, to show that the server list is left as it was.
    const auto servers = failing->Servers();
    EXPECT_THROW(failing->readIni(""), Error) << count;
    // Keys are applied as they are read. The host comes before the failing count and stays
    // changed, while the level comes after it and keeps its old value.
    EXPECT_EQ(failing->Host(), "h2");
    EXPECT_EQ(failing->Servers(), servers);
    EXPECT_EQ(failing->FileLogLevel(), logInfo);
    EXPECT_FALSE(failing->Configured());
    // Open fails the same way and leaves the logger closed.
    EXPECT_THROW(failing->Open(), Error);
    EXPECT_FALSE(failing->Opened());
  }
}

TEST(LogIniTest, SaveWritesItsKeysAndKeepsTheOthers) {
  TestLogger logger;
  WriteFile(logger.ConfigFile(), "[Log]\r\nserverHost_3=kept\r\nhost=saved-host\r\n");
  logger->SetServers({{"a", "h1", 1}, {"b", "h2", 2}});
  logger->SetFileLogLevel(logDebug);
  logger->SetDeboublonage(false);
  logger->SetRef("R");
  logger->saveIni("");
  IniFile ini(logger.ConfigFile());
  // Keys already in the file keep their places and new ones follow in the order they are written.
  // serverHost_3 stays although two servers are saved.
  EXPECT_EQ(ini.ReadSection("Log"),
            (std::vector<std::string>{"serverHost_3", "host", "nbServers", "serverName_1", "serverHost_1",
                                      "serverPort_1", "serverName_2", "serverHost_2", "serverPort_2",
                                      "minLogLevel", "minSendLevel", "maxNewItems", "maxLogItems",
                                      "logKeepDays", "logFileName", "frequence", "Ref", "Mag"}));
  EXPECT_EQ(ini.ReadString("Log", "serverHost_3", ""), "kept");
  EXPECT_EQ(ini.ReadInteger("Log", "minLogLevel", 0), 1);

  // A file saved into an empty file carries no host and no merging switch.
  TestLogger fresh;
  // Merging is off in the saving logger, but the file does not carry that switch, so the second
  // logger reads it as on. Its host likewise falls back to the machine's name.
  logger->saveIni(fresh.ConfigFile());
  EXPECT_EQ(ReadFile(fresh.ConfigFile()).find("host="), std::string::npos);
  EXPECT_EQ(ReadFile(fresh.ConfigFile()).find("deboublonage"), std::string::npos);
  fresh->readIni("");
  EXPECT_EQ(fresh->Host(), LocalHostName());
  EXPECT_TRUE(fresh->Deboublonage());
  EXPECT_EQ(fresh->Servers(), logger->Servers());
  EXPECT_EQ(fresh->FileLogLevel(), logDebug);
  EXPECT_EQ(fresh->Ref(), "R");

  // Saving does not create missing folders, unlike writing the log file, and raises an error.
  logger->SetConfigFileName(logger.Dir() / "no/such/folder/k.ini");
  EXPECT_THROW(logger->saveIni(""), Error);
}

}  // namespace
}  // namespace kova

/*
 * Turns the options into the command line of a Python child process, starts it, and learns its
 * port from a file the child writes beside the root folder. The log file is the way back
 * afterwards: Log() and Logins() read it again at each call, so their answers grow while the
 * server runs.
 */
#include "support/FtpServer.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/TestSupport.h"

namespace kova::test {

FtpServer::FtpServer(const std::string& root) : FtpServer(root, Options{}) {}

FtpServer::FtpServer(const std::string& root, Options options) : root_(root), options_(std::move(options)) {
  logPath_ = root_ + ".ftp.log";
  const std::string portFile = root_ + ".ftp.port";
  std::vector<std::string> argv{"/usr/bin/python3",
                                SourceDir() + "/tests/tools/ftpserver.py",
                                "--root",
                                root_,
                                "--user",
                                options_.user,
                                "--password",
                                options_.password,
                                "--log",
                                logPath_,
                                "--port-file",
                                portFile};
  // A switch is passed only when its option is set, so default options leave the script at its own
  // defaults apart from the listing style, which is always given.
  if (options_.caseInsensitive) argv.push_back("--case-insensitive");
  if (options_.truncateUploads) argv.push_back("--truncate-uploads");
  if (options_.dropUploads) argv.push_back("--drop-uploads");
  if (options_.throttleBytesPerSecond > 0) {
    argv.push_back("--throttle");
    argv.push_back(std::to_string(options_.throttleBytesPerSecond));
  }
  if (options_.noSize) argv.push_back("--no-size");
  if (options_.noRenameOver) argv.push_back("--no-rename-over");
  if (options_.dropAfterRename) argv.push_back("--drop-after-rename");
  argv.push_back("--listing");
  argv.push_back(options_.listing);
  if (!options_.tlsCertificate.empty())
    argv.insert(argv.end(), {"--tls-cert", options_.tlsCertificate, "--tls-key", options_.tlsKey});
  if (options_.bannerBytes > 0)
    argv.insert(argv.end(), {"--banner-bytes", std::to_string(options_.bannerBytes)});
  process_ = std::make_unique<PeerProcess>(argv, root_ + ".ftp.out");
  // std::atoi gives 0 for text that does not start with a number, so the check below catches
  // unusable content as well as a zero port.
  port_ = std::atoi(process_->WaitForFile(portFile, std::chrono::seconds(30)).c_str());
  ::unlink(portFile.c_str());
  if (port_ <= 0) throw std::runtime_error("the FTP server gave no port: " + ReadFile(process_->LogPath()));
}

FtpServer::~FtpServer() {
  // The process goes first, so that it no longer writes to the files removed next.
  process_.reset();
  ::unlink(logPath_.c_str());
  ::unlink((root_ + ".ftp.out").c_str());
}

std::string FtpServer::Log() const { return ReadFile(logPath_); }

int FtpServer::Logins() const {
  std::istringstream in(Log());
  std::string line;
  int count = 0;
  // Counts commands, not successes: "<- USER kova" adds one even if the password is then refused.
  while (std::getline(in, line))
    if (line.find("<- USER ") != std::string::npos) ++count;
  return count;
}

}  // namespace kova::test

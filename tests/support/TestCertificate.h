// A self-signed server certificate for the loopback TLS peers (FTPS, HTTPS),
// made by openssl in a fresh folder: valid for 127.0.0.1 and localhost, one
// day. The certificate file is also the CA file that vouches for it.
// Throws std::runtime_error, with openssl's output, when it cannot be made.
#pragma once

#include <string>

#include "support/TestSupport.h"

namespace kova::test {

class TestCertificate {
 public:
  TestCertificate();

  const std::string& CertificateFile() const { return certificate_; }
  const std::string& KeyFile() const { return key_; }

 private:
  TempDir dir_{"kovacert"};
  std::string certificate_;
  std::string key_;
};

}  // namespace kova::test

/*
 * Has openssl write a key and a self-signed certificate into a temporary folder that lasts as long
 * as the object.
 */
#include "support/TestCertificate.h"

#include <stdexcept>

namespace kova::test {

// dir_ is declared first, so both paths can be built from it.
TestCertificate::TestCertificate() : certificate_(dir_ / "server.pem"), key_(dir_ / "server.key") {
  std::string output;
  const int rc =
      RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-days", "1", "-subj", "/CN=kovasplit test peer", "-addext",
                  "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key_, "-out", certificate_},
                 &output);
  if (rc != 0) throw std::runtime_error("openssl req failed: " + output);
}

}  // namespace kova::test

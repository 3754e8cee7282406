// A self-signed certificate made at test time, for an HTTPS test server.
#pragma once

#include <string>

namespace testsupport {

struct SelfSigned {
  std::string pem;          // the certificate, then its private key
  std::string fingerprint;  // SHA-256 of its DER form, "AB:CD:...", as
                            // openssl reports it
};

// A new certificate for 127.0.0.1 (subject CN=`common_name`, subject
// alternative name IP 127.0.0.1), valid from now for a day, made with the
// openssl command. Throws std::runtime_error if it cannot be made.
SelfSigned MakeSelfSigned(const std::string& common_name);

}  // namespace testsupport

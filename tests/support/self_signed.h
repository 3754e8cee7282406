// A self-signed certificate made at test time, for an HTTPS test server.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// The same with a subject of any fields (openssl's short or long names,
// "CN", "O", "name"...), in order, each value UTF-8 text of any characters
// (markup, quotes, bidirectional controls, line separators), as long as
// openssl lets a field be ("name" takes 32768 characters, "CN" 64).
using Subject = std::vector<std::pair<std::string, std::string>>;
SelfSigned MakeSelfSigned(const Subject& subject);

}  // namespace testsupport

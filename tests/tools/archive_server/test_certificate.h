#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quorel::testing {

// A self-signed certificate for 127.0.0.1 (its own certificate authority) made with the openssl
// command, with its key beside it as <name>-key.pem; returns the certificate's path.
inline std::filesystem::path makeCertificate(const std::filesystem::path& folder,
                                             const std::string& name) {
    const auto certificate = folder / (name + "-cert.pem");
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder / (name + "-key.pem")).string() + "' -out '" + certificate.string() +
        "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
    return certificate;
}

}  // namespace quorel::testing

/*
 * The constructor does all the setup in order. It writes the key file and builds the server's
 * arguments: a loopback port of 0, storage, key file and log. When TLS is on it makes the
 * certificate before adding the certificate options, then appends the extra arguments last.
 * Finally it launches the binary under ProcessRun and waits for the listening line. The accessors
 * only derive paths and text from the folder, which is held by reference, so the TestFolder must
 * outlive this object.
 */
#pragma once

// A real quorel-archive-server process on loopback for tests: its own storage, key file and log,
// optional TLS certificate and fault injection. The port is chosen by the server and read from
// its "listening on" line.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/process_run.h"

namespace quorel::testing {

class ArchiveServerProcess {
  public:
    struct Options {
        std::string key = "test-archive-key";
        std::vector<std::string> extraArguments;  // e.g. fault injection
        bool tls = false;
    };

    ArchiveServerProcess(const TestFolder& folder, Options options)
        : folder_(folder), options_(std::move(options)), storage_(folder / "server-storage") {
        // The key is written with a trailing newline, while key() returns it without one.
        writeFile(folder / "server.key", options_.key + "\n");
        std::vector<std::string> arguments = {"--listen",   "127.0.0.1:0",
                                              "--storage",  storage_.string(),
                                              "--key-file", (folder / "server.key").string(),
                                              "--log",      (folder / "server.log").string()};
        if (options_.tls) {
            makeCertificate();
            arguments.insert(arguments.end(), {"--cert", certificate().string(), "--cert-key",
                                               (folder / "tls-key.pem").string()});
        }
        arguments.insert(arguments.end(), options_.extraArguments.begin(),
                         options_.extraArguments.end());
        process_ = std::make_unique<ProcessRun>(QUOREL_ARCHIVE_SERVER_BINARY, folder, arguments,
                                                "server", std::vector<std::string>{});
        // The captured group keeps the scheme, so url() starts with https when TLS is on.
        const std::regex listening("listening on (https?://127\\.0\\.0\\.1:\\d+)");
        std::smatch match;
        const bool up = eventually(
            [&] {
                const std::string out = process_->out();
                if (std::regex_search(out, match, listening)) {
                    url_ = match[1];
                    return true;
                }
                return false;
            },
            kStartTimeout);
        // A start failure is recorded without ending the test, and url() then stays empty.
        if (!up) ADD_FAILURE() << "archive server did not start: " << process_->err();
    }

    // The base address to configure in the client.
    const std::string& url() const { return url_; }
    const std::string& key() const { return options_.key; }
    const std::filesystem::path& storage() const { return storage_; }
    // The self-signed certificate (its own CA) when started with TLS.
    std::filesystem::path certificate() const { return folder_ / "tls-cert.pem"; }
    std::string log() const { return readFile(folder_ / "server.log"); }

  private:
    void makeCertificate() {
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
            (folder_ / "tls-key.pem").string() + "' -out '" + certificate().string() +
            "' >/dev/null 2>&1";
        // ASSERT in a void helper records a fatal failure but returns only from this helper.
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";
    }

    const TestFolder& folder_;
    Options options_;
    std::filesystem::path storage_;
    std::unique_ptr<ProcessRun> process_;
    std::string url_;
};

}  // namespace quorel::testing

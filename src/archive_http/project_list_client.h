#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "archive_http/archive_client_settings.h"
#include "core/projects/project_list_transport.h"

namespace quorel {

// The project list request over HTTP(S) on libcurl: GET <address> with the user's API key, TLS
// verified as for uploads (with the same optional CA file), no redirects followed. An answer's
// body is kept up to kMaxListBytes; a longer one counts as no answer, so that a list is never
// read from a part of it.
class ProjectListClient final : public ProjectListTransport {
  public:
    static constexpr std::size_t kMaxListBytes = 8 * 1024 * 1024;

    // A request's limit, from connecting to the last byte of the answer.
    static constexpr std::chrono::seconds kTimeout{10};

    // The client's settings for the project list: the uploads' CA file with a time-out of
    // kTimeout.
    static ArchiveClientSettings settingsFrom(ArchiveClientSettings uploadSettings);

    explicit ProjectListClient(ArchiveClientSettings settings = settingsFrom({}));

    const ArchiveClientSettings& settings() const { return settings_; }

    ProjectListReply fetch(const std::string& address, std::string_view key,
                           std::stop_token cancel) const noexcept override;

  private:
    ArchiveClientSettings settings_;
};

}  // namespace quorel

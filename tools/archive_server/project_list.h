#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorel::archive_server {

// The projects served at GET /v1/projects. Loaded once at start from a JSON file holding either
// {"projects": [...]} or the bare list; each project needs a string "id" and "name" and a list of
// strings "voiceAliases", and may have "updatedAt" as an ISO 8601 date-time. The list is checked
// up front so that the server never hands a client a list it cannot decode.
class ProjectList {
  public:
    ProjectList();  // no projects

    // Throw std::runtime_error naming the problem.
    static ProjectList fromJson(std::string_view text);
    static ProjectList fromFile(const std::filesystem::path& file);

    // The response body: {"projects": [...]}.
    const std::string& body() const { return body_; }
    std::size_t size() const { return size_; }

  private:
    std::string body_;
    std::size_t size_ = 0;
};

}  // namespace quorel::archive_server

#pragma once

#include <vector>

#include "controller/archive_link.h"
#include "core/projects/project.h"

namespace quorel {

// The archive link's services for the controller's design-time copy: a project list server that
// answers with sample projects at once, and a key store held in memory (a key or none to begin
// with). Nothing reaches the network, the keyring or the settings, and no upload worker is made.
ArchiveLink::Services previewArchiveServices(bool hasAPIKey, std::vector<Project> projects);

}  // namespace quorel

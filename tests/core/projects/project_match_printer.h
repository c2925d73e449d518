#pragma once

#include <ostream>

#include "core/projects/project_match.h"

namespace quorel {

// Readable failure messages for project matches: the case with the project names it carries.
inline void PrintTo(const ProjectMatch& match, std::ostream* out) {
    switch (match.kind()) {
        case ProjectMatch::Kind::matched:
            *out << "matched(" << match.project()->id << " \"" << match.project()->name << "\")";
            return;
        case ProjectMatch::Kind::unclear:
            *out << "unclear(\"" << match.spoken() << "\", [";
            for (std::size_t i = 0; i < match.candidates().size(); ++i) {
                *out << (i > 0 ? ", " : "") << match.candidates()[i].id;
            }
            *out << "])";
            return;
        case ProjectMatch::Kind::none:
            *out << "none";
            return;
    }
}

}  // namespace quorel

#pragma once

#include "archive_server/fault_injector.h"
#include "archive_server/server_answer.h"

namespace quorel::archive_server {

// Marks a response whose answer was decided by fault injection; sent to the client too, which
// lets tests tell an injected 500 from a real one.
inline constexpr const char* faultHeader = "X-Quorel-Fault";

enum class FaultOutcome {
    none,      // answer the request as usual
    answered,  // `res` holds the injected answer
    drop,      // close the connection without an answer
    later,     // put the answer off; the request comes back when its wait is over
};

// Decides whether a request gets an injected fault instead of (or before) its answer, and marks
// `res` with the fault's kind. A slow answer is decided once: `delayed` (the request's, false
// at first) remembers it, and the request's second pass gets its normal answer, still marked.
FaultOutcome injectFault(FaultInjector& faults, bool& delayed, ServerAnswer& res);

}  // namespace quorel::archive_server

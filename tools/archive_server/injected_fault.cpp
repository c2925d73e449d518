/*
 * Decides, per request, whether the FaultInjector replaces or delays its answer, and tags the
 * answer with the fault's kind.
 */
#include "archive_server/injected_fault.h"

#include <string>

#include "archive_server/json_answer.h"

namespace quorel::archive_server {

FaultOutcome injectFault(FaultInjector& faults, bool& delayed, ServerAnswer& res) {
    // The second pass of a delayed request draws no new fault; it is only tagged slow and answered
    // as usual.
    if (delayed) {
        res.setHeader(faultHeader, std::string(FaultInjector::kindName(FaultInjector::Kind::slow)));
        return FaultOutcome::none;
    }
    const auto fault = faults.next();
    if (!fault) return FaultOutcome::none;
    res.setHeader(faultHeader, std::string(FaultInjector::kindName(fault->kind)));
    switch (fault->kind) {
        case FaultInjector::Kind::serverError:
            jsonError(res, fault->status, "injected");
            return FaultOutcome::answered;
        case FaultInjector::Kind::rateLimit:
            res.setHeader("Retry-After", "1");
            jsonError(res, 429, "injected");
            return FaultOutcome::answered;
        // For drop and later, `res` carries only the fault header and no content.
        case FaultInjector::Kind::drop:
            return FaultOutcome::drop;
        case FaultInjector::Kind::slow:
            delayed = true;
            return FaultOutcome::later;
    }
    return FaultOutcome::none;
}

}  // namespace quorel::archive_server

/*
 * Forwards the name and the text to whichever error the variant holds; anything that is not a
 * WriterError is read as the StoreError.
 */
#include "media/writer_failure.h"

namespace quorel {

const std::string& WriterFailure::operation() const {
    if (const auto* writer = writerError()) return writer->operation;
    return storeError()->step;
}

std::string WriterFailure::description() const {
    if (const auto* writer = writerError()) return writer->description();
    return storeError()->description();
}

}  // namespace quorel

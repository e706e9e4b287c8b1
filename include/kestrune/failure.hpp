// Internal failures: one dedicated exception type that unwinds to the call frame.
#pragma once

#include "kestrune/text.hpp"
#include <utility>

namespace kestrune {

// A failure that is not a Python error (a failing random source, an interpreter
// call that cannot fail returning NULL). Thrown only through raise_failure or
// resume_failure, caught only by a call frame, which turns it into NativeFailure.
class InternalFailure {
public:
    explicit InternalFailure(Text message) : message_(std::move(message)) {}
    const Text& message() const noexcept { return message_; }

private:
    Text message_;
};

// Writes the failure report (thread, place, message) to standard error, then
// throws. Cold: failures are rare and their paths stay out of the hot code.
[[noreturn, gnu::cold, gnu::noinline]] void raise_failure(Text message,
                                                          const char* file = __builtin_FILE(),
                                                          int line = __builtin_LINE());

// Throws without a report: for a failure that was already reported once, in
// Python, and is now carried on.
[[noreturn, gnu::cold, gnu::noinline]] void resume_failure(Text message);

// Ends the process at once after one line on standard error.
[[noreturn, gnu::cold, gnu::noinline]] void fatal(const char* message) noexcept;

}  // namespace kestrune

#pragma once
// The fatal path of operations that must not let an exception escape
// (Release, AutoRelease, thread entries, finalisers, the literal cache):
// write the fatal log line, then end the process.

#include <exception>

#include <kqfoundation/Forward.h>

namespace kqfoundation::impl {

class KQProtector {
public:
    // "Fatal error in %s\n - %s"
    [[noreturn]] static void Terminate(const char* where, const char* what);
    // "Fatal error in %s"
    [[noreturn]] static void Unexpected(const char* where);
    // "Fatal error in %s\n%& - %s"
    [[noreturn]] static void Unexpected(const char* where, const std::exception& error);
    // "Fatal error in %s\n%&: %@" (and "\nTrace: %@" when there is a trace)
    [[noreturn]] static void Unexpected(const char* where, const base::IKQException& error);

    // Routes the exception being handled to the matching form; call from a catch (...) block.
    [[noreturn]] static void UnexpectedCurrent(const char* where);
};

}

// Runs a statement; anything escaping it is fatal, naming the enclosing function.
#define KQ_PROTECT(statement)                                                           \
    do {                                                                                \
        try {                                                                           \
            statement;                                                                  \
        } catch (...) {                                                                 \
            ::kqfoundation::impl::KQProtector::UnexpectedCurrent(__PRETTY_FUNCTION__); \
        }                                                                               \
    } while (0)

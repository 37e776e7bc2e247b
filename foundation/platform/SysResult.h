#pragma once
// What a platform call returns: a value, or the errno and the name of the call
// that failed. The library turns a failure into an exception once, at the
// boundary (PosixError), so no system header leaks out of this folder.

#include <utility>

namespace kqfoundation::platform {

template<class T> struct SysResult {
    T value {};
    int error = 0;
    const char* call = nullptr;

    static SysResult Ok(T v) { return SysResult { std::move(v), 0, nullptr }; }
    static SysResult Fail(int errorNumber, const char* callName) { return SysResult { T {}, errorNumber, callName }; }
    bool ok() const { return error == 0; }
};

struct SysStatus {
    int error = 0;
    const char* call = nullptr;

    static SysStatus Ok() { return {}; }
    static SysStatus Fail(int errorNumber, const char* callName) { return SysStatus { errorNumber, callName }; }
    bool ok() const { return error == 0; }
};

}

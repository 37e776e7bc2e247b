#pragma once
// One storage record per thread, created on first use: the thread's current
// autorelease pool and its thread object. At thread exit the thread object is
// finalised first, then the pool (which drains every pool below it).

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::thread {

class TLS {
public:
    class Base : public IKQBase {
    public:
        virtual void TlsFinalize() = 0;
    };

    struct Record {
        Base* pool = nullptr;
        Base* thread = nullptr;
        // Every live record is on one process-wide list, so that what a
        // thread holds stays reachable even where the thread is gone without
        // ending (in a child made by fork()).
        Record* previous = nullptr;
        Record* next = nullptr;
    };

    // The calling thread's record, made on first use.
    static Record* Get();
    // The record if the thread has one, else null.
    static Record* Peek();
};

}

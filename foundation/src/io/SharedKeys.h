#pragma once
// The process-wide table of decoded map keys.
//
// Every serializer reads the same few field names over and over. The table
// keeps one immortal string per distinct short ASCII key, shared by all
// threads: a decoded key then costs no allocation and no locked count
// operation. Lookups take no lock; entries are only ever added, never changed
// or freed. The table is bounded, so input full of made-up keys cannot grow it
// without end: once full, callers make ordinary strings.

#include <cstddef>
#include <cstdint>

namespace kqfoundation::data {
class IKQString;
}

namespace kqfoundation::io {

class SharedKeys {
public:
    static constexpr std::size_t kMaxKeyBytes = 32;
    static constexpr int kMaxKeys = 1024;
    static constexpr int kSlots = 2048;

    // The immortal key for these `size` bytes (1..kMaxKeyBytes, ASCII) with
    // `hash` from keys::KeyHash: the one in the table, or a new one added to
    // it. Null when the table is full (or the key cannot be shared); the caller
    // then makes its own string.
    static data::IKQString* Intern(const unsigned char* bytes, std::size_t size, uint64_t hash);
    // The key already in the table, or null; adds nothing.
    static data::IKQString* Find(const unsigned char* bytes, std::size_t size, uint64_t hash);
    // How many keys the table holds.
    static int Count();
};

}

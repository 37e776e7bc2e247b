#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace pkg {

// Allocation policy of the library: plain global operator new underneath.
struct PkgAlloc {
    static void* allocate(std::size_t size) { return ::operator new(size); }
    static void deallocate(void* block) noexcept { ::operator delete(block); }
};

template <class Ch>
struct CharConv;

// Texts inside packages (entry names, comments, properties) are UTF-8; with
// char as the library's character type the conversion is a copy.
template <>
struct CharConv<char> {
    static std::string fromUTF8(std::string_view text) { return std::string(text); }
};

// The application context fixes the character type, allocation and text
// conversion for the whole library. Only one instantiation exists (AppContext
// below), so the classes of the library use it directly instead of being
// templates themselves.
template <class Ch, class Alloc, template <class> class StdAlloc, class Traits, class Conv>
struct BaseAppContext {
    using char_type = Ch;
    using allocator_policy = Alloc;
    using traits_type = Traits;
    using converter = Conv;
    using string = std::basic_string<Ch, Traits, StdAlloc<Ch>>;

    static string fromUTF8(std::string_view text) { return Conv::fromUTF8(text); }
};

using AppContext = BaseAppContext<char, PkgAlloc, std::allocator, std::char_traits<char>, CharConv<char>>;

} // namespace pkg

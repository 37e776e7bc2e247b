/*
 * Reads and writes IKQType values in a tagged binary format. Each value starts with a big-endian
 * 32-bit type id, followed either by fixed-size fields or by a length and a payload padded to 4
 * bytes. Lists and maps carry an element count and then their elements. When the channels are a
 * BufferedWriter or BufferedReader, the serializer works directly in their buffers. Otherwise it
 * falls back to plain channel reads and writes. Depth, element-count and size limits throw
 * KQLimitExceeded both when writing and reading. Map keys are read through a per-serializer cache
 * backed by the process-wide SharedKeys table.
 */
#include <kqfoundation/io/IKQSerializer.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/data/Map.h>
#include <kqfoundation/data/MutableList.h>
#include <kqfoundation/data/MutableMap.h>
#include <kqfoundation/impl/KQDataBuilder.h>
#include <kqfoundation/impl/KQLiteral.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/util/IKQDate.h>
#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/util/IKQStackTrace.h>

#include "../data/AsciiText.h"
#include "KeyBytes.h"
#include "SharedKeys.h"

namespace kqfoundation::io {

using base::KQAssert;

namespace {

// The texts of the serializer's errors.
constexpr const char* kUnknownTypeId = "%s: Unknown type id: %d";
// This is the function name shown in the unknown type id error.
constexpr const char* kReaderSignature = "kqfoundation::IKQType* kqfoundation::io::Serializer::InternalDeserialize()";
constexpr const char* kUnknownKind = "KQSerialize unknown Type: %@";
constexpr const char* kStringTooLong = "KQSerialize: a string of %u bytes exceeds the limit of %u bytes";
constexpr const char* kDataTooLong = "KQSerialize: a byte block of %u bytes exceeds the limit of %u bytes";
constexpr const char* kTooManyElements = "KQSerialize: a collection of %u elements exceeds the limit of %u";
constexpr const char* kTooDeep = "KQSerialize: values nested deeper than %d levels";

// Strings up to this many UTF-8 bytes are converted on the stack.
constexpr std::size_t kStackBytes = 512;
// Payloads that are not in the reader's buffer arrive in pieces of at most
// this size, so memory grows with what was actually sent, not with the
// length the sender announced.
constexpr std::size_t kReadPiece = 64 * 1024;

std::size_t Padded(std::size_t size)
{
    // Rounds up to a multiple of 4. For example, 5 becomes 8, 8 stays 8, and 0 stays 0.
    return (size + 3) & ~std::size_t { 3 };
}

uint32_t LoadWord(const unsigned char* bytes)
{
    // Big-endian: the first byte is the most significant. For example, bytes 00 00 01 02 give 258.
    return (uint32_t { bytes[0] } << 24) | (uint32_t { bytes[1] } << 16) | (uint32_t { bytes[2] } << 8) | bytes[3];
}

void StoreWord(unsigned char* bytes, uint32_t word)
{
    bytes[0] = static_cast<unsigned char>(word >> 24);
    bytes[1] = static_cast<unsigned char>(word >> 16);
    bytes[2] = static_cast<unsigned char>(word >> 8);
    bytes[3] = static_cast<unsigned char>(word);
}

void CheckDepth(int depth)
{
    // A top-level value has depth 0, and each list or map adds one. So kMaxDepth nested containers
    // pass, one more throws, and the check happens before the container's header is written or its
    // elements are read.
    if (depth > IKQSerializer::kMaxDepth)
        KQLimitExceeded::Throw(kTooDeep, IKQSerializer::kMaxDepth);
}

void CheckCount(uint64_t count)
{
    // The count shown in the message is clipped to fit the %u argument.
    if (count > IKQSerializer::kMaxElements)
        KQLimitExceeded::Throw(kTooManyElements, static_cast<unsigned>(std::min<uint64_t>(count, UINT32_MAX)),
            IKQSerializer::kMaxElements);
}

using data::ascii::IsAscii;
using data::ascii::kBlock;

// The string from `size` bytes of UTF-8 (owned). Plain ASCII, the common
// case, keeps its bytes; anything else goes through the UTF-8 decoder.
IKQType* DecodeText(const unsigned char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    auto slow = [&] { return data::IKQString::Create(reinterpret_cast<const char*>(bytes), size, encoding); };
    // Short text is checked and copied whole. Non-ASCII text goes to the decoder.
    if (size < kBlock) {
        if (!IsAscii(bytes, size))
            return slow();
        return data::Latin1String::NewAscii(bytes, static_cast<int32_t>(size));
    }
    // Longer text is copied and checked in the same pass; text that turns
    // out not to be ASCII is made again by the decoder. Its first block is
    // checked before anything is allocated.
    if (!IsAscii(bytes, kBlock))
        return slow();
    unsigned char* target = nullptr;
    // The string is allocated at full length and filled in the same pass that checks it. If the
    // check fails, only the Ref holds the string, so it is dropped when slow() returns.
    auto string = AdoptRef(data::Latin1String::NewUninitialized(static_cast<int32_t>(size), true, &target));
    if (!data::ascii::ConvertChecked(bytes, size, target))
        return slow();
    // Leak() passes the single reference on to the caller.
    return string.Leak();
}

// What a value is written as, with the value seen through that interface.
struct Classified {
    // `kind` tells which union member is valid. kNull and kUnknown use `object`.
    enum Kind { kString, kData, kNumber, kBool, kDate, kList, kMap, kNull, kUnknown } kind;
    union {
        IKQType* object;
        data::IKQString* string;
        data::IKQData* data;
        data::IKQNumber* number;
        data::IKQBool* boolean;
        util::IKQDate* date;
        data::IKQList* list;
        data::IKQMap* map;
    };
};

// The kind is decided in this order: string, byte block, number, boolean,
// date, list, map, null. The common concrete classes are recognised first,
// without walking the class tree.
Classified Classify(IKQType* value)
{
    // Identity of the type_info objects: the library is linked in once, so
    // equal types share one object, and a miss only costs the walk below.
    const std::type_info* type = &typeid(*value);
    // These exact-type shortcuts must give the same kind as the dynamic_cast chain below; they
    // only save its cost.
    if (type == &typeid(data::Latin1String) || type == &typeid(data::UTF16String) || type == &typeid(impl::KQLiteral))
        return Classified { Classified::kString, { .string = static_cast<data::IKQString*>(value) } };
    if (type == &typeid(data::Int) || type == &typeid(data::Double))
        return Classified { Classified::kNumber, { .number = static_cast<data::IKQNumber*>(value) } };
    if (type == &typeid(data::MutableMap))
        return Classified { Classified::kMap, { .map = static_cast<data::MutableMap*>(value) } };
    if (type == &typeid(data::MutableList))
        return Classified { Classified::kList, { .list = static_cast<data::MutableList*>(value) } };
    // A class that implements several interfaces takes the first match. For example, an object
    // that is both a string and a list is written as a string.
    if (auto* string = dynamic_cast<data::IKQString*>(value))
        return Classified { Classified::kString, { .string = string } };
    if (auto* data = dynamic_cast<data::IKQData*>(value))
        return Classified { Classified::kData, { .data = data } };
    if (auto* number = dynamic_cast<data::IKQNumber*>(value))
        return Classified { Classified::kNumber, { .number = number } };
    if (auto* boolean = dynamic_cast<data::IKQBool*>(value))
        return Classified { Classified::kBool, { .boolean = boolean } };
    if (auto* date = dynamic_cast<util::IKQDate*>(value))
        return Classified { Classified::kDate, { .date = date } };
    if (auto* list = dynamic_cast<data::IKQList*>(value))
        return Classified { Classified::kList, { .list = list } };
    if (auto* map = dynamic_cast<data::IKQMap*>(value))
        return Classified { Classified::kMap, { .map = map } };
    if (dynamic_cast<data::IKQNull*>(value))
        return Classified { Classified::kNull, { .object = value } };
    return Classified { Classified::kUnknown, { .object = value } };
}

}

// Formats printf-style from the variable arguments before throwing.
void KQLimitExceeded::Throw(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    KQLimitExceeded error(KQException::FormatTag {}, format, arguments);
    va_end(arguments);
    throw error;
}

// Both channels are required. The result is autoreleased.
IKQSerializer* IKQSerializer::ZV4Serializer(IKQChannel* in, IKQChannel* out)
{
    KQAssert::CheckNotNull(in);
    KQAssert::CheckNotNull(out);
    return KQAutoRelease(new Serializer(in, out));
}

Serializer::Serializer(IKQChannel* in, IKQChannel* out)
    : m_in(in)
    , m_out(out)
    , m_encoding(util::IKQEncoding::UTF8())
    , m_bufferedIn(dynamic_cast<BufferedReader*>(in))
    , m_bufferedOut(dynamic_cast<BufferedWriter*>(out))
{
}

Serializer::~Serializer() = default;

// --- Writing ---

IKQSerializer* Serializer::Serialize(IKQType* value)
{
    KQAssert::CheckNotNull(value);
    if (!m_bufferedOut) {
        WriteValue(value, 0);
        return this;
    }
    // RollBack() succeeds only while no byte written since this mark has been handed to the
    // channel.
    BufferedWriter::Mark mark = m_bufferedOut->CurrentMark();
    try {
        WriteValue(value, 0);
    } catch (...) {
        // Take back the part that is still in the buffer, so that a value that
        // cannot be written leaves no fragment in the stream.
        m_bufferedOut->RollBack(mark);
        throw;
    }
    return this;
}

void Serializer::Flush()
{
    m_out->Flush();
}

unsigned char* Serializer::Claim(std::size_t size)
{
    // A non-null result is room in the writer's buffer for `size` bytes. Null means the caller
    // must build the bytes elsewhere and use WriteBytes().
    return m_bufferedOut ? m_bufferedOut->Claim(size) : nullptr;
}

void Serializer::WriteBytes(const void* bytes, std::size_t size)
{
    if (m_bufferedOut)
        m_bufferedOut->Append(bytes, size);
    else
        m_out->Write(bytes, size);
}

void Serializer::WriteWord(uint32_t word)
{
    if (unsigned char* room = Claim(4)) {
        StoreWord(room, word);
        return;
    }
    unsigned char bytes[4];
    StoreWord(bytes, word);
    WriteBytes(bytes, sizeof bytes);
}

void Serializer::WriteLong(uint64_t value)
{
    unsigned char bytes[8];
    // 64-bit values are written as two big-endian words, high word first.
    StoreWord(bytes, static_cast<uint32_t>(value >> 32));
    StoreWord(bytes + 4, static_cast<uint32_t>(value));
    WriteBytes(bytes, sizeof bytes);
}

void Serializer::WritePadding(std::size_t size)
{
    static const unsigned char kZeros[4] = {};
    // For example, a 5-byte payload gets 3 zero bytes.
    if (std::size_t padding = Padded(size) - size)
        WriteBytes(kZeros, padding);
}

void Serializer::WriteValue(IKQType* value, int depth)
{
    KQAssert::CheckNotNull(value);
    Classified classified = Classify(value);
    switch (classified.kind) {
    case Classified::kString:
        WriteString(classified.string);
        return;
    case Classified::kData:
        WriteData(classified.data);
        return;
    case Classified::kNumber:
        WriteNumber(classified.number);
        return;
    case Classified::kBool: {
        // A boolean is its id plus a word holding 0 or 1, written as a single 8-byte block.
        unsigned char bytes[8];
        StoreWord(bytes, kBool);
        StoreWord(bytes + 4, classified.boolean->BoolValue() ? 1 : 0);
        WriteBytes(bytes, sizeof bytes);
        return;
    }
    case Classified::kDate:
        WriteWord(kDate);
        // Dates are written as signed milliseconds reinterpreted as 64 bits.
        WriteLong(static_cast<uint64_t>(classified.date->GetMillis()));
        return;
    case Classified::kList:
        // Only containers raise the depth.
        WriteList(classified.list, depth + 1);
        return;
    case Classified::kMap:
        WriteMap(classified.map, depth + 1);
        return;
    case Classified::kNull:
        WriteWord(kNull);
        return;
    case Classified::kUnknown:
        break;
    }
    // Unknown kinds end here. With a buffered output, Serialize() then tries to take back what was
    // written for this value.
    base::KQIllegalArgument::Throw(kUnknownKind, value);
}

void Serializer::WriteString(data::IKQString* string)
{
    // The common classes are read without virtual calls. A string keeps
    // 16-bit `units` or 8-bit `narrow` ones (or neither, when not contiguous).
    const std::type_info* type = &typeid(*string);
    int32_t length;
    const unsigned short* units = nullptr;
    const unsigned char* narrow = nullptr;
    bool isKnownNarrowAscii = false;
    if (type == &typeid(data::Latin1String)) {
        auto* plain = static_cast<data::Latin1String*>(string);
        length = plain->Length();
        narrow = plain->Bytes();
        isKnownNarrowAscii = plain->IsAscii();
    } else if (type == &typeid(data::UTF16String)) {
        auto* plain = static_cast<data::UTF16String*>(string);
        length = plain->Length();
        units = plain->CharactersPtrNoCopy();
    } else if (type == &typeid(impl::KQLiteral)) {
        auto* known = static_cast<impl::KQLiteral*>(string);
        length = known->Length();
        narrow = known->Characters8();
        isKnownNarrowAscii = known->IsAsciiText();
    } else {
        length = string->Length();
        units = string->CharactersPtrNoCopy();
        if (!units)
            narrow = string->Characters8();
    }
    auto count = static_cast<std::size_t>(length);
    char stack[kStackBytes];
    std::unique_ptr<char[]> heap;
    const char* bytes = stack;
    std::size_t size = 0;

    // Plain ASCII, the common case, is its own UTF-8 form: it goes straight
    // into the output buffer when there is room. Longer units are narrowed
    // and checked there in one pass; when they turn out not to be ASCII, the
    // room is given back (none of it has left the buffer) and they take the
    // encoder's path below.
    bool isKnownNotAscii = false;
    // The fast path needs units, a buffered writer, at least one block, a length within the limit,
    // and an ASCII first block. ASCII units take exactly one byte each, so the room is 8 header
    // bytes plus the padded count.
    if (units && m_bufferedOut && count >= kBlock && count <= kMaxStringBytes && IsAscii(units, kBlock)) {
        BufferedWriter::Mark mark = m_bufferedOut->CurrentMark();
        if (unsigned char* room = Claim(8 + Padded(count))) {
            StoreWord(room, kString);
            StoreWord(room + 4, static_cast<uint32_t>(count));
            if (Padded(count) != count)
                StoreWord(room + 8 + Padded(count) - 4, 0);
            unsigned bits = 0;
            for (std::size_t index = 0; index + kBlock <= count; index += kBlock)
                bits |= data::ascii::ConvertCheckedBlock(units + index, room + 8 + index);
            // A final overlapping block covers the tail. For a count of kBlock + 3, the loop
            // converts units 0 to kBlock - 1 and this call converts units 3 to kBlock + 2.
            bits |= data::ascii::ConvertCheckedBlock(units + count - kBlock, room + 8 + count - kBlock);
            // The combined bits stay below 0x80 only if every converted unit was ASCII.
            if (bits < 0x80)
                return;
            // None of these bytes has left the buffer yet, so going back to the mark removes the
            // header and the text.
            m_bufferedOut->RollBack(mark);
            isKnownNotAscii = true;
        }
    }
    bool isNarrowAscii = isKnownNarrowAscii || (narrow && IsAscii(narrow, count));
    // The units are not scanned again when the fast path has already found non-ASCII among them.
    bool isUnitsAscii = !isNarrowAscii && units && !isKnownNotAscii && IsAscii(units, count);
    // For ASCII text, the character count equals the UTF-8 byte count, so the limit can be checked
    // before any room is claimed.
    if ((isNarrowAscii || isUnitsAscii) && count > kMaxStringBytes)
        KQLimitExceeded::Throw(kStringTooLong, static_cast<unsigned>(count), kMaxStringBytes);
    if (isNarrowAscii || isUnitsAscii) {
        // Claim() gives null when the output is not buffered. The bytes are then built locally
        // below.
        if (unsigned char* room = Claim(8 + Padded(count))) {
            StoreWord(room, kString);
            StoreWord(room + 4, static_cast<uint32_t>(count));
            // Zero the last word first; the text then overwrites all but its padding.
            if (Padded(count) != count)
                StoreWord(room + 8 + Padded(count) - 4, 0);
            if (isNarrowAscii)
                std::memcpy(room + 8, narrow, count);
            else
                data::ascii::Convert(units, count, room + 8);
            return;
        }
    }

    if (isNarrowAscii) {
        bytes = reinterpret_cast<const char*>(narrow);
        size = count;
    } else if (isUnitsAscii) {
        size = count;
        char* target = stack;
        // Text longer than the stack buffer is converted into a heap copy of its padded size.
        if (size > sizeof stack) {
            heap.reset(new char[Padded(size)]);
            target = heap.get();
        }
        data::ascii::Convert(units, size, target);
        bytes = target;
    } else {
        // Converts into `out`; false when it did not all fit. A null `out` measures.
        auto convert = [&](char* out, std::size_t room, std::size_t& written) {
            if (units) {
                std::size_t used = m_encoding->Encode(units, count, '?', reinterpret_cast<unsigned char*>(out), room, written);
                return used == count;
            }
            return string->GetBytes(util::KQRange(0, length), m_encoding.Get(), '?', out, room, written) == length;
        };
        // First try the stack. If the text does not fit, measure it, then convert into an exactly
        // sized heap buffer. For example, 600 bytes of UTF-8 fail the 512-byte stack, measure 600,
        // and fill a 600-byte heap block. Text over the limit is not converted a second time.
        if (!convert(stack, sizeof stack, size)) {
            convert(nullptr, 0, size);
            if (size <= kMaxStringBytes) {
                heap.reset(new char[Padded(size)]);
                convert(heap.get(), size, size);
                bytes = heap.get();
            }
        }
    }
    if (size > kMaxStringBytes)
        KQLimitExceeded::Throw(kStringTooLong, static_cast<unsigned>(std::min<std::size_t>(size, UINT32_MAX)), kMaxStringBytes);
    unsigned char header[8];
    StoreWord(header, kString);
    StoreWord(header + 4, static_cast<uint32_t>(size));
    // Header, payload and padding are written in order through the generic path.
    WriteBytes(header, sizeof header);
    WriteBytes(bytes, size);
    WritePadding(size);
}

void Serializer::WriteData(data::IKQData* data)
{
    auto size = static_cast<uint32_t>(data->Length());
    // The limit is checked before any header is written.
    if (size > kMaxDataBytes)
        KQLimitExceeded::Throw(kDataTooLong, size, kMaxDataBytes);
    unsigned char header[8];
    StoreWord(header, kData);
    StoreWord(header + 4, size);
    WriteBytes(header, sizeof header);
    WriteBytes(data->BytePtr(), size);
    WritePadding(size);
}

void Serializer::WriteNumber(data::IKQNumber* number)
{
    if (number->IsFloat()) {
        double value = number->DoubleValue();
        // Every zero is 8 zero bytes; everything else keeps its exact binary64
        // pattern (subnormals, infinities and NaN included).
        WriteWord(kDouble);
        // Because -0.0 == 0.0, negative zero is also written as 8 zero bytes and reads back as
        // IKQNumber::Zero().
        WriteLong(value == 0.0 ? 0 : std::bit_cast<uint64_t>(value));
    } else if (number->Is64Bit()) {
        WriteWord(kInt64);
        WriteLong(static_cast<uint64_t>(number->LongValue()));
    } else {
        unsigned char bytes[8];
        StoreWord(bytes, kInt32);
        // An int32 is stored as its two's-complement bits in one word.
        StoreWord(bytes + 4, static_cast<uint32_t>(number->IntValue()));
        WriteBytes(bytes, sizeof bytes);
    }
}

void Serializer::WriteList(data::IKQList* list, int depth)
{
    CheckDepth(depth);
    int32_t count = list->Count();
    // Both limits are checked before the header, so a container that fails them leaves nothing in
    // the output.
    CheckCount(static_cast<uint64_t>(count));
    WriteWord(kList);
    WriteWord(static_cast<uint32_t>(count));
    for (int32_t index = 0; index < count; ++index)
        WriteValue(list->Get(index), depth);
}

void Serializer::WriteMap(data::IKQMap* map, int depth)
{
    CheckDepth(depth);
    int32_t count = map->Count();
    CheckCount(static_cast<uint64_t>(count));
    WriteWord(kMap);
    WriteWord(static_cast<uint32_t>(count));
    auto writeEntry = [&](const impl::HashMap::Entry& entry) {
        WriteValue(entry.key, depth);
        WriteValue(entry.value, depth);
    };
    // Our own tables are walked in place, other maps through their iterator;
    // the order is the same.
    const std::type_info* type = &typeid(*map);
    // Only these exact classes have their tables walked in place. Subclasses use the iterator.
    if (type == &typeid(data::MutableMap)) {
        static_cast<data::MutableMap*>(map)->Table().ForEach(writeEntry);
    } else if (type == &typeid(data::Map)) {
        static_cast<data::Map*>(map)->Table().ForEach(writeEntry);
    } else {
        data::IKQMap::Iterator* entries = map->EntryIterator();
        while (entries->HasNext()) {
            data::IKQMap::Pair pair = entries->Next();
            WriteValue(pair.key, depth);
            WriteValue(pair.value, depth);
        }
    }
}

// --- Reading ---

IKQType* Serializer::Deserialize()
{
    // Each Read* function hands back a reference for the caller to adopt, as ReadList and ReadMap
    // do. Here that reference goes to the autorelease pool.
    return AdoptRef(ReadValue(0)).AutoRelease();
}

void Serializer::ReadBytes(void* bytes, std::size_t size)
{
    // When TakeBuffered() does not supply the bytes, ReadFully() reads them through the channel
    // and throws KQEndOfFile if the input ends first.
    if (m_bufferedIn && m_bufferedIn->TakeBuffered(bytes, size))
        return;
    m_in->ReadFully(bytes, static_cast<long>(size));
}

// Defined before its uses so that they take the buffered case inline.
inline uint32_t Serializer::ReadWord()
{
    if (m_bufferedIn) {
        // A non-null result points at 4 buffered bytes that have already been consumed.
        if (const unsigned char* buffered = m_bufferedIn->ConsumeBuffered(4))
            return LoadWord(buffered);
    }
    return ReadWordUnbuffered();
}

uint32_t Serializer::ReadWordUnbuffered()
{
    unsigned char bytes[4];
    ReadBytes(bytes, sizeof bytes);
    return LoadWord(bytes);
}

uint64_t Serializer::ReadLong()
{
    unsigned char bytes[8];
    ReadBytes(bytes, sizeof bytes);
    // The high word comes first, mirroring WriteLong().
    return (uint64_t { LoadWord(bytes) } << 32) | LoadWord(bytes + 4);
}

IKQType* Serializer::ReadValue(int depth)
{
    return ReadValue(ReadWord(), depth);
}

IKQType* Serializer::ReadValue(uint32_t id, int depth)
{
    switch (id) {
    case kNull:
        return data::IKQNull::Null();
    case kInt32:
        return data::IKQNumber::CreateInt(static_cast<int32_t>(ReadWord()));
    case kBool:
        return data::IKQBool::Bool(ReadWord() != 0);
    case kDouble: {
        uint64_t bits = ReadLong();
        // An all-zero pattern yields the shared zero, matching how the writer stores both zeros.
        if (bits == 0)
            return data::IKQNumber::Zero();
        return data::IKQNumber::CreateDouble(std::bit_cast<double>(bits));
    }
    case kString:
        return ReadString();
    case kData:
        return ReadData();
    case kList:
        return ReadList(depth + 1);
    case kMap:
        return ReadMap(depth + 1);
    case kInt64:
        return data::IKQNumber::CreateLong(static_cast<int64_t>(ReadLong()));
    case kDate:
        // The milliseconds are converted to seconds. For example, 1500 becomes 1.5.
        return util::IKQDate::Create(static_cast<double>(static_cast<int64_t>(ReadLong())) / 1000.0);
    default:
        // An unknown id throws, and the message includes the id.
        base::IKQException::Throw(kUnknownTypeId, kReaderSignature, static_cast<int>(id));
    }
}

IKQType* Serializer::ReadString()
{
    return FinishString(ReadWord(), nullptr);
}

IKQType* Serializer::FinishString(uint32_t size, const unsigned char* consumed)
{
    // A non-null `consumed` comes only from ReadKey(), which already took these bytes from the
    // buffer and checked their size.
    if (consumed)
        return DecodeText(consumed, size, m_encoding.Get());
    // The length from the stream is checked against the limit before any memory is used.
    if (size > kMaxStringBytes)
        KQLimitExceeded::Throw(kStringTooLong, size, kMaxStringBytes);
    std::size_t padded = Padded(size);
    if (m_bufferedIn) {
        // When the whole padded payload is buffered, it is decoded in place without a copy.
        if (const unsigned char* bytes = m_bufferedIn->ConsumeBuffered(padded))
            return DecodeText(bytes, size, m_encoding.Get());
    }
    if (padded <= kStackBytes) {
        char stack[kStackBytes];
        ReadBytes(stack, padded);
        return DecodeText(reinterpret_cast<unsigned char*>(stack), size, m_encoding.Get());
    }
    // The builder grows one piece at a time. For example, a string announced at 10 MB in a stream
    // that ends after 100 KB makes the second piece's ReadFully() throw, with only about 128 KB
    // reserved.
    impl::KQDataBuilder builder(static_cast<int32_t>(std::min(padded, kReadPiece)));
    for (std::size_t remaining = padded; remaining > 0;) {
        std::size_t piece = std::min(remaining, kReadPiece);
        ReadBytes(builder.Prepare(piece), piece);
        builder.Commit(piece);
        remaining -= piece;
    }
    return DecodeText(builder.Bytes(), size, m_encoding.Get());
}

IKQType* Serializer::ReadKey(int depth, uint32_t position)
{
    // The cache size must be a power of two so hash bits can pick a set, and at most 256 so that
    // slot indices fit in the uint8_t entries of m_keyAt.
    static_assert(kKeyCacheSize >= 4 && (kKeyCacheSize & (kKeyCacheSize - 1)) == 0 && kKeyCacheSize <= 256);
    static_assert(SharedKeys::kMaxKeyBytes == kMaxCachedKey);
    uint32_t id = ReadWord();
    // Non-string keys, or any key on an unbuffered input, take the general path.
    if (id != kString || !m_bufferedIn)
        return ReadValue(id, depth);
    unsigned char header[4];
    // The next word is the key's length, read from the buffer or else through the channel.
    if (!m_bufferedIn->TakeBuffered(header, sizeof header)) {
        m_bufferedIn->ReadFully(header, sizeof header);
    }
    uint32_t size = LoadWord(header);
    const unsigned char* bytes = nullptr;
    // Only keys of 1 to kMaxCachedKey bytes that are wholly buffered are cached. Every other key
    // goes to FinishString() with a null pointer, which applies the size limit.
    if (size > 0 && size <= kMaxCachedKey)
        bytes = m_bufferedIn->ConsumeBuffered(Padded(size));
    if (!bytes)
        return FinishString(size, bytes);
    // Equal bytes are ASCII like the stored ones, so a hit needs no other
    // check. First the entry that held this position's key last time.
    auto hit = [](CachedKey& cached) -> IKQType* {
        // Shared keys are immortal, so they are returned without a retain. The serializer's own
        // strings are retained for the caller.
        return cached.isShared ? cached.string.Get() : KQRetain(cached.string.Get());
    };
    // m_keyAt maps a key's position in its map to the slot that matched there last time. Positions
    // at or beyond kRememberedPositions are not remembered.
    uint8_t* remembered = position < kRememberedPositions ? &m_keyAt[position] : nullptr;
    if (remembered) {
        CachedKey& cached = m_keys[*remembered];
        // A null string marks an empty slot.
        if (cached.string && cached.size == size && keys::SameKeyBytes(cached.bytes, bytes, size))
            return hit(cached);
    }
    // Then this serializer's recent keys, two ways per set, the most
    // recently used first.
    uint64_t hash = keys::KeyHash(bytes, size);
    // The top bits of the hash pick one of kKeyCacheSize / 2 sets of two slots. For example, with
    // kKeyCacheSize 64 there are 32 sets, so the top 5 bits choose the set.
    constexpr int kSetBits = std::countr_zero(kKeyCacheSize / 2);
    CachedKey* set = &m_keys[2 * static_cast<std::size_t>(hash >> (64 - kSetBits))];
    for (int way = 0; way < 2; ++way) {
        CachedKey& cached = set[way];
        if (cached.string && cached.size == size && keys::SameKeyBytes(cached.bytes, bytes, size)) {
            // The matching slot is recorded for this position.
            if (remembered)
                *remembered = static_cast<uint8_t>(&cached - m_keys);
            return hit(cached);
        }
    }
    // Non-ASCII keys are decoded but never cached.
    if (!IsAscii(bytes, size))
        return FinishString(size, bytes);
    // Then the process-wide table, whose keys are immortal and so shared
    // without counting; when it is full, a string of our own.
    data::IKQString* key = SharedKeys::Intern(bytes, size, hash);
    // The older slot is replaced: way 0 moves to way 1, and the new key takes way 0.
    set[1] = std::move(set[0]);
    set[0].string = key ? Ref<data::IKQString>(key)
                        : AdoptRef<data::IKQString>(data::Latin1String::NewAscii(bytes, static_cast<int32_t>(size)));
    set[0].size = size;
    set[0].isShared = key != nullptr;
    // The bytes are kept for later comparisons. Their size is at most kMaxCachedKey, which the
    // static_assert ties to SharedKeys::kMaxKeyBytes.
    std::memcpy(set[0].bytes, bytes, size);
    if (remembered)
        *remembered = static_cast<uint8_t>(set - m_keys);
    return KQRetain(set[0].string.Get());
}

IKQType* Serializer::ReadData()
{
    uint32_t size = ReadWord();
    // The limit is checked before anything is allocated. Reading in pieces then bounds memory by
    // what was actually sent.
    if (size > kMaxDataBytes)
        KQLimitExceeded::Throw(kDataTooLong, size, kMaxDataBytes);
    std::size_t padded = Padded(size);
    impl::KQDataBuilder builder(static_cast<int32_t>(std::min(padded, kReadPiece)));
    for (std::size_t remaining = padded; remaining > 0;) {
        std::size_t piece = std::min(remaining, kReadPiece);
        ReadBytes(builder.Prepare(piece), piece);
        builder.Commit(piece);
        remaining -= piece;
    }
    // Only `size` bytes become the data, so the padding is dropped.
    return builder.CreateData(static_cast<int32_t>(size));
}

IKQType* Serializer::ReadList(int depth)
{
    CheckDepth(depth);
    uint32_t count = ReadWord();
    CheckCount(count);
    auto list = AdoptRef(new data::MutableList());
    // A count that lies reserves no more than a map would.
    list->Reserve(static_cast<int32_t>(std::min(count, kMaxPresize)));
    for (uint32_t index = 0; index < count; ++index)
        list->AddTaking(AdoptRef(ReadValue(depth)));
    return list.Leak();
}

IKQType* Serializer::ReadMap(int depth)
{
    CheckDepth(depth);
    uint32_t count = ReadWord();
    CheckCount(count);
    auto map = AdoptRef(data::MutableMap::New(static_cast<int32_t>(std::min(count, kMaxPresize))));
    for (uint32_t index = 0; index < count; ++index) {
        // The key is read in its own statement because function arguments are evaluated in an
        // unspecified order. Inside the AddTaking call, the value could otherwise be read first.
        // `index` is passed so the key cache can remember the slot for this position.
        auto key = AdoptRef(ReadKey(depth, index));
        map->AddTaking(std::move(key), AdoptRef(ReadValue(depth)));
    }
    return map.Leak();
}

}

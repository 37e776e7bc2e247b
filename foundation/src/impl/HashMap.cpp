/*
 * Implements a chained hash map of reference-counted keys and values whose entries come from
 * pooled blocks rather than one allocation each. While m_buckets is null the map is flat: up to
 * kFlatEntries entries sit in one array kept sorted by bucket, with each entry's bucket number in
 * m_flatBuckets and the newest entry of a bucket first, which is the order a chain walk would
 * give. Once the count reaches the threshold, CreateEntry calls Rehash, which on a flat map calls
 * Unflatten to thread those same entries into chains. Removed entries go onto the m_free list that
 * NewEntry draws from, and blocks are freed only by the destructor.
 */
#include <kqfoundation/impl/HashMap.h>

#include <algorithm>
#include <new>
#include <utility>
#include <typeinfo>

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/KQLiteral.h>
#include <kqfoundation/util/IKQCloning.h>

namespace kqfoundation::impl {

namespace {

// Smallest bucket count BucketsFor returns, even for capacity 0.
constexpr std::size_t kMinBuckets = 8;
// Entries per block: the first block fits the requested capacity within
// these bounds, each later one doubles up to the largest. The smallest holds
// every entry a flat table can have.
constexpr int32_t kFirstBlockEntries = 6;
constexpr int32_t kLargestBlockEntries = 1024;
// 2^30 buckets already need 8 GiB; beyond that nothing can be had anyway.
constexpr std::size_t kMaxBuckets = std::size_t { 1 } << 30;

std::size_t BucketsFor(int32_t capacity)
{
    auto wanted = static_cast<int64_t>(static_cast<double>(capacity) / 0.75);
    std::size_t buckets = kMinBuckets;
    while (static_cast<int64_t>(buckets) < wanted && buckets < kMaxBuckets)
        buckets <<= 1;
    return buckets;
}

// Count at which CreateEntry grows the table: three quarters of the buckets, truncated, so 8
// buckets give 6 and 16 give 12.
int32_t ThresholdFor(std::size_t buckets)
{
    return static_cast<int32_t>(static_cast<double>(buckets) * 0.75);
}

// The bucket array is released with KQMalloc::Free in Rehash and in the destructor.
HashMap::Entry** NewBuckets(std::size_t count)
{
    return static_cast<HashMap::Entry**>(base::IKQAllocator::Malloc()->Allocate(count * sizeof(HashMap::Entry*)));
}

// Compares the dynamic type exactly, so a subclass of these string types does not match and takes
// the dynamic_cast route in StoredKey.
bool IsImmutableString(IKQType* key)
{
    const std::type_info* type = &typeid(*key);
    return type == &typeid(data::Latin1String) || type == &typeid(data::UTF16String) || type == &typeid(impl::KQLiteral);
}

// What an entry keeps of a key: an immutable copy of a cloning key, else the
// key itself. Returns a +1 reference.
IKQType* StoredKey(IKQType* key)
{
    // The usual keys are immutable strings and literals, whose copy is
    // themselves: skip the walk of the class tree for them.
    if (IsImmutableString(key))
        return KQRetain(key);
    // A cloning key is copied so the stored key does not share the caller's object.
    if (auto* cloning = dynamic_cast<util::IKQCloning*>(key))
        return cloning->Copy();
    return KQRetain(key);
}

}

HashMap::HashMap(int32_t capacity)
{
    // These asserts keep the flat array from overflowing: the flat table's threshold equals
    // kFlatEntries, so CreateEntry leaves flat mode before a further insert, and a first block
    // sized by FirstBlockEntries has room for the whole flat array.
    static_assert(kFlatEntries == static_cast<int32_t>(kFlatBuckets * 0.75));
    static_assert(kFirstBlockEntries >= kFlatEntries);
    base::KQAssert::CheckSize(capacity);
    std::size_t buckets = BucketsFor(capacity);
    // A table that needs exactly kFlatBuckets starts flat with no bucket array; the flat entry
    // array itself is allocated on the first insert.
    if (buckets != kFlatBuckets)
        m_buckets = NewBuckets(buckets);
    m_mask = static_cast<uint32_t>(buckets - 1);
    m_threshold = ThresholdFor(buckets);
    m_nextBlockEntries = FirstBlockEntries(capacity);
}

// Takes entries from caller storage. In a flat table given at least kFlatEntries of them, the
// first kFlatEntries become the flat array and the rest go onto the free list. They are not linked
// into m_blocks, so the destructor does not free them.
HashMap::HashMap(int32_t capacity, Entry* entries, int32_t entryCount)
    : HashMap(capacity)
{
    // The next block doubles, as after a first block of our own.
    m_nextBlockEntries = std::min(2 * entryCount, kLargestBlockEntries);
    if (IsFlat() && entryCount >= kFlatEntries) {
        m_flat = entries;
        entries += kFlatEntries;
        entryCount -= kFlatEntries;
    }
    AddFree(entries, static_cast<std::size_t>(entryCount));
}

// Capacity 0 gives a first block of 6 entries, 100 gives 100, and 5000 is cut to 1024.
int32_t HashMap::FirstBlockEntries(int32_t capacity)
{
    return std::clamp(capacity, kFirstBlockEntries, kLargestBlockEntries);
}

// Links from the last entry back so that entries[0] ends up at the head and NewEntry hands entries
// out in ascending address order.
void HashMap::AddFree(Entry* entries, std::size_t count)
{
    for (std::size_t index = count; index-- > 0;) {
        entries[index].next = m_free;
        m_free = &entries[index];
    }
}

// Clear runs first so every key and value is released while the entries still exist; then the
// bucket array and each block are freed.
HashMap::~HashMap()
{
    Clear();
    if (m_buckets)
        base::KQMalloc::Free(m_buckets);
    while (m_blocks)
        base::KQMalloc::Free(std::exchange(m_blocks, m_blocks->next));
}

// Each block is a Block header followed directly by count entries; the assert keeps the first
// entry aligned. Every block doubles the size of the next one, up to kLargestBlockEntries.
HashMap::Entry* HashMap::NewBlock(std::size_t count)
{
    static_assert(sizeof(Block) % alignof(Entry) == 0);
    auto* block = static_cast<Block*>(base::KQMalloc::Malloc(sizeof(Block) + count * sizeof(Entry)));
    block->next = m_blocks;
    m_blocks = block;
    m_nextBlockEntries = std::min(2 * m_nextBlockEntries, kLargestBlockEntries);
    return reinterpret_cast<Entry*>(block + 1);
}

// Pops the free list, refilling it with a whole new block when it is empty; the caller fills in
// the returned entry's fields.
HashMap::Entry* HashMap::NewEntry()
{
    if (!m_free) {
        auto count = static_cast<std::size_t>(m_nextBlockEntries);
        AddFree(NewBlock(count), count);
    }
    Entry* entry = m_free;
    m_free = entry->next;
    return entry;
}

// Searched from the end: entries mostly arrive in iteration order (a decoded
// map), so a new one usually belongs at the end.
inline int32_t HashMap::FlatStart(uint32_t bucket, int32_t* end) const
{
    // Returns the first index of bucket's run in the sorted flat array and sets *end just past it;
    // when the bucket is absent, both mark where it would go. With m_flatBuckets {1, 3, 3, 5} and
    // bucket 3, the first loop stops with end 3 and the second at 1, giving the run [1, 3).
    int32_t index = m_count;
    while (index > 0 && m_flatBuckets[index - 1] > bucket)
        --index;
    *end = index;
    while (index > 0 && m_flatBuckets[index - 1] == bucket)
        --index;
    return index;
}

inline HashMap::Entry* HashMap::FlatFind(IKQType* key, uint32_t bucket) const
{
    // Past the last bucket in use: nothing to compare.
    if (m_count == 0 || m_flatBuckets[m_count - 1] < bucket)
        return nullptr;
    int32_t end;
    for (int32_t index = FlatStart(bucket, &end); index < end; ++index) {
        if (key->Equals(m_flat[index].key))
            return &m_flat[index];
    }
    return nullptr;
}

// Stores key and value without retaining them, because the caller passes ownership. m_count is
// below kFlatEntries here because CreateEntry rehashes at the threshold first, so index m_count is
// a usable slot.
inline void HashMap::FlatInsert(IKQType* key, IKQType* value, uint32_t bucket)
{
    if (!m_flat) [[unlikely]] {
        // The first block holds at least the entries a flat table can have.
        auto count = static_cast<std::size_t>(m_nextBlockEntries);
        m_flat = NewBlock(count);
        AddFree(m_flat + kFlatEntries, count - kFlatEntries);
    }
    int32_t at = m_count;
    // Later entries shift up only when the bucket is not past every used bucket, which opens the
    // slot at the start of the run.
    if (m_count > 0 && m_flatBuckets[m_count - 1] >= bucket) {
        // The newest entry of a bucket comes first in it.
        int32_t end;
        at = FlatStart(bucket, &end);
        for (int32_t index = m_count; index > at; --index) {
            m_flat[index] = m_flat[index - 1];
            m_flatBuckets[index] = m_flatBuckets[index - 1];
        }
    }
    m_flat[at] = Entry { nullptr, key, value };
    m_flatBuckets[at] = static_cast<uint8_t>(bucket);
    ++m_count;
}

// Entries keep their addresses in the flat array and only their next links are set, so pointers to
// them stay valid across the switch to chains.
void HashMap::Unflatten(std::size_t size)
{
    Entry** buckets = NewBuckets(size);
    auto mask = static_cast<uint32_t>(size - 1);
    // As a rehash of chains: in iteration order, each onto the head of its
    // new bucket.
    for (int32_t index = 0; index < m_count; ++index) {
        Entry* entry = &m_flat[index];
        std::size_t target = Spread(entry->key->Hash()) & mask;
        entry->next = buckets[target];
        buckets[target] = entry;
    }
    // Entries of the flat block that were never used (after removals).
    if (m_flat)
        AddFree(m_flat + m_count, static_cast<std::size_t>(kFlatEntries - m_count));
    m_flat = nullptr;
    m_buckets = buckets;
    m_mask = mask;
    m_threshold = ThresholdFor(size);
}

// Returns the entry itself, so Set and Replace can change its value in place. A null key is
// rejected before hashing.
HashMap::Entry* HashMap::Find(IKQType* key) const
{
    base::KQAssert::CheckNotNull(key);
    if (IsFlat())
        return FlatFind(key, static_cast<uint32_t>(BucketOf(key)));
    for (Entry* entry = m_buckets[BucketOf(key)]; entry; entry = entry->next) {
        if (key->Equals(entry->key))
            return entry;
    }
    return nullptr;
}

// The value is returned without retaining it; null means the key is absent.
IKQType* HashMap::Get(IKQType* key) const
{
    Entry* entry = Find(key);
    return entry ? entry->value : nullptr;
}

// Scans every entry with value->Equals; a null value returns false at once.
bool HashMap::ContainsValue(IKQType* value) const
{
    if (!value)
        return false;
    if (IsFlat()) {
        for (int32_t index = 0; index < m_count; ++index) {
            if (value->Equals(m_flat[index].value))
                return true;
        }
        return false;
    }
    for (uint32_t bucket = 0; bucket <= m_mask; ++bucket) {
        for (Entry* entry = m_buckets[bucket]; entry; entry = entry->next) {
            if (value->Equals(entry->value))
                return true;
        }
    }
    return false;
}

// An existing key keeps its current value. Otherwise the map stores StoredKey's copy or +1
// reference of the key and a new reference to the value.
void HashMap::Add(IKQType* key, IKQType* value)
{
    if (Find(key))
        return;
    IKQType* stored = StoredKey(key);
    CreateEntry(stored, KQRetain(value));
}

// Takes ownership of both references. If the key is already present, the Ref destructors release
// both on return. Immutable string keys move in as they are, with the hash already computed. Any
// other key is replaced by StoredKey's result and the original reference is dropped, which costs a
// second hash in CreateEntry.
void HashMap::AddTaking(Ref<IKQType> key, Ref<IKQType> value)
{
    base::KQAssert::CheckNotNull(key.Get());
    // The key is hashed once, for the lookup and for the new entry's bucket.
    uint32_t spread = Spread(key->Hash());
    if (IsFlat()) {
        if (FlatFind(key.Get(), spread & m_mask))
            return;
    } else {
        for (Entry* entry = m_buckets[spread & m_mask]; entry; entry = entry->next) {
            if (key->Equals(entry->key))
                return;
        }
    }
    if (IsImmutableString(key.Get())) {
        CreateEntry(key.Leak(), value.Leak(), spread);
        return;
    }
    IKQType* stored = StoredKey(key.Get());
    key.Reset();
    CreateEntry(stored, value.Leak());
}

// On a hit only the value changes; the stored key from the first insert stays.
void HashMap::Set(IKQType* key, IKQType* value)
{
    if (Entry* entry = Find(key)) {
        ReplaceValue(entry, value);
        return;
    }
    IKQType* stored = StoredKey(key);
    CreateEntry(stored, KQRetain(value));
}

void HashMap::Replace(IKQType* key, IKQType* value)
{
    if (Entry* entry = Find(key))
        ReplaceValue(entry, value);
}

void HashMap::Remove(IKQType* key)
{
    base::KQAssert::CheckNotNull(key);
    if (IsFlat()) {
        Entry* entry = FlatFind(key, static_cast<uint32_t>(BucketOf(key)));
        if (!entry)
            return;
        // The entry is copied before the shift overwrites its slot. Its references are released
        // only after m_count and the array are consistent again.
        Entry removed = *entry;
        --m_count;
        for (auto index = static_cast<int32_t>(entry - m_flat); index < m_count; ++index) {
            m_flat[index] = m_flat[index + 1];
            m_flatBuckets[index] = m_flatBuckets[index + 1];
        }
        KQRelease(removed.key);
        KQRelease(removed.value);
        return;
    }
    // link always points at the pointer that leads to entry, so unlinking the head and unlinking a
    // later entry are the same assignment.
    Entry** link = &m_buckets[BucketOf(key)];
    for (Entry* entry = *link; entry; link = &entry->next, entry = entry->next) {
        if (key->Equals(entry->key)) {
            *link = entry->next;
            --m_count;
            Destroy(entry);
            return;
        }
    }
}

void HashMap::Clear()
{
    if (IsFlat()) {
        // Emptied before anything is released, so that a destructor that
        // comes back to this table finds it consistent.
        Entry entries[kFlatEntries];
        int32_t count = std::exchange(m_count, 0);
        std::copy_n(m_flat, count, entries);
        for (int32_t index = 0; index < count; ++index) {
            KQRelease(entries[index].key);
            KQRelease(entries[index].value);
        }
        return;
    }
    // Each bucket is emptied before its chain is destroyed, so a release that reaches back into
    // this table never walks entries that are already on the free list.
    for (std::size_t bucket = 0; bucket <= m_mask; ++bucket) {
        Entry* entry = m_buckets[bucket];
        m_buckets[bucket] = nullptr;
        while (entry) {
            Entry* next = entry->next;
            --m_count;
            Destroy(entry);
            entry = next;
        }
    }
}

// Goes through Add, so keys already here keep their values and each key from other passes through
// StoredKey.
void HashMap::AddAll(const HashMap& other)
{
    other.ForEach([this](const Entry& entry) { Add(entry.key, entry.value); });
}

// Hashes the stored key, so the bucket follows the object the entry will actually hold.
void HashMap::CreateEntry(IKQType* storedKey, IKQType* value)
{
    auto key = AdoptRef(storedKey);
    uint32_t spread = Spread(key->Hash());
    CreateEntry(key.Leak(), value, spread);
}

void HashMap::CreateEntry(IKQType* storedKey, IKQType* value, uint32_t spread)
{
    // Owned until the entry holds them.
    auto key = AdoptRef(storedKey);
    auto ownedValue = AdoptRef(value);
    // Growth is checked before inserting. With 8 buckets the threshold is 6, so the seventh entry
    // doubles the table to 16 first. At kMaxBuckets the table stops growing and chains lengthen
    // instead.
    if (m_count >= m_threshold && m_mask + 1 < kMaxBuckets)
        Rehash(2 * (static_cast<std::size_t>(m_mask) + 1));
    if (IsFlat()) {
        FlatInsert(key.Leak(), ownedValue.Leak(), spread & m_mask);
        return;
    }
    // In chain mode the new entry goes to the head of its bucket.
    Entry* entry = NewEntry();
    std::size_t bucket = spread & m_mask;
    entry->next = m_buckets[bucket];
    entry->key = key.Leak();
    entry->value = ownedValue.Leak();
    m_buckets[bucket] = entry;
    ++m_count;
}

void HashMap::ReplaceValue(Entry* entry, IKQType* value)
{
    // The new value is retained before the old one goes, so storing the value
    // that is already there cannot destroy it.
    IKQType* old = entry->value;
    entry->value = KQRetain(value);
    KQRelease(old);
}

// Relinks each entry into the new array by rehashing its key, without copying entries, then frees
// the old bucket array.
void HashMap::Rehash(std::size_t size)
{
    if (IsFlat()) {
        Unflatten(size);
        return;
    }
    Entry** buckets = NewBuckets(size);
    auto mask = static_cast<uint32_t>(size - 1);
    for (std::size_t bucket = 0; bucket <= m_mask; ++bucket) {
        Entry* entry = m_buckets[bucket];
        while (entry) {
            Entry* next = entry->next;
            std::size_t target = Spread(entry->key->Hash()) & mask;
            entry->next = buckets[target];
            buckets[target] = entry;
            entry = next;
        }
    }
    base::KQMalloc::Free(m_buckets);
    m_buckets = buckets;
    m_mask = mask;
    m_threshold = ThresholdFor(size);
}

// The entry returns to the free list before its key and value are released, so a destructor run by
// a release sees a table that no longer holds it.
void HashMap::Destroy(Entry* entry)
{
    IKQType* key = entry->key;
    IKQType* value = entry->value;
    entry->next = m_free;
    m_free = entry;
    KQRelease(key);
    KQRelease(value);
}

// The iterator keeps a reference to this table and is returned autoreleased.
data::IKQMap::Iterator* HashMap::Iterator() const
{
    return KQAutoRelease(new EntryIter(*this));
}

HashMap::EntryIter::EntryIter(const HashMap& table)
    : m_table(table)
    , m_bucket(0)
    , m_entry(nullptr)
{
    SeekFrom(0);
}

// In flat mode m_bucket is an index into the flat array, not a bucket. In chain mode it becomes
// the first non-empty bucket at or after bucket, and a null m_entry marks the end.
void HashMap::EntryIter::SeekFrom(uint32_t bucket)
{
    if (m_table.IsFlat()) {
        m_bucket = bucket;
        m_entry = static_cast<int32_t>(bucket) < m_table.m_count ? &m_table.m_flat[bucket] : nullptr;
        return;
    }
    for (m_bucket = bucket; m_bucket <= m_table.m_mask; ++m_bucket) {
        if ((m_entry = m_table.m_buckets[m_bucket]))
            return;
    }
    m_entry = nullptr;
}

// Reads the pair first, then advances along the chain, or to the next flat slot or non-empty
// bucket. Calling it past the end throws KQIllegalState.
data::IKQMap::Pair HashMap::EntryIter::Next()
{
    if (!m_entry)
        base::KQIllegalState::Throw("Iterator at end");
    data::IKQMap::Pair pair { m_entry->key, m_entry->value };
    if (m_table.IsFlat())
        SeekFrom(m_bucket + 1);
    else if (m_entry->next)
        m_entry = m_entry->next;
    else
        SeekFrom(m_bucket + 1);
    return pair;
}

}

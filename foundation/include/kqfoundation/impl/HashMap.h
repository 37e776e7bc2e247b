#pragma once
// The chained hash table inside Map and MutableMap.
//
// Layout and order are part of the wire format (maps are serialized in
// iteration order), so the rules are fixed:
// - A table asked for capacity c has max(8, next power of two of (int)(c / 0.75))
//   buckets and grows when an entry is created while count >= threshold,
//   threshold being (int)(buckets * 0.75); it then doubles.
// - A key's bucket is Spread(key->Hash()) & (buckets - 1).
// - New entries go to the head of their bucket; a rehash walks the old
//   buckets in ascending order, each chain head to tail, pushing each entry
//   onto the head of its new bucket.
// - Iteration: buckets ascending, chains head to tail.
// Entries own a reference to their key (a Copy() when the key is cloning) and
// to their value (which may be null).
//
// A table of 8 buckets (at most 6 entries, one asked for capacity 6 or less)
// keeps no bucket array: its entries lie side by side in iteration order,
// each with its bucket number, which is the order the rules above give. It
// is searched by bucket number then Equals, exactly as a chain would be; the
// rehash at its 7th entry links the same entries, in place, into chains.

#include <cstddef>
#include <cstdint>

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMap.h>

namespace kqfoundation::impl {

class HashMap {
public:
    struct Entry {
        Entry* next;
        IKQType* key;
        IKQType* value;
    };

    // KQIllegalArgument "size < 0" for a negative capacity; KQOutOfMemory when
    // the bucket array cannot be had.
    explicit HashMap(int32_t capacity);
    // The same with its first block of `entryCount` entries at `entries`,
    // storage that the owner provides and keeps for the table's lifetime
    // (see FirstBlockEntries).
    HashMap(int32_t capacity, Entry* entries, int32_t entryCount);
    ~HashMap();
    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    static uint32_t Spread(uint32_t hash)
    {
        uint32_t h = hash + ~(hash << 9);
        h ^= h >> 14;
        h += h << 4;
        h ^= h >> 10;
        return h;
    }
    // The number of entries of the first block of a table asked for `capacity`.
    static int32_t FirstBlockEntries(int32_t capacity);

    int32_t Count() const { return m_count; }
    int32_t BucketCount() const { return static_cast<int32_t>(m_mask + 1); }
    int32_t Threshold() const { return m_threshold; }

    Entry* Find(IKQType* key) const;
    IKQType* Get(IKQType* key) const;
    bool ContainsValue(IKQType* value) const;

    // The key must not be null; the value may be.
    void Add(IKQType* key, IKQType* value);
    void Set(IKQType* key, IKQType* value);
    void Replace(IKQType* key, IKQType* value);
    void Remove(IKQType* key);
    void Clear();
    // As Add, taking over the references of the key and the value.
    void AddTaking(Ref<IKQType> key, Ref<IKQType> value);
    // Adds every entry of `other` in its iteration order.
    void AddAll(const HashMap& other);

    // Calls visit(entry) in iteration order, without an iterator object.
    template<class Visit> void ForEach(Visit visit) const
    {
        if (IsFlat()) {
            for (int32_t index = 0; index < m_count; ++index)
                visit(m_flat[index]);
            return;
        }
        for (uint32_t bucket = 0; bucket <= m_mask; ++bucket) {
            for (Entry* entry = m_buckets[bucket]; entry; entry = entry->next)
                visit(*entry);
        }
    }

    // An autoreleased iterator over this table.
    data::IKQMap::Iterator* Iterator() const;

    class EntryIter final : public data::IKQMap::Iterator {
    public:
        explicit EntryIter(const HashMap& table);
        bool HasNext() const override { return m_entry != nullptr; }
        data::IKQMap::Pair Next() override;

    private:
        void SeekFrom(uint32_t bucket);

        const HashMap& m_table;
        // The bucket, or in a flat table the entry's index.
        uint32_t m_bucket;
        Entry* m_entry;
    };

private:
    static constexpr std::size_t kFlatBuckets = 8;
    static constexpr int32_t kFlatEntries = 6; // the threshold of kFlatBuckets
    bool IsFlat() const { return m_buckets == nullptr; }
    // The first entry of a flat table in `bucket` (or where the first would
    // go), with `end` set past that bucket's last.
    int32_t FlatStart(uint32_t bucket, int32_t* end) const;
    // The entry of a flat table with a key equal to `key` in `bucket`, or null.
    Entry* FlatFind(IKQType* key, uint32_t bucket) const;
    void FlatInsert(IKQType* key, IKQType* value, uint32_t bucket);
    // Links a flat table's entries into `size` chained buckets.
    void Unflatten(std::size_t size);
    std::size_t BucketOf(IKQType* key) const { return Spread(key->Hash()) & m_mask; }
    // Takes over one reference of each.
    void CreateEntry(IKQType* storedKey, IKQType* value);
    // The same with the key's spread hash already known.
    void CreateEntry(IKQType* storedKey, IKQType* value, uint32_t spread);
    static void ReplaceValue(Entry* entry, IKQType* value);
    void Rehash(std::size_t size);
    // Entries come from blocks of several, kept until the table goes, so that
    // filling a table costs a few allocations rather than one per entry.
    Entry* NewEntry();
    // Puts `count` entries at `entries` on the free list.
    void AddFree(Entry* entries, std::size_t count);
    void Destroy(Entry* entry);

    struct Block {
        Block* next;
    };
    // A new block of `count` entries, kept until the table goes.
    Entry* NewBlock(std::size_t count);

    int32_t m_count = 0;
    // Null while the table is flat.
    Entry** m_buckets = nullptr;
    // A flat table's entries (from its first block, had on its first entry).
    Entry* m_flat = nullptr;
    uint32_t m_mask = 0;
    int32_t m_threshold = 0;
    Block* m_blocks = nullptr;
    Entry* m_free = nullptr;
    int32_t m_nextBlockEntries;
    uint8_t m_flatBuckets[kFlatEntries] = {};
};

}

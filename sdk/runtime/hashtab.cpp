/*
 * Chained hash table mapping opaque key pointers to value pointers, with caller-supplied hash and
 * equality functions that default to pointer identity. Each key's hash is passed through Mix and
 * stored in its Entry, so lookups compare stored hashes before calling equal, and Grow rehashes
 * without calling the hash function again. The bucket count is always a power of two so that Index
 * can mask, and insert doubles it once the count passes three quarters of the buckets. The table
 * frees only its entries and bucket array, never keys or values, and its critical section is taken
 * only through hashtab_lock/hashtab_unlock, not by the operations themselves.
 */
#include "sdk/runtime/hashtab.h"

#include <new>

#include "platform/win32/sync.h"

namespace {

// One chain node; hash is the mixed value, kept so that Grow and Matches need not hash the key
// again.
struct Entry {
  const void* key;
  uint32_t hash;
  void* value;
  Entry* next;
};

// Spreads the caller's hash over the low bits that pick the bucket.
uint32_t Mix(uint32_t h) {
  h += ~(h << 9);
  h ^= h >> 14;
  h += h << 4;
  h ^= h >> 10;
  return h;
}

// Largest bucket count: a power of two that fits in uint32_t, so doubling past it would overflow.
constexpr uint32_t kMaxBuckets = 0x80000000u;

}  // namespace

struct hashtab {
  Entry** buckets = nullptr;
  uint32_t bucket_count = 0;
  hashtab_hash_fn hash = nullptr;
  hashtab_equal_fn equal = nullptr;
  CRITICAL_SECTION lock;
  uint32_t count = 0;

  hashtab() { InitializeCriticalSection(&lock); }
  ~hashtab() {
    for (uint32_t i = 0; i < bucket_count; ++i) {
      for (Entry* e = buckets[i]; e;) {
        Entry* next = e->next;
        delete e;
        e = next;
      }
    }
    delete[] buckets;
    DeleteCriticalSection(&lock);
  }

  uint32_t HashOf(const void* key) const { return Mix(hash(key)); }
  // Masking equals modulo only because bucket_count is a power of two; with a single bucket every
  // hash maps to 0.
  uint32_t Index(uint32_t h) const { return h & (bucket_count - 1); }
  bool Matches(const Entry* e, const void* key, uint32_t h) const {
    // Identical pointers match without calling equal; otherwise equal runs only when the mixed
    // hashes agree.
    return e->key == key || (e->hash == h && equal(e->key, key));
  }
  Entry* Find(const void* key) const {
    uint32_t h = HashOf(key);
    for (Entry* e = buckets[Index(h)]; e; e = e->next) {
      if (Matches(e, key, h)) return e;
    }
    return nullptr;
  }

  // Doubles the buckets; on allocation failure the old ones stay.
  void Grow() {
    if (bucket_count >= kMaxBuckets) return;
    uint32_t new_count = bucket_count * 2;
    Entry** fresh = new (std::nothrow) Entry*[new_count]();
    if (!fresh) return;
    for (uint32_t i = 0; i < bucket_count; ++i) {
      for (Entry* e = buckets[i]; e;) {
        Entry* next = e->next;
        // Uses the stored hash. Each entry is pushed to the front of its new chain, so chain order
        // may reverse.
        uint32_t index = e->hash & (new_count - 1);
        e->next = fresh[index];
        fresh[index] = e;
        e = next;
      }
    }
    delete[] buckets;
    buckets = fresh;
    bucket_count = new_count;
  }
};

hashtab* hashtab_create(uint32_t requested_size, hashtab_hash_fn hash, hashtab_equal_fn equal) {
  // The smallest power of two strictly above 4n/3.
  const uint64_t limit = static_cast<uint64_t>(requested_size) * 4 / 3;
  // Example: requested_size 12 gives limit 16, so the loop stops at 32; 0 gives limit 0 and a
  // single bucket. The 64-bit limit keeps 4n from overflowing.
  uint32_t buckets = 1;
  while (buckets <= limit && buckets < kMaxBuckets) buckets <<= 1;

  auto* table = new (std::nothrow) hashtab;
  if (!table) return nullptr;
  table->buckets = new (std::nothrow) Entry*[buckets]();
  if (!table->buckets) {
    delete table;
    return nullptr;
  }
  table->bucket_count = buckets;
  // A null function falls back to pointer identity for both hashing and equality.
  table->hash = hash ? hash : hashtab_ptr_hash;
  table->equal = equal ? equal : hashtab_ptr_equal;
  return table;
}

void hashtab_destroy(hashtab* table) { delete table; }

void* hashtab_insert(hashtab* table, const void* key, void* value) {
  if (!table) return nullptr;
  const uint32_t h = table->HashOf(key);
  // link walks the chain's next fields, so a new entry is appended at the end without a second
  // pass.
  Entry** link = &table->buckets[table->Index(h)];
  for (; *link; link = &(*link)->next) {
    if (table->Matches(*link, key, h)) {
      void* old = (*link)->value;
      (*link)->value = value;
      return old;
    }
  }
  Entry* e = new (std::nothrow) Entry{key, h, value, nullptr};
  if (!e) return nullptr;
  *link = e;
  ++table->count;
  // Example: with 32 buckets the table grows when the 25th entry arrives (25 > 24); a failed Grow
  // leaves the table usable at a higher load.
  if (table->count > static_cast<uint64_t>(table->bucket_count) * 3 / 4) table->Grow();
  return nullptr;
}

void* hashtab_find(hashtab* table, const void* key) {
  if (!table) return nullptr;
  Entry* e = table->Find(key);
  return e ? e->value : nullptr;
}

int hashtab_contains(hashtab* table, const void* key) {
  return table && table->Find(key) ? 1 : 0;
}

void* hashtab_remove(hashtab* table, const void* key) {
  if (!table) return nullptr;
  const uint32_t h = table->HashOf(key);
  // Holding a pointer to the previous link lets removal unlink a chain head or a middle entry the
  // same way.
  for (Entry** link = &table->buckets[table->Index(h)]; *link; link = &(*link)->next) {
    Entry* e = *link;
    if (table->Matches(e, key, h)) {
      void* value = e->value;
      *link = e->next;
      delete e;
      --table->count;
      return value;
    }
  }
  return nullptr;
}

void hashtab_foreach(hashtab* table, hashtab_visit_fn visit, void* argument) {
  if (!table || !visit) return;
  for (uint32_t i = 0; i < table->bucket_count; ++i) {
    for (Entry* e = table->buckets[i]; e;) {
      Entry* next = e->next;  // the visitor may remove the entry it is given
      // A zero return stops the walk at once; entries are visited in bucket order, not insertion
      // order.
      if (visit(e->key, e->value, argument) == 0) return;
      e = next;
    }
  }
}

uint32_t hashtab_count(const hashtab* table) { return table ? table->count : 0; }

uint32_t hashtab_bucket_count(const hashtab* table) { return table ? table->bucket_count : 0; }

void hashtab_lock(hashtab* table) {
  if (table) EnterCriticalSection(&table->lock);
}

void hashtab_unlock(hashtab* table) {
  if (table) LeaveCriticalSection(&table->lock);
}

int hashtab_ptr_equal(const void* a, const void* b) { return a == b ? 1 : 0; }

uint32_t hashtab_ptr_hash(const void* key) {
  // Pointers wider than 32 bits are truncated; Mix then spreads the value before masking.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

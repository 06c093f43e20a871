#pragma once
// A hash table of {key, hash, value, next} buckets, also the registry of live
// objects. The operations take no lock: users bracket them with
// hashtab_lock/hashtab_unlock.
#include <cstdint>

using hashtab_hash_fn = uint32_t (*)(const void* key);
using hashtab_equal_fn = int (*)(const void* a, const void* b);
// Return 0 to stop the walk.
using hashtab_visit_fn = int (*)(const void* key, void* value, void* argument);

struct hashtab;

hashtab* hashtab_create(uint32_t requested_size, hashtab_hash_fn hash, hashtab_equal_fn equal);
void hashtab_destroy(hashtab* table);
// The previous value when the key was present (replaced), else null.
void* hashtab_insert(hashtab* table, const void* key, void* value);
void* hashtab_find(hashtab* table, const void* key);
int hashtab_contains(hashtab* table, const void* key);
// The removed value, or null.
void* hashtab_remove(hashtab* table, const void* key);
void hashtab_foreach(hashtab* table, hashtab_visit_fn visit, void* argument);
uint32_t hashtab_count(const hashtab* table);
uint32_t hashtab_bucket_count(const hashtab* table);
void hashtab_lock(hashtab* table);
void hashtab_unlock(hashtab* table);
int hashtab_ptr_equal(const void* a, const void* b);
// The identity hash: the pointer's value (its low 32 bits) is its hash.
uint32_t hashtab_ptr_hash(const void* key);

// A scoped hold of a table's lock.
class HashtabLock {
public:
  explicit HashtabLock(hashtab* table) : table_(table) { hashtab_lock(table_); }
  ~HashtabLock() { hashtab_unlock(table_); }
  HashtabLock(const HashtabLock&) = delete;
  HashtabLock& operator=(const HashtabLock&) = delete;

private:
  hashtab* table_;
};

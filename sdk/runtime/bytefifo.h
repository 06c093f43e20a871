#pragma once
// A locked ring of bytes with all-or-nothing reads.
#include <cstdint>

struct bytefifo;

// Size is the requested size rounded up past the next multiple of 4
// (1024 gives 1028); null when memory is short.
bytefifo* bytefifo_create(uint32_t size);
void bytefifo_free(bytefifo* ring);
// Bytes written; -1 when the ring or its buffer is missing, the length is 0 or
// less, or length + bytes in use >= size.
int bytefifo_write(bytefifo* ring, const void* data, int length);
// length when that many bytes were available and copied; 0 when fewer are
// stored (nothing is read); -1 when the out buffer is null.
int bytefifo_read(bytefifo* ring, void* out, int length);
uint32_t bytefifo_size(const bytefifo* ring);
uint32_t bytefifo_used(bytefifo* ring);

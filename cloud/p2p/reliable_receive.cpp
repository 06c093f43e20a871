// Reliable messages, receiving side: chunks are reassembled, the message is
// delivered once complete, and each poll is answered with the bitmap, except
// when the application refused the message, so that the sender polls again.
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/session.h"
#include "cloud/p2p/udp.h"

namespace p2p {

namespace {
// Delivers the held message; false when it was refused. The slot's lock is
// let go during the call; `alive` turns false when the slot closed meanwhile.
bool deliver(Slot& s, std::unique_lock<std::mutex>& lock, bool* alive) {
  ChunkAssembler& a = *s.receive;
  const p2p_session_callbacks& callbacks = nat().callbacks;
  const uint32_t generation = s.generation.load();
  const int number = s.number;
  const int stream = a.stream(), flag = a.flag(), length = static_cast<int>(a.length());
  const uint8_t* data = a.data();
  int answer = 0;
  lock.unlock();
  if (stream == 0) {
    if (callbacks.stream0_data) callbacks.stream0_data(number, data, length);
  } else if (callbacks.message) {
    answer = callbacks.message(number, stream, flag, data, length);
  }
  lock.lock();
  *alive = s.state.load() == SlotState::kActive && s.generation.load() == generation;
  if (!*alive || answer < 0) return false;
  a.set_delivered();
  return true;
}
}  // namespace

bool slot_on_chunk(Slot& s, std::unique_lock<std::mutex>& lock, uint8_t* data, size_t length,
                   const sockaddr_in& from, SOCKET on) {
  if (!s.receive) return true;
  ChunkAssembler& a = *s.receive;
  const ChunkAssembler::Result r = a.on_chunk(data, length);
  bool alive = true;
  if (r == ChunkAssembler::Result::kComplete && !a.delivered()) {
    deliver(s, lock, &alive);
    return alive;
  }
  if (r != ChunkAssembler::Result::kPoll) return true;
  if (a.complete() && !a.delivered() && !deliver(s, lock, &alive)) return alive;
  ChunkBitmap b{};
  b.message = a.message();
  b.count = a.count();
  b.send_count = a.poll_send_count();
  b.bitmap = a.bitmap();
  uint8_t out[kChunkBitmapSize];
  p2p_sendto(on, out, encode_chunk_bitmap(out, b), from);
  return true;
}

}  // namespace p2p

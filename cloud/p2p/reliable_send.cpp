// Reliable messages, sending side: a message of up to 10400 bytes goes as
// numbered chunks of up to 1300 bytes; polls ask the peer for a bitmap of what
// arrived, and missing chunks are sent again until every one is there.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "cloud/p2p/clock.h"
#include "cloud/p2p/nat_client.h"
#include "cloud/p2p/session.h"
#include "cloud/p2p/tea.h"
#include "cloud/p2p/udp.h"
#include "cloud/p2p/wire.h"

namespace p2p {

namespace {
// Sends stop once a chunk's own send-count byte reaches 100.
constexpr int kMaxSendCount = 100;
constexpr int64_t kMinPollMs = 50;
constexpr int64_t kMaxPollMs = 2000;
constexpr int64_t kAckGiveUpMs = 5000;

// Sends a chunk (or the poll) after counting the send; false when it was
// sent too often or could not be sent.
bool send_chunk(Slot& s, uint8_t* chunk, size_t length) {
  // The count lives in the chunk buffer, so resends of the same chunk keep counting;
  // slot_on_bitmap can overwrite the poll's count.
  if (chunk[kChunkSendCountAt] >= kMaxSendCount) return false;
  ++chunk[kChunkSendCountAt];
  return p2p_sendto(slot_send_socket(s), chunk, length, unpack_endpoint(s.peer_endpoint.load())) ==
         static_cast<int>(length);
}

void update_stats(Slot& s) {
  SendBuffer& b = *s.send;
  TransferStats& st = s.stats;
  // Round-trip time runs from the message's first send to the final bitmap; a non-positive value
  // counts as 1 ms.
  int64_t rtt = wall_now_us() - b.send_time_us;
  if (rtt <= 0) rtt = 1000;
  st.total_rtt_us += rtt;
  const uint32_t sent = st.sent ? st.sent : 1;
  st.loss = static_cast<float>(st.resent) / static_cast<float>(sent);
  st.average_us = st.total_rtt_us / sent;
  if (st.average_us <= 0) st.average_us = 1;
  // Example: rtt 40000 us over 4 chunks, average 20000, loss 0.5 gives (10000 + 20000) / 2 * 1.5 =
  // 22500 us.
  st.poll_interval_us = static_cast<int64_t>(((rtt / b.count + st.average_us) / 2) * (st.loss + 1.0f));
  // One 1300-byte chunk per average round trip, in KB/s, reduced by loss. For example, a 10000 us
  // average with no loss gives 126, so the largest message is 5200.
  st.rate = static_cast<int>((1000000.0 / static_cast<double>(st.average_us)) * 1300.0 / 1024.0 *
                             (1.0 - st.loss));
  st.largest_message = st.rate > 1024 ? 7800 : st.rate <= 256 ? 5200 : 6500;
}

// Example: 4 chunks at 22500 us gives 90 ms, which lies inside the 50 ms to 2 s bounds.
int64_t poll_period_ms(const Slot& s) {
  const int64_t m = s.send->count * s.stats.poll_interval_us / 1000;
  return std::clamp(m, kMinPollMs, kMaxPollMs);
}

bool usable(const Slot& s) {
  return nat().run.load() && s.state.load() == SlotState::kActive && s.connected.load();
}
}  // namespace

void slot_on_bitmap(Slot& s, const uint8_t* data, size_t length) {
  ChunkBitmap b{};
  if (!parse_chunk_bitmap(data, length, &b)) return;
  std::lock_guard<std::mutex> guard(s.xfer_lock);
  // Bitmaps for another message number, for a send without an ack, or for one already acked are
  // ignored.
  if (!s.send || !s.send->in_flight || s.send->acked || b.message != s.send->message) return;
  SendBuffer& buf = *s.send;
  bool resent = false;
  // Each chunk whose bit is clear is sent again and counted as sent and resent, whether or not the
  // send went out.
  for (unsigned i = 0; i < buf.count; ++i) {  // our own count, whatever the answer says
    if (b.bitmap & chunk_bit(i)) continue;
    send_chunk(s, buf.chunks[i], buf.chunk_length[i]);
    ++s.stats.sent;
    ++s.stats.resent;
    resent = true;
  }
  if (resent) {
    buf.poll[kChunkSendCountAt] = b.send_count;  // the next poll carries the answer's count + 1
    send_chunk(s, buf.poll, kChunkHeaderSize);
    return;
  }
  // All bits were set, so the message counts as acknowledged and the waiting sender is woken.
  update_stats(s);
  buf.acked = true;
  s.xfer_changed.notify_all();
}

}  // namespace p2p

using namespace p2p;

int p2p_reliable_send(int number, int stream, int flag, const void* data, int length, int ack_wanted,
                      int encrypt) {
  // Results: -2 too long, -1 no such slot, 0 unusable slot or empty data, -3 a chunk or poll could
  // not go out or no ack came within 5 s; otherwise the length.
  if (length > static_cast<int>(kMaxMessage)) return -2;
  Slot* s = slot_at(number);
  if (!s) return -1;
  if (!usable(*s) || !s->send) return 0;
  if (length <= 0 || !data) return 0;
  // xfer_lock is held for the whole send and given up only inside the wait, so slot_on_bitmap can
  // mark the ack meanwhile.
  std::unique_lock<std::mutex> lock(s->xfer_lock);
  if (!s->send) return 0;
  SendBuffer& b = *s->send;
  // A new message number makes bitmaps for earlier messages stop matching.
  ++b.message;
  b.acked = false;
  b.in_flight = ack_wanted != 0;
  b.count = chunk_count_for(static_cast<size_t>(length));
  b.length = static_cast<uint32_t>(length);
  b.send_time_us = wall_now_us();
  ChunkHeader h{};
  h.message = b.message;
  h.count = b.count;
  h.stream = static_cast<uint16_t>(stream);
  h.flag = static_cast<uint16_t>(flag);
  h.ack_wanted = ack_wanted ? 1 : 0;
  h.encrypted = encrypt ? 1 : 0;
  h.length = b.length;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint8_t i = 0; i < b.count; ++i) {
    h.index = i;
    const size_t size = chunk_data_size(b.length, b.count, i);
    encode_chunk_header(b.chunks[i], h);
    std::memcpy(b.chunks[i] + kChunkHeaderSize, bytes + static_cast<size_t>(i) * kChunkData, size);
    // Only the data part is encrypted; the header stays readable.
    if (encrypt) tea_encrypt_whole(b.chunks[i] + kChunkHeaderSize, size, b.chunks[i]);
    b.chunk_length[i] = kChunkHeaderSize + size;
    if (!send_chunk(*s, b.chunks[i], b.chunk_length[i])) return -3;
    ++s->stats.sent;
  }
  // Without an ack the message counts as sent as soon as every chunk went out.
  if (!ack_wanted) return length;
  // The poll is a header with index == count and no data, so it is not marked encrypted.
  h.index = b.count;
  h.encrypted = 0;
  encode_chunk_header(b.poll, h);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(kAckGiveUpMs));
  while (true) {
    if (!send_chunk(*s, b.poll, kChunkHeaderSize)) break;
    const auto next_poll = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(poll_period_ms(*s)));
    const auto until = std::min(next_poll, deadline);
    // Wakes early on the ack, on the slot becoming unusable, or when in_flight is cleared.
    s->xfer_changed.wait_until(lock, until, [&] { return b.acked || !usable(*s) || !b.in_flight; });
    if (b.acked) {
      b.in_flight = false;
      return length;
    }
    if (!usable(*s) || !b.in_flight || std::chrono::steady_clock::now() >= deadline) break;
  }
  b.in_flight = false;
  return -3;
}

// Splits the data into pieces no larger than the slot's current largest_message and sends them in
// order. That limit is read again before each piece, since an ack may change it. send_lock keeps
// pieces from concurrent callers from interleaving.
int p2p_session_send(int number, int stream, int flag, const void* data, int length, int ack_wanted,
                     int encrypt) {
  Slot* s = slot_at(number);
  if (!s) return -1;
  if (!usable(*s) || !s->send) return 0;
  std::lock_guard<std::mutex> guard(s->send_lock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  int sent = 0;
  while (sent < length) {
    int largest;
    {
      std::lock_guard<std::mutex> xfer(s->xfer_lock);
      largest = s->stats.largest_message;
    }
    const int piece = std::min(length - sent, largest);
    const int r = p2p_reliable_send(number, stream, flag, bytes + sent, piece, ack_wanted, encrypt);
    // A 0 from a piece passes through; any negative result, including -1 and -2, becomes -3, and
    // the bytes already sent are not reported.
    if (r <= 0) return r == 0 ? 0 : -3;
    sent += piece;
  }
  return sent;
}

int p2p_peer_send(int number, int stream, int flag, const void* data, int length, int ack_wanted) {
  return p2p_session_send(number, stream, flag, data, length, ack_wanted, 0);
}

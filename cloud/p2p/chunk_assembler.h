#pragma once
// Reassembly of one reliable message from its chunks (receive side). Pure
// logic, no sockets: the session feeds it datagrams and acts on the result.
#include <cstddef>
#include <cstdint>

#include "cloud/p2p/peer_messages.h"

namespace p2p {

class ChunkAssembler {
public:
  enum class Result {
    kIgnored,   // malformed, older message, or inconsistent with the message held
    kStored,    // a data chunk kept; nothing more to do yet
    kComplete,  // every chunk of a message that wants no acknowledgement is here
    kPoll,      // a poll: deliver when complete and answer with the bitmap
  };

  // Takes a whole 2005 datagram; decrypts an encrypted chunk in place.
  Result on_chunk(uint8_t* datagram, size_t length);
  void reset();

  bool complete() const { return have_ && bitmap_ == all_chunks(count_); }
  bool delivered() const { return delivered_; }
  void set_delivered() { delivered_ = true; }

  uint16_t message() const { return message_; }
  uint8_t count() const { return count_; }
  uint16_t stream() const { return stream_; }
  uint16_t flag() const { return flag_; }
  uint32_t length() const { return length_; }
  uint8_t bitmap() const { return bitmap_; }
  uint8_t poll_send_count() const { return poll_send_count_; }
  const uint8_t* data() const { return data_; }

private:
  bool have_ = false;
  uint16_t message_ = 0;
  uint8_t count_ = 0;
  uint16_t stream_ = 0;
  uint16_t flag_ = 0;
  uint32_t length_ = 0;
  bool delivered_ = false;
  uint8_t bitmap_ = 0;  // bit 7 = chunk 0
  uint8_t poll_send_count_ = 0;
  uint8_t data_[kMaxMessage];
};

}  // namespace p2p

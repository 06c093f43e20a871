#pragma once
// What a forwarded connection is doing, as one state that the tunnel thread
// polls its socket by. The tunnel thread moves it for what its socket does;
// the slot's sender moves it when a message it sent is answered; the session
// thread when the peer ends the stream. Every move is a compare-and-swap
// from the state the mover saw, so that none undoes another's.
#include <poll.h>

#include <atomic>
#include <cstdint>

namespace p2p {

enum class ConnState : uint8_t {
  kRequest,     // awaits the client's SOCKS request
  kOpening,     // its open is with the session's sender
  kReplyDue,    // the peer took the open; the SOCKS reply goes before its bytes
  kOpen,        // bytes move both ways
  kSending,     // a message of the client's is with the sender: the socket is
                // not read meanwhile, so that its bytes keep their order
  kHalfClosed,  // the client ended its sending; the peer's bytes still go to it
  kDraining,    // the peer ended the stream: what it sent is written, then it goes
  kEnding,      // the local side ended: the socket is closed, the close is with the sender
  kClosed,      // the socket is closed; removed at the next round
};

// The events the tunnel thread polls for in `state` (`peer_data` says that
// peer bytes wait in the queue). A state with the socket open always sees
// its errors and hang-ups (poll reports them unasked), and each such state
// acts on them, so a failed socket never stays in the poll set unanswered.
// States without a socket return -1: not polled.
inline int polled_events(ConnState state, bool peer_data) {
  const int out = peer_data ? POLLOUT : 0;
  switch (state) {
    case ConnState::kRequest: return POLLIN;
    case ConnState::kOpening: return 0;
    case ConnState::kReplyDue: return POLLOUT;
    case ConnState::kOpen: return POLLIN | out;
    case ConnState::kSending:
    case ConnState::kHalfClosed:
    case ConnState::kDraining: return out;
    case ConnState::kEnding:
    case ConnState::kClosed: return -1;
  }
  return -1;
}

// Whether peer data for a connection in `state` is taken into its queue:
// from the open on, until either side ended it.
inline bool takes_peer_data(ConnState state) {
  return state == ConnState::kOpening || state == ConnState::kReplyDue || state == ConnState::kOpen ||
         state == ConnState::kSending || state == ConnState::kHalfClosed;
}

// Moves `state` from `from` to `to`; false when it was no longer `from`.
inline bool move_state(std::atomic<ConnState>& state, ConnState from, ConnState to) {
  return state.compare_exchange_strong(from, to);
}

// The peer ended the stream (or its session is gone): a connection with its
// socket open writes out what it holds; one whose socket is closed goes.
inline void end_by_peer(std::atomic<ConnState>& state) {
  ConnState seen = state.load();
  while (seen != ConnState::kDraining && seen != ConnState::kClosed) {
    const ConnState next = seen == ConnState::kEnding ? ConnState::kClosed : ConnState::kDraining;
    if (state.compare_exchange_weak(seen, next)) return;
  }
}

}  // namespace p2p

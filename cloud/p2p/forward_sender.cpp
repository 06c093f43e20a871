// The senders of the forwarding layer: one thread per session slot runs the
// messages of that slot's connections in order, so that waiting for one
// peer's acknowledgements holds up no other peer's connections.
#include "cloud/p2p/forward_state.h"

namespace p2p {

namespace {
void sender_loop(ForwardService& f, SlotSender& s) {
  std::unique_lock<std::mutex> lock(f.sender_lock);
  while (true) {
    s.wake.wait(lock, [&] { return f.senders_stop || !s.jobs.empty(); });
    if (f.senders_stop) return;
    std::function<void()> job = std::move(s.jobs.front());
    s.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}
}  // namespace

bool post_send(ForwardService& f, int slot, std::function<void()> job, size_t limit) {
  std::lock_guard<std::mutex> guard(f.sender_lock);
  if (f.senders_stop) return false;
  auto& s = f.senders[slot];
  if (!s) {
    s = std::make_unique<SlotSender>();
    SlotSender& sender = *s;
    sender.thread = std::thread([&f, &sender] { sender_loop(f, sender); });
  }
  if (s->jobs.size() >= limit) return false;
  s->jobs.push_back(std::move(job));
  s->wake.notify_one();
  return true;
}

void stop_senders(ForwardService& f) {
  std::map<int, std::unique_ptr<SlotSender>> senders;
  {
    std::lock_guard<std::mutex> guard(f.sender_lock);
    f.senders_stop = true;
    for (auto& entry : f.senders) entry.second->wake.notify_one();
  }
  // The map is only changed under the lock, and no longer once stopped.
  for (auto& entry : f.senders)
    if (entry.second->thread.joinable()) entry.second->thread.join();
  {
    std::lock_guard<std::mutex> guard(f.sender_lock);
    senders.swap(f.senders);
  }
  // Jobs left unstarted go here, outside the lock.
}

}  // namespace p2p

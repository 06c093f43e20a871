#pragma once
// The library's own thread: it alone calls the application's callback, with
// no lock of the library held, so the callback may call any function here.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace p2ptandu {

struct Event {
  int handle = 0;
  int event = 0;
  int param = 0;
  int status = 0;
  std::string text;
};

class EventThread : public std::enable_shared_from_this<EventThread> {
 public:
  // Resolves a handle to its callback and user value at delivery time (false:
  // the handle is gone or has no callback, and the event is dropped).
  using Resolve = std::function<bool(int handle, void** callback, void** user)>;

  // The thread keeps the object alive until it ends, so that a callback that
  // stops the library never returns into freed memory.
  static std::shared_ptr<EventThread> Start(Resolve resolve);
  explicit EventThread(Resolve resolve);
  ~EventThread();
  void Post(Event e);
  // Stops and joins; from the thread itself it only asks it to end.
  void Stop();
  bool OnThisThread() const;
  // Returns once no callback of the handle runs (at once on the thread
  // itself). Callers first make the handle resolve to nothing.
  void Quiesce(int handle);

 private:
  void Run();

  Resolve resolve_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  bool stop_ = false;
  int delivering_ = 0;  // the handle whose callback runs now
  std::condition_variable delivered_;
  std::thread thread_;
};

}  // namespace p2ptandu

#pragma once
// The library-wide queue of player and audio events: producers on media
// threads copy events into a preallocated record ring; one dispatch thread
// hands them to the application's callback in queue order, with no lock held.
#include <cstdint>
#include <memory>

#include "include/ZROnvif.h"
#include "platform/win32/types.h"
#include "sdk/dispatch/singleton.h"

class CClientCallbackObserver {
public:
  virtual void OnCallback(void* user, ZRHandle handle, int event, int status, int param,
                          const void* data, int length) = 0;

protected:
  ~CClientCallbackObserver() = default;
};

class CClientCallback : public CSingleton<CClientCallback> {
public:
  static constexpr uint32_t kQueueBytes = 10485760;

  CClientCallback();
  ~CClientCallback() override;
  CClientCallback(const CClientCallback&) = delete;
  CClientCallback& operator=(const CClientCallback&) = delete;

  // Stores the callback and its context, as a pair.
  void SetCallback(ZRCliCallback callback, void* user);
  // Calls the observers, then queues a copy of the event; dropped when the
  // queue has no room. Never waits for the application.
  void Notify(ZRHandle handle, int event, int status, int param, const void* data, int length);
  // Notify with parameter 0 and the text with its terminating zero.
  void NotifyString(ZRHandle handle, int event, int status, const char* text);
  // NotifyString for a user's last event, handing the user's reference over
  // to it: the dispatch thread releases it once the event is delivered (the
  // caller releases it at once when the event cannot be queued: no dispatch
  // thread could be started). So the last user's final event is delivered,
  // not discarded with the queue, and a full queue does not drop it.
  void NotifyStringAndRelease(ZRHandle handle, int event, int status, const char* text);
  void AddObserver(CClientCallbackObserver* observer);
  void RemoveObserver(CClientCallbackObserver* observer);
  // The state shared with the dispatch thread; it outlives this object when
  // the last reference is released on the dispatch thread itself.
  struct Shared;

private:
  // Under shared_'s start lock: starts the dispatch thread unless it runs;
  // false when it cannot be started.
  bool StartDispatch();
  // Notify's work; false when the event was not queued.
  bool Queue(ZRHandle handle, int event, int status, int param, const void* data, int length,
             uint32_t after_delivery);

  std::shared_ptr<Shared> shared_;
  HANDLE thread_ = nullptr;
};

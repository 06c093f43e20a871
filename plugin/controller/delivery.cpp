// The two event queues and the delivery of records to the page.
#include <cstdio>
#include <cstring>

#include "platform/w32lite/text.h"
#include "plugin/controller/ctrl.h"
#include "plugin/npn.h"
#include "plugin/trace.h"

namespace npzr {

// Null gives an empty string; otherwise the UTF-16 text is converted through zrw32::ToNarrow,
// which Wide mirrors the other way.
std::string Ansi(const WCHAR* text) {
  return text ? zrw32::ToNarrow(std::u16string(text)) : std::string();
}

std::u16string Wide(const char* text) {
  return text ? zrw32::ToWide(std::string(text)) : std::u16string();
}

// Device keys and camera ids share one field size, so a single cut serves both kinds of record.
static_assert(sizeof(DevInfoP2P::key) == kCameraIdSize, "device and camera ids share a field size");
// Keeps at most kCameraIdSize - 1 bytes, the room a record's field has before its terminator. The
// echoed id therefore matches the stored one whether or not a record was made.
std::string EchoedId(const std::string& id) { return id.substr(0, kCameraIdSize - 1); }

// The base answers with no window, pane 0 and no other action; CzronvifCtrl overrides the first
// three.
npBaseObj::~npBaseObj() = default;
void* npBaseObj::AttachWindow(HWND) { return nullptr; }
void npBaseObj::Detach(void*) {}
int npBaseObj::FindPaneById(int) { return 0; }
int npBaseObj::Reserved() { return 0; }

void CzronvifCtrl::PushRecord(CLockList<CallBackMsg>& queue, int32_t a, int32_t b, int32_t code,
                              int32_t c, int32_t d, const char* text, int32_t len) {
  auto m = std::make_unique<CallBackMsg>();
  m->a = a, m->b = b, m->code = code, m->c = c, m->d = d, m->len = len;
  // The buffer is one byte longer and zero-filled by the (), so the text always ends in a null.
  // With len <= 0 or a null text, text stays null but len is kept as given.
  if (len > 0 && text) {
    m->text.reset(new char[static_cast<size_t>(len) + 1]());
    std::memcpy(m->text.get(), text, static_cast<size_t>(len));
  }
  queue.Push(std::move(m));
}

void CzronvifCtrl::Attach(NPP instance, NPObject* window_object, HWND plugin_window) {
  instance_ = instance;
  window_object_ = window_object;
  plugin_window_ = plugin_window;
  // Queued ahead of any page event, so the first delivery calls CliCreatedNotify before the page's
  // first CliCallBackMsg.
  PushRecord(ui_queue_, 0, 0, kEvAttached, 0, 0, nullptr, 0);
  std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
  if (timer_id_ != -1) KillTimer(plugin_window, kDeliveryTimer);
  timer_id_ = static_cast<int>(SetTimer(plugin_window, kDeliveryTimer, kDeliveryPeriodMs, nullptr));
  // SetTimer returns 0 on failure; -1 then marks the timer as stopped, so the next PostUiEvent
  // asks for a start again.
  if (timer_id_ == 0) timer_id_ = -1;
}

void CzronvifCtrl::PostEvent(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                             const char* text, int32_t len) {
  PushRecord(worker_queue_, a, b, code, c, d, text, len);
}

namespace {
// The events of the cloud's lists, which carry the library's user value and handle.
bool IsListEvent(int32_t code) {
  switch (code) {
    case kEvListSerials:
    case kEvDevList:
    case kEvDevListChanged:
    case kEvCamList:
    case kEvCamListChanged: return true;
    default: return false;
  }
}
}  // namespace

void CzronvifCtrl::PostToPage(int32_t code, int32_t c, int32_t d, const std::string& text,
                              int32_t len, PageRoute route) {
  // List events carry kCallbackUser and the session handle current at posting time; every other
  // event carries 0 and 0.
  const bool list = IsListEvent(code);
  PostToPageAs(list ? kCallbackUser : 0, list ? p2p_handle_.load() : 0, code, c, d, text, len,
               route);
}

void CzronvifCtrl::PostToPageAs(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                                const std::string& text, int32_t len, PageRoute route) {
  // Text "abc" with len -1 gives len 3; len 6 gives "abc" plus three zero bytes; len 2 gives "ab".
  if (len < 0) len = static_cast<int32_t>(text.size());
  std::string bytes = text.substr(0, static_cast<size_t>(len));
  bytes.resize(static_cast<size_t>(len), '\0');
  // kAtOnce skips the lock altogether; an in-order event with no event thread falls through to the
  // UI queue.
  if (route == PageRoute::kInOrder) {
    std::lock_guard<std::mutex> lock(page_route_mu_);
    if (event_running_) {
      PostEvent(a, b, code, c, d, bytes.data(), len);
      return;
    }
  }
  PostUiEvent(a, b, code, c, d, bytes.data(), len);
}

void CzronvifCtrl::PostUiEvent(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                               const char* text, int32_t len) {
  PushRecord(ui_queue_, a, b, code, c, d, text, len);
  bool start = false;
  {
    // Marked started under the lock, so that OnTimer, which stops the timer
    // under the same lock when it finds the queue empty, never strands a record.
    std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
    // kDeliveryTimer here marks a start as pending, so only the first poster after a stop posts
    // WM_START_DELIVERY.
    if (timer_id_ == -1) {
      timer_id_ = static_cast<int>(kDeliveryTimer);
      start = true;
    }
  }
  // The timer belongs to the browser thread: the window starts it there.
  if (start) PostMessageW(plugin_window_, WM_START_DELIVERY, 0, 0);
}

void CzronvifCtrl::StartDeliveryTimer() {
  std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
  if (timer_id_ == -1) return;  // drained and stopped meanwhile
  // SetTimer with the same id replaces a running timer rather than adding a second.
  SetTimer(plugin_window_, kDeliveryTimer, kDeliveryPeriodMs, nullptr);
}

void CzronvifCtrl::StopDeliveryTimer() {
  std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
  if (timer_id_ != -1) KillTimer(plugin_window_, kDeliveryTimer);
  timer_id_ = -1;
}

bool CzronvifCtrl::DeliveryTimerRunning() {
  std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
  return timer_id_ != -1;
}

void CzronvifCtrl::OnTimer(int value) {
  // Only the delivery timer's id 1 is handled.
  if (value != 1) return;
  // Each tick drains the whole queue. The empty test and the timer's stop share PostUiEvent's
  // lock, while the pop happens outside it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(ui_queue_.Mutex());
      if (ui_queue_.EmptyLocked()) {
        if (timer_id_ != -1) KillTimer(plugin_window_, kDeliveryTimer);
        timer_id_ = -1;
        return;
      }
    }
    std::unique_ptr<CallBackMsg> m = ui_queue_.PopFront();
    if (!m) continue;
    // A play's end is handled here and never reaches the page; its text is the device key.
    if (m->code == kPlayEnded) {
      OnPlayEnded(m->text ? m->text.get() : "", m->c, m->d);
      continue;
    }
    if (m->code == kEvAttached) FireCreatedNotify();
    // Wide stops at the first zero byte, so a padded camera id reaches the page unpadded while the
    // seventh argument keeps the padded len.
    const std::u16string text = m->text ? Wide(m->text.get()) : std::u16string();
    FireCallBackMsg(m->a, m->b, m->code, m->c, m->d, m->text ? text.c_str() : nullptr, m->len);
  }
}

// The page function is looked up by name on the window object and called only if it is an object.
// The result is released only after a successful call; the property is released on both paths.
void CzronvifCtrl::CallPage(const char* function, const NPVariant* args, uint32_t count) {
  NPVariant property;
  VOID_TO_NPVARIANT(property);
  NPN_GetProperty(instance_, window_object_, NPN_GetStringIdentifier(function), &property);
  if (property.type == NPVariantType_Object) {
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool ok = NPN_InvokeDefault(instance_, property.value.objectValue, args, count, &result);
    std::fputs(ok ? "Default function call SUCCEEDED!\n" : "Default function call FAILED!\n",
               stdout);
    std::fflush(stdout);
    if (ok) NPN_ReleaseVariantValue(&result);
  }
  NPN_ReleaseVariantValue(&property);
}

void CzronvifCtrl::FireCallBackMsg(int32_t a, int32_t b, int32_t code, int32_t c, int32_t d,
                                   const WCHAR* text, int32_t len) {
  TraceMsg("-----------------");
  const std::string narrow = Ansi(text);
  NPVariant args[7];
  INT32_TO_NPVARIANT(a, args[0]);
  INT32_TO_NPVARIANT(b, args[1]);
  INT32_TO_NPVARIANT(code, args[2]);
  INT32_TO_NPVARIANT(c, args[3]);
  INT32_TO_NPVARIANT(d, args[4]);
  // STRINGN_TO_NPVARIANT keeps the pointer without copying, so narrow must outlive CallPage. A
  // null text becomes a null pointer with length 0.
  STRINGN_TO_NPVARIANT(text ? narrow.c_str() : nullptr,
                       text ? static_cast<uint32_t>(narrow.size()) : 0, args[5]);
  INT32_TO_NPVARIANT(len, args[6]);
  CallPage("CliCallBackMsg", args, 7);
}

void CzronvifCtrl::FireCreatedNotify() {
  NPVariant arg;
  INT32_TO_NPVARIANT(1, arg);
  CallPage("CliCreatedNotify", &arg, 1);
}

}  // namespace npzr

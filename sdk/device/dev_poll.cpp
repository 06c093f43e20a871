// The poll thread: every 100 ms one pass over the device table that probes
// each device and sends or supervises its current operation; with no device
// it waits, without a time-out, for the first one or the stop.
#include "sdk/device/dev_poll.h"

#include <cstdint>
#include <mutex>

#include "sdk/device/dev_map.h"
#include "sdk/device/dev_probe.h"
#include "sdk/device/device.h"
#include "sdk/onvif/onvif_operation.h"
#include "sdk/onvif/onvif_ops.h"
#include "sdk/runtime/thread_runs.h"
#include "sdk/runtime/thread_util.h"

namespace {

std::mutex poll_life;
// A thread left to end alone (stopped from its own callback) never runs on
// beside the next start's.
ThreadRuns poll_runs;
HANDLE poll_thread = nullptr;

// Events of the pass in progress, delivered once the table lock is released.
std::vector<dev_event>* pass_events = nullptr;

void tick_one(ZRHandle handle, dev_connect* record) { onvif_op_tick(handle, record, pass_events); }

DWORD onvif_poll_thread(void* argument) {
  const ThreadRuns::Run run = reinterpret_cast<uintptr_t>(argument);
  while (poll_runs.IsCurrent(run)) {
    dev_map_wait_entries([run] { return !poll_runs.IsCurrent(run); });
    if (!poll_runs.IsCurrent(run)) break;
    std::vector<dev_event> events;
    {
      DevMapLock hold;
      pass_events = &events;
      dev_map_for_each(&tick_one);
      pass_events = nullptr;
    }
    dev_deliver_all(events);
    SleepMs(DEV_PASS_MS);
  }
  return 0;
}

}  // namespace

void onvif_poll_start() {
  std::lock_guard<std::mutex> hold(poll_life);
  if (poll_runs.Running()) return;
  const uintptr_t run = poll_runs.Start();
  poll_thread = thread_start(&onvif_poll_thread, reinterpret_cast<void*>(run));
  if (!poll_thread) poll_runs.Stop();
}

void onvif_poll_stop() {
  std::lock_guard<std::mutex> hold(poll_life);
  if (!poll_runs.Stop()) return;
  dev_map_wake_waiters();
  // Stopped from a device event the poll thread itself delivers (ZRCliUnInit
  // in the callback): it cannot wait for its own end, and ends by itself once
  // that callback returns, delivering nothing more (its devices are gone).
  if (GetThreadId(poll_thread) != GetCurrentThreadId()) thread_join(poll_thread);
  thread_close(poll_thread);
  poll_thread = nullptr;
}

int dev_send_current(dev_connect* r) {
  const onvif_operation* op = onvif_operation_find(r->current_op);
  if (!op) return 1;  // operation 0 (idle) and the moves have no send step
  return op->send(r->ctx, r->op_arg[0], r->op_arg[1]);
}

// A request that timed out or could not be sent is reported as an answer
// that could not be read is, then sent again: the application sees a device
// that stalls its configuration.
void report_retry(ZRHandle handle, const dev_connect* r, std::vector<dev_event>* out) {
  out->push_back(dev_event{r->user, handle, r->serial, r->current_op, -1, 0, true, "retry cmd"});
}

void onvif_op_tick(ZRHandle handle, dev_connect* r, std::vector<dev_event>* out) {
  if (r->p2p == 1) return;  // tunnels are not configured over ONVIF
  dev_probe_tick(handle, r, out);
  if (r->config_state != DEV_CONFIG_RUNNING) return;

  // Send step.
  bool sent_now = false;
  int send_result = 0;
  auto send = [&] {
    int rc = dev_send_current(r);
    if (rc == 1) return;  // no send step for this operation
    sent_now = true;
    send_result = rc;
    r->request_state = DEV_REQ_SENT;
    r->request_timer = DEV_REQUEST_TIMEOUT_MS;
  };
  if (r->request_state == DEV_REQ_SEND) {
    // GetServices waits for the probe to find the device reachable.
    if (r->current_op != ZR_EV_GET_SERVICES || r->last_liveness == ZR_EV_DEVICE_REACHABLE) send();
  } else if (r->request_state == DEV_REQ_WAIT_RESEND) {
    if (r->request_timer > 0)
      r->request_timer -= DEV_PASS_MS;
    if (r->request_timer <= 0) send();
  }

  // Supervision.
  if (r->request_state == DEV_REQ_SENT) {
    if (r->last_liveness != ZR_EV_DEVICE_REACHABLE) return;  // time-out held while unreachable
    if (sent_now && send_result < 0) {
      r->request_timer = DEV_REQUEST_TIMEOUT_MS;
      r->request_state = DEV_REQ_WAIT_RESEND;
      report_retry(handle, r, out);
    } else if (r->request_timer > 0) {
      r->request_timer -= DEV_PASS_MS;
    } else {
      r->request_timer = DEV_REQUEST_TIMEOUT_MS;
      r->request_state = DEV_REQ_WAIT_RESEND;
      // Close the unanswered request's connection before it is sent again.
      onvif_devctx_abort(r->ctx);
      report_retry(handle, r, out);
    }
  } else if (r->request_state == DEV_REQ_ANSWERED) {
    dev_start_op(handle, 0, nullptr, 0);
  }
}

// The reply handler's and the poll step's changes to a device record, on
// records whose handle names no live device context (so every context getter
// answers -1 and every send fails).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/device/dev_map.h"
#include "sdk/device/dev_poll.h"
#include "sdk/device/dev_reply.h"
#include "sdk/device/device.h"
#include "sdk/runtime/app_callback.h"

namespace {

// One call to the application callback as Record saw it; has_data tells a null payload from an
// empty one, since both leave text empty.
struct Seen {
  ZRHandle handle;
  int code;
  int status;
  std::string text;
  bool has_data;
};

// Filled by Record on each callback; SetUp clears it, and tests that loop over cases clear it per
// case so Codes() shows only that case's reports.
std::vector<Seen> seen;

// Registered as the application callback in SetUp; the int parameter is ignored, and length bytes
// are copied only when data is not null.
void Record(void*, ZRHandle handle, int code, int status, int, const void* data, int length) {
  seen.push_back({handle, code, status,
                  data ? std::string(static_cast<const char*>(data), static_cast<size_t>(length)) : "",
                  data != nullptr});
}

// A handle far above any heap address in use, with its low bits set.
constexpr ZRHandle kHandle = static_cast<ZRHandle>(0x7ff0123456789ab0LL);

// Puts one dev_connect straight into the device map under kHandle, with ctx set to the handle
// value itself, so no live context exists and every send fails.
class DeviceRecord : public ::testing::Test {
protected:
  void SetUp() override {
    seen.clear();
    zr_app_callback_set(&Record, nullptr);
    // No probe socket to close, and the device starts reachable: TickSendsWaitsAndTimesOut shows
    // that a sent request's time-out is held while the device is unreachable.
    auto* r = new dev_connect{};
    r->probe_socket = DEV_NO_SOCKET;
    r->ctx = reinterpret_cast<onvif_devctx*>(kHandle);
    r->serial = dev_map_next_serial();
    r->last_liveness = ZR_EV_DEVICE_REACHABLE;
    // The slot is written while the map lock is held; the lock is released at the end of SetUp.
    DevMapLock hold;
    *dev_map_get_slot(kHandle) = r;
  }
  // Clearing the map drops the record, and unsetting the callback keeps later tests from reaching
  // Record.
  void TearDown() override {
    dev_map_clear();
    zr_app_callback_set(nullptr, nullptr);
  }
  // Looked up again on each call, so a test sees the record as the code under test left it.
  dev_connect* rec() { return dev_map_find(kHandle); }
  // Starts the operation, then forces the state a successful send would leave, because a real send
  // fails without a live context.
  void InFlight(int op, int timer = 3000) {
    dev_start_op(kHandle, op, nullptr, 0);
    rec()->request_state = DEV_REQ_SENT;
    rec()->request_timer = timer;
  }
  // The event codes of the recorded callbacks, in the order they were delivered.
  std::vector<int> Codes() {
    std::vector<int> codes;
    for (auto& s : seen) codes.push_back(s.code);
    return codes;
  }
  void Tick() {
    std::vector<dev_event> events;
    {
      DevMapLock hold;
      onvif_op_tick(kHandle, rec(), &events);
    }
    dev_deliver_all(events);
  }
};

// A reply with status 200 moves current_op to the next operation and resets the state to SEND and
// the timer to the time-out; the reply is reported once, under its own code, with a non-null empty
// payload.
TEST_F(DeviceRecord, SuccessStartsTheNextOperation) {
  struct Case {
    int op, next;
  };
  // The last three rows go to 10202 because, without a live context, the PTZ service and PTZ
  // configuration steps have nothing to use.
  for (Case c : {Case{1002, 1003}, Case{1003, 10301}, Case{10301, 10501}, Case{10501, 10502},
                 Case{10502, 10601}, Case{10601, 10701}, Case{20101, 20201},
                 // No live context: no PTZ service, no PTZ configuration.
                 Case{10701, 10202}, Case{20201, 10202}, Case{20203, 10202}}) {
    seen.clear();
    InFlight(c.op);
    onvif_op_reply(nullptr, kHandle, c.op, 200, 0, nullptr, 0);
    EXPECT_EQ(rec()->current_op, c.next) << c.op;
    EXPECT_EQ(rec()->request_state, DEV_REQ_SEND);
    EXPECT_EQ(rec()->request_timer, DEV_REQUEST_TIMEOUT_MS);
    EXPECT_EQ(rec()->result, 0);
    ASSERT_EQ(Codes(), std::vector<int>{c.op});
    EXPECT_EQ(seen[0].status, 200);
    EXPECT_TRUE(seen[0].has_data);
    EXPECT_EQ(seen[0].text, "");
  }
}

// With last_liveness at 0, a successful GetServices reports 60000 before its own 1001 and marks
// the device reachable.
TEST_F(DeviceRecord, GetServicesReportsReachable) {
  rec()->last_liveness = 0;
  InFlight(1001);
  onvif_op_reply(nullptr, kHandle, 1001, 0, 0, nullptr, 0);  // status 0 is a success
  EXPECT_EQ(Codes(), (std::vector<int>{60000, 1001}));
  EXPECT_EQ(rec()->last_liveness, ZR_EV_DEVICE_REACHABLE);
  EXPECT_EQ(rec()->current_op, 1002);
}

// When no channels are found, 10202 is followed by an 80000 report with a null payload and result
// 1; the next tick leaves the device idle and its configuration running.
TEST_F(DeviceRecord, ProfilesWithoutChannelsIdle) {
  InFlight(10202);
  onvif_op_reply(nullptr, kHandle, 10202, 200, 0, nullptr, 0);
  EXPECT_EQ(Codes(), (std::vector<int>{10202, 80000}));
  EXPECT_FALSE(seen[1].has_data);
  EXPECT_EQ(rec()->request_state, DEV_REQ_ANSWERED);
  EXPECT_EQ(rec()->result, 1);
  Tick();
  EXPECT_EQ(rec()->current_op, 0);
  EXPECT_EQ(rec()->config_state, DEV_CONFIG_RUNNING);
}

// A 400 is reported first as 50001 and then under the op's own code, both with status 400; the
// 1200 ms left on the timer is replaced by the full time-out.
TEST_F(DeviceRecord, RefusalStops) {
  InFlight(10501, 1200);
  onvif_op_reply(nullptr, kHandle, 10501, 400, 0, nullptr, 0);
  EXPECT_EQ(Codes(), (std::vector<int>{50001, 10501}));
  EXPECT_EQ(seen[0].status, 400);
  EXPECT_EQ(seen[1].status, 400);
  EXPECT_EQ(rec()->last_error, ZR_EV_HTTP_BAD_REQUEST);
  EXPECT_EQ(rec()->request_state, DEV_REQ_ANSWERED);
  EXPECT_EQ(rec()->result, -1);
  EXPECT_EQ(rec()->request_timer, DEV_REQUEST_TIMEOUT_MS);
}

// Retried rows keep the op and wait to resend, with the status as last_error. A positive timer is
// kept, and 0 or -100 becomes 5000. They report -1 with "retry cmd". Skipped rows move on to 10202
// and report the real status.
TEST_F(DeviceRecord, FailuresRetryOrSkip) {
  struct Case {
    int op, status, timer;
    bool retried;
    int want_timer, want_status;
  };
  for (Case c : {Case{10301, 503, 2300, true, 2300, -1}, Case{10301, 500, 0, true, 5000, -1},
                 Case{1001, 404, -100, true, 5000, -1}, Case{11501, 401, 700, true, 700, -1},
                 Case{10601, 404, 700, true, 700, -1}, Case{20203, 503, 700, true, 700, -1},
                 // Audio after a server error, PTZ after any other failure: skipped.
                 Case{10601, 503, 700, false, 5000, 503}, Case{10701, 507, 700, false, 5000, 507},
                 Case{20101, 404, 700, false, 5000, 404}, Case{20201, -1, 700, false, 5000, -1}}) {
    seen.clear();
    InFlight(c.op, c.timer);
    onvif_op_reply(nullptr, kHandle, c.op, c.status, 0, nullptr, 0);
    ASSERT_EQ(Codes(), std::vector<int>{c.op});
    EXPECT_EQ(seen[0].status, c.want_status) << c.op << " " << c.status;
    if (c.retried) {
      EXPECT_EQ(seen[0].text, "retry cmd");
      EXPECT_EQ(rec()->current_op, c.op);
      EXPECT_EQ(rec()->request_state, DEV_REQ_WAIT_RESEND);
      EXPECT_EQ(rec()->last_error, c.status);
      EXPECT_EQ(rec()->result, -1);
    } else {
      EXPECT_EQ(seen[0].text, "");
      EXPECT_EQ(rec()->current_op, 10202);
      EXPECT_EQ(rec()->request_state, DEV_REQ_SEND);
    }
    EXPECT_EQ(rec()->request_timer, c.want_timer) << c.op << " " << c.status;
  }
}

// Replies whose code is not the operation in flight are only passed on. The record stays as it
// was, even for a 400 that would otherwise set last_error.
TEST_F(DeviceRecord, ReplyNotInFlightOnlyReports) {
  InFlight(10501, 3000);
  for (int code : {20303, 20304, 10301, 1001}) {
    seen.clear();
    onvif_op_reply(nullptr, kHandle, code, code == 10301 ? 400 : 200, 0, nullptr, 0);
    EXPECT_EQ(Codes(), std::vector<int>{code});
    EXPECT_EQ(rec()->current_op, 10501);
    EXPECT_EQ(rec()->request_state, DEV_REQ_SENT);
    EXPECT_EQ(rec()->request_timer, 3000);
    EXPECT_EQ(rec()->result, 0);
    EXPECT_EQ(rec()->last_error, 0);
  }
}

// kHandle + 16 is not in the map, so nothing is reported.
TEST_F(DeviceRecord, UnknownHandleIsIgnored) {
  onvif_op_reply(nullptr, kHandle + 16, 1002, 200, 0, nullptr, 0);
  EXPECT_TRUE(seen.empty());
}

TEST_F(DeviceRecord, TickSendsWaitsAndTimesOut) {
  // GetServices waits for the probe's 60000.
  rec()->last_liveness = ZR_EV_DEVICE_UNREACHABLE;
  // Probe done and a long period countdown, so this tick starts no probe and only the unreachable
  // liveness affects GetServices.
  rec()->probe_state = DEV_PROBE_DONE;
  rec()->probe_period_countdown = 100000;
  dev_start_op(kHandle, 1001, nullptr, 0);
  Tick();
  EXPECT_EQ(rec()->request_state, DEV_REQ_SEND);

  // A failed send (no live context) is sent again after 5000 ms.
  rec()->last_liveness = ZR_EV_DEVICE_REACHABLE;
  dev_start_op(kHandle, 10301, nullptr, 0);
  // The send fails, so the timer is set to the full 5000 ms wait.
  Tick();
  EXPECT_EQ(rec()->request_state, DEV_REQ_WAIT_RESEND);
  EXPECT_EQ(rec()->request_timer, DEV_REQUEST_TIMEOUT_MS);
  // 49 ticks of 100 ms: 5000 - 4900 = 100 left.
  for (int i = 0; i < 49; i++) Tick();
  EXPECT_EQ(rec()->request_state, DEV_REQ_WAIT_RESEND);
  EXPECT_EQ(rec()->request_timer, 100);
  Tick();  // reaches 0 and sends again (failing again)
  EXPECT_EQ(rec()->request_state, DEV_REQ_WAIT_RESEND);
  EXPECT_EQ(rec()->request_timer, DEV_REQUEST_TIMEOUT_MS);

  // A sent request's time-out is held while the device is unreachable.
  rec()->request_state = DEV_REQ_SENT;
  rec()->request_timer = 200;
  rec()->last_liveness = ZR_EV_DEVICE_UNREACHABLE;
  Tick();
  EXPECT_EQ(rec()->request_timer, 200);
  rec()->last_liveness = ZR_EV_DEVICE_REACHABLE;
  Tick();
  Tick();
  EXPECT_EQ(rec()->request_timer, 0);
  Tick();
  EXPECT_EQ(rec()->request_state, DEV_REQ_WAIT_RESEND);
  EXPECT_EQ(rec()->request_timer, DEV_REQUEST_TIMEOUT_MS);
  // Each failed attempt is reported as an unreadable answer is: two failed
  // sends and one time-out, each before the request goes out again.
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.code, 10301);
    EXPECT_EQ(s.status, -1);
    EXPECT_EQ(s.text, "retry cmd");
  }

  // Answered and nothing started: the device idles.
  rec()->request_state = DEV_REQ_ANSWERED;
  Tick();
  EXPECT_EQ(rec()->current_op, 0);
  EXPECT_EQ(rec()->request_state, DEV_REQ_SEND);
}

// First tick enters CONNECTING; the loop stops at the first report or after 51 ticks.
TEST_F(DeviceRecord, ProbeWithoutSocketReportsUnreachableOnce) {
  // No host: no probe socket can be made, so the connect time-out runs out.
  rec()->last_liveness = 0;
  Tick();
  EXPECT_EQ(rec()->probe_state, DEV_PROBE_CONNECTING);
  for (int i = 0; i < 51 && seen.empty(); i++) Tick();
  ASSERT_EQ(Codes(), std::vector<int>{60001});
  EXPECT_EQ(seen[0].status, 0);
  EXPECT_FALSE(seen[0].has_data);
  EXPECT_EQ(rec()->probe_state, DEV_PROBE_DONE);
  // The 120 further ticks include a new probe that fails the same way; an unchanged liveness is
  // not reported again.
  for (int i = 0; i < 60; i++) Tick();  // the next probe starts after 6000 ms
  for (int i = 0; i < 60; i++) Tick();
  EXPECT_EQ(Codes(), std::vector<int>{60001});  // only changes are reported
}

// A waiting probe and its socket are left alone by dev_start_op.
TEST_F(DeviceRecord, StartOpKeepsAProbeInProgress) {
  rec()->probe_state = DEV_PROBE_WAITING;
  rec()->probe_socket = 12345;  // never closed by dev_start_op
  dev_start_op(kHandle, 1002, nullptr, 0);
  EXPECT_EQ(rec()->probe_socket, 12345);
  rec()->probe_socket = DEV_NO_SOCKET;
  int arg[3] = {7, 8, 9};
  // 12 bytes passed; only the first two ints are checked.
  dev_start_op(kHandle, 11501, arg, sizeof(arg));  // at most 8 bytes kept
  EXPECT_EQ(rec()->op_arg[0], 7);
  EXPECT_EQ(rec()->op_arg[1], 8);
  // Handle 0 and an unknown handle change nothing: current_op stays 11501.
  dev_start_op(0, 1001, nullptr, 0);
  dev_start_op(kHandle + 16, 1001, nullptr, 0);
  EXPECT_EQ(rec()->current_op, 11501);
}

// The getter answers 0 for a handle that is not in the map, and the setter does nothing for one.
TEST_F(DeviceRecord, FieldAccessByHandle) {
  dev_set_request_timer(kHandle, 4200);
  EXPECT_EQ(get_device_trytime(kHandle), 4200);
  EXPECT_EQ(get_device_trytime(kHandle + 16), 0);
  dev_set_result(kHandle + 16, 1);  // absent: nothing
  EXPECT_EQ(dev_get_result(kHandle + 16), 0);
}

}  // namespace

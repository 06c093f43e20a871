// The receive thread: every byte that arrives after PLAY goes to the media
// session; a receiver report goes out when more than 5 whole seconds of wall
// clock have passed, which also keeps the camera's session alive.
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/win32/time.h"
#include "sdk/rtsp/rtsp_client.h"
#include "sdk/rtsp/rtsp_media.h"
#include "sdk/runtime/thread_util.h"

namespace {
constexpr int kRecvSize = 2048;
constexpr int kLoggedReads = 100;
// The pause after a read that gave nothing; a stop ends it at once.
constexpr int kIdleMs = 100;

// The camera closed or reset the connection, a read failed, or nothing came
// for rtsp_media_idle_ms: told once. A stop of our own is no end of the
// connection.
void note_conn_ended(rtsp_client* client, const rtsp_conn* conn) {
  if (conn->stopped() || client->run.load() != 1) return;
  if (client->conn_ended.exchange(1) != 0) return;
  rtsp_client_log(client, "connection ended\n");
  if (client->on_conn_ended) client->on_conn_ended(client->on_conn_ended_user);
}
}  // namespace

int rtsp_send_receiver_report(rtsp_client* client) {
  rtsp_media* media = client->media;
  if (!media || !media->video_track) return -1;
  std::shared_ptr<rtsp_conn> conn;
  {
    std::lock_guard<std::mutex> hold(client->conn_lock);
    conn = client->conn;
  }
  if (!conn) return -1;
  const uint8_t report[12] = {0x24, static_cast<uint8_t>(media->video_track->channel + 1), 0x00, 0x08,
                              0x80, 0xC9, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
  return rtsp_conn_send_all(conn.get(), report, sizeof report) == sizeof report ? 0 : -1;
}

void rtsp_recv_thread(rtsp_client* client) {
  SeedRandom();
  std::shared_ptr<rtsp_conn> conn;
  {
    std::lock_guard<std::mutex> hold(client->conn_lock);
    conn = client->conn;
  }
  rtsp_media* media = client->media;
  time_t last_report = time(nullptr);
  // A camera that keeps the connection but sends nothing looks like a live
  // one to the application unless its silence ends the play.
  auto last_data = std::chrono::steady_clock::now();
  int reads = 0;
  uint8_t buf[kRecvSize];
  while (client->run.load() == 1) {
    // A bounded wait instead of a bare blocking receive, so that a silent
    // camera still gets its reports and the thread sees its run flag.
    int ready = conn ? rtsp_conn_wait_readable(conn.get(), 100) : -1;
    if (ready == 1) {
      int n = rtsp_conn_recv(conn.get(), buf, kRecvSize);
      if (reads < kLoggedReads) {
        ++reads;
        rtsp_client_log(client, "sock: %d recv: %d errno: %d\n", conn->sock.load(), n, errno);
      }
      if (n > 0) {
        media->ops->input(media, buf, n, &client->run);
        // After the input: a full ring it waited on is no silence of the camera.
        last_data = std::chrono::steady_clock::now();
      } else {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) note_conn_ended(client, conn.get());
        rtsp_conn_sleep(conn.get(), kIdleMs);
      }
    } else if (ready < 0) {
      if (conn) {
        note_conn_ended(client, conn.get());
        rtsp_conn_sleep(conn.get(), kIdleMs);
      } else {
        Sleep(kIdleMs);
      }
    }
    if (conn && std::chrono::steady_clock::now() - last_data >= std::chrono::milliseconds(rtsp_media_idle_ms))
      note_conn_ended(client, conn.get());
    time_t now = time(nullptr);
    if (now - last_report > 5 && media->video_track) {
      rtsp_send_receiver_report(client);
      last_report = now;
    }
  }
}

void rtsp_client_start_recv(rtsp_client* client) {
  rtsp_client_stop_recv(client);
  client->run.store(1);
  client->recv_thread = std::thread(rtsp_recv_thread, client);
}

void rtsp_client_stop_recv(rtsp_client* client) {
  client->run.store(0);
  if (client->recv_thread.joinable()) {
    {
      // Wakes a wait on a full ring.
      std::lock_guard<std::mutex> hold(client->talk_lock);
      rtsp_media_wake(client->media);
    }
    {
      // Wakes a wait on the socket; the thread then sees its run flag.
      std::lock_guard<std::mutex> hold(client->conn_lock);
      if (client->conn) rtsp_conn_set_stop(client->conn.get());
    }
    client->recv_thread.join();
  }
}

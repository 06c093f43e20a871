// Asynchronous SOAP posts: the receive thread against scripted loopback
// servers, its completion queue, its limits and its failure handling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/net/http_async.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_until.h"

namespace {

using zrtest::HttpReply;
using zrtest::HttpScript;
using zrtest::HttpStep;
using zrtest::ScriptedHttpServer;

const std::string kSoap = "<s:Envelope>request</s:Envelope>";
const std::string kAnswer = "<s:Envelope>answer</s:Envelope>";

// Completions handed to the callback, for bounded waits in the tests.
struct Completions {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<void*> owners;
} done;

void OnComplete(void* owner) {
  {
    std::lock_guard<std::mutex> lock(done.mutex);
    done.owners.push_back(owner);
  }
  done.changed.notify_all();
}

// The owner record of the upper layer: here just a holder of its client.
struct Device {
  onvif_httpcli* client = nullptr;
  ~Device() { onvif_httpcli_destroy(&client); }
};

using zrtest::WaitUntil;

class AsyncPost : public ::testing::Test {
protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(done.mutex);
      done.owners.clear();
    }
    ASSERT_EQ(http_async_start(OnComplete), 0);
  }
  void TearDown() override { http_async_stop(); }

  std::unique_ptr<Device> Registered(const ScriptedHttpServer& server) {
    auto d = std::make_unique<Device>();
    int code = 0;
    d->client = onvif_httpcli_create("127.0.0.1", server.port(), "", "", "", &code);
    EXPECT_NE(d->client, nullptr);
    EXPECT_EQ(http_async_register(d.get(), d->client), 0);
    return d;
  }
  int Post(Device* d, const ScriptedHttpServer& server) {
    return onvif_httpcli_post_soap_async(d->client, server.url().c_str(), kSoap.data(),
                                         static_cast<int>(kSoap.size()));
  }
  // Completed owners, waiting up to ms for `count` of them.
  // `count` registered clients, each with a request sent; fewer when a post fails.
  std::vector<std::unique_ptr<Device>> PostedClients(const ScriptedHttpServer& server, int count) {
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < count; ++i) {
      devices.push_back(Registered(server));
      if (Post(devices.back().get(), server) != 0) {
        ADD_FAILURE() << "post " << i << " refused";
        devices.pop_back();
        break;
      }
    }
    return devices;
  }
  std::vector<void*> Completed(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(done.mutex);
    done.changed.wait_for(lock, std::chrono::milliseconds(ms),
                          [&] { return done.owners.size() >= count; });
    return std::vector<void*>(done.owners.begin(), done.owners.end());
  }
};

TEST_F(AsyncPost, ReplyIsCollectedAndOwnerQueued) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, kAnswer))});
  auto d = Registered(server);
  ASSERT_EQ(Post(d.get(), server), 0);
  auto owners = Completed(1, 5000);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0], d.get());
  EXPECT_EQ(d->client->recv_state, 3);
  EXPECT_EQ(d->client->status, 200);
  EXPECT_EQ(std::string(d->client->body.get()), kAnswer);
  // The consumer's part: unregister and close.
  EXPECT_EQ(http_async_unregister(d.get()), 0);
  onvif_httpcli_close(d->client);
  EXPECT_EQ(d->client->recv_state, 0);
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
  server.Stop();
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0],
            "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length:" +
                std::to_string(kSoap.size()) + "\r\n\r\n" + kSoap);
}

TEST_F(AsyncPost, ReplyShapes) {
  struct Case {
    const char* name;
    HttpScript script;
    std::string body;
  } cases[] = {
      {"head byte by byte",
       {HttpStep::ReadRequest(), HttpStep::SendBytewise(HttpReply(200, kAnswer), 1)}, kAnswer},
      {"blank line split across sends",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r"),
        HttpStep::Pause(150), HttpStep::Send("\nok")},
       "ok"},
      {"body in pieces",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nab"),
        HttpStep::Pause(150), HttpStep::Send("cd"), HttpStep::Pause(150), HttpStep::Send("ef")},
       "abcdef"},
      {"body larger than the initial buffer",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, std::string(50000, 'z')))},
       std::string(50000, 'z')},
      {"no Content-Length", {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "", "none"))},
       ""},
      {"body longer than announced",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "exactEXTRA", "5"))}, "exact"},
      // No body by its status, whatever the head announces; the connection held.
      {"304 announcing a length",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n"),
        HttpStep::Hold()},
       ""},
      {"interim replies before the final one",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + HttpReply(200, "ok")),
        HttpStep::Hold()},
       "ok"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lock(done.mutex);
      done.owners.clear();
    }
    ScriptedHttpServer server(c.script);
    auto d = Registered(server);
    ASSERT_EQ(Post(d.get(), server), 0) << c.name;
    auto owners = Completed(1, 5000);
    ASSERT_EQ(owners.size(), 1u) << c.name;
    EXPECT_EQ(std::string(d->client->body.get()), c.body) << c.name;
    http_async_unregister(d.get());
  }
}

// Replies that never complete: no completion; the connection is given up.
TEST_F(AsyncPost, FailedReplies) {
  struct Case {
    const char* name;
    HttpScript script;
    bool still_registered;
  } cases[] = {
      {"huge Content-Length",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x", "4194305")), HttpStep::Hold()},
       true},
      {"negative Content-Length",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x", "-1")), HttpStep::Hold()},
       true},
      {"head over 1024 bytes",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'x') + "\r\n\r\n"),
        HttpStep::Hold()},
       true},
      {"peer closes mid-body",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "part", "100")), HttpStep::Close()},
       false},
      {"peer closes before answering", {HttpStep::ReadRequest(), HttpStep::Close()}, false},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server(c.script);
    auto d = Registered(server);
    ASSERT_EQ(Post(d.get(), server), 0) << c.name;
    // Either way the client's connection ends: the server sees it close.
    EXPECT_TRUE(server.WaitForClientCloses(1, 5000)) << c.name;
    EXPECT_TRUE(WaitUntil([&] { return d->client->channel->sock.load() == INVALID_SOCKET; }, 2000))
        << c.name;
    EXPECT_EQ(http_async_is_registered(d.get()), c.still_registered ? 1 : 0) << c.name;
    EXPECT_TRUE(Completed(1, 300).empty()) << c.name;
    http_async_unregister(d.get());
  }
}

TEST_F(AsyncPost, PeerThatNeverAnswersLeavesTheRequestPending) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Hold()});
  auto d = Registered(server);
  ASSERT_EQ(Post(d.get(), server), 0);
  EXPECT_TRUE(Completed(1, 1500).empty());
  EXPECT_EQ(http_async_is_registered(d.get()), 1);
  EXPECT_NE(d->client->channel->sock.load(), INVALID_SOCKET);
  // The request timer's resend path: close first, then post again.
  onvif_httpcli_close(d->client);
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
}

TEST_F(AsyncPost, ManyClientsAtOnceAllComplete) {
  // More than the 64 sockets watched per pass: clients whose peers have closed
  // leave the table and make room for the rest.
  constexpr int kClients = 100;
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Pause(100),
                             HttpStep::Send(HttpReply(200, kAnswer))});
  auto devices = PostedClients(server, kClients);
  ASSERT_EQ(devices.size(), static_cast<size_t>(kClients));
  auto owners = Completed(kClients, 20000);
  EXPECT_EQ(owners.size(), static_cast<size_t>(kClients));
  for (auto& d : devices) EXPECT_EQ(std::string(d->client->body.get()), kAnswer);
}

TEST_F(AsyncPost, ClientsBeyondOnePassAreNotTimedOutWhileTheFirstWait) {
  // The first 64 connections wait longer than the 5 s connect limit for their
  // answers; the clients beyond one pass's limit connected at once all the
  // same, and their connects must not be taken for timed out.
  constexpr int kClients = 70;
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Pause(5500),
                             HttpStep::Send(HttpReply(200, kAnswer))});
  auto devices = PostedClients(server, kClients);
  ASSERT_EQ(devices.size(), static_cast<size_t>(kClients));
  auto owners = Completed(kClients, 20000);
  EXPECT_EQ(owners.size(), static_cast<size_t>(kClients));
}

TEST_F(AsyncPost, RefusedPosts) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, kAnswer))});
  auto d = Registered(server);
  std::string other_port = "http://127.0.0.1:" + std::to_string(server.port() + 1) + "/x";
  EXPECT_EQ(onvif_httpcli_post_soap_async(d->client, other_port.c_str(), "a", 1), -1);
  std::string other_host = "http://127.0.0.2:" + std::to_string(server.port()) + "/x";
  EXPECT_EQ(onvif_httpcli_post_soap_async(d->client, other_host.c_str(), "a", 1), -1);
  EXPECT_EQ(onvif_httpcli_post_soap_async(d->client, "no url", "a", 1), -1);
  // A client never registered cannot be watched.
  int code = 0;
  onvif_httpcli* loose = onvif_httpcli_create("127.0.0.1", server.port(), "", "", "", &code);
  EXPECT_EQ(onvif_httpcli_post_soap_async(loose, server.url().c_str(), "a", 1), HTTPCLI_ERR_IO);
  onvif_httpcli_destroy(&loose);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(AsyncPost, RefusedConnectEndsWithoutCompletion) {
  int closed_port;
  {
    ScriptedHttpServer gone(HttpScript{});
    closed_port = gone.port();
  }
  Device d;
  int code = 0;
  d.client = onvif_httpcli_create("127.0.0.1", closed_port, "", "", "", &code);
  ASSERT_EQ(http_async_register(&d, d.client), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  int rc = onvif_httpcli_post_soap_async(d.client, url.c_str(), "a", 1);
  EXPECT_TRUE(rc == 0 || rc == HTTPCLI_ERR_IO);
  if (rc == 0) {
    EXPECT_TRUE(WaitUntil([&] { return !http_async_is_registered(&d); }, 3000));
  }
  EXPECT_EQ(d.client->channel->sock.load(), INVALID_SOCKET);
  EXPECT_TRUE(Completed(1, 200).empty());
}

TEST_F(AsyncPost, ClosedClientNeverReadsTheConnectionThatReusesItsDescriptor) {
  // A's reply trickles in; A is closed mid-reply and B connects at once
  // (typically on A's old descriptor number). Only B completes.
  ScriptedHttpServer server([](int index) {
    if (index == 0)
      return HttpScript{HttpStep::ReadRequest(),
                        HttpStep::SendBytewise(HttpReply(200, "AAAAAAAAAA"), 20)};
    return HttpScript{HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "BBBB"))};
  });
  auto a = Registered(server);
  auto b = Registered(server);
  ASSERT_EQ(Post(a.get(), server), 0);
  // The server has A's request: its reply is trickling in (a byte every 20 ms).
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto requests = server.received();
        return !requests.empty() && requests[0].find("\r\n\r\n") != std::string::npos;
      },
      5000));
  onvif_httpcli_close(a->client);
  ASSERT_EQ(Post(b.get(), server), 0);
  auto owners = Completed(1, 5000);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0], b.get());
  EXPECT_EQ(std::string(b->client->body.get()), "BBBB");
  EXPECT_TRUE(Completed(2, 500).size() == 1u);
  EXPECT_NE(a->client->recv_state, 3);
}

TEST_F(AsyncPost, StopWithClientsMidRequest) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Hold()});
  auto d1 = Registered(server);
  auto d2 = Registered(server);
  ASSERT_EQ(Post(d1.get(), server), 0);
  ASSERT_EQ(Post(d2.get(), server), 0);
  ASSERT_TRUE(server.WaitForConnections(2, 3000));
  http_async_stop();
  // After the stop the records are plain clients again.
  EXPECT_EQ(http_async_register(d1.get(), d1->client), -1);
  EXPECT_EQ(Post(d1.get(), server), HTTPCLI_ERR_IO);
  onvif_httpcli_close(d1->client);
  onvif_httpcli_destroy(&d2->client);
  EXPECT_TRUE(server.WaitForClientCloses(2, 3000));
  ASSERT_EQ(http_async_start(OnComplete), 0);  // for TearDown
}

// Without a callback the caller consumes the queue. The ring holds 128 owners
// (8 bytes each); further completions are dropped, but still counted.
TEST(AsyncQueue, ConsumerModeAndRingOverflow) {
  ASSERT_EQ(http_async_start(), 0);
  EXPECT_EQ(http_async_start(), -1);
  constexpr int kClients = 130;
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x"))});
  std::vector<std::unique_ptr<Device>> devices;
  for (int i = 0; i < kClients; ++i) {
    auto d = std::make_unique<Device>();
    int code = 0;
    d->client = onvif_httpcli_create("127.0.0.1", server.port(), "", "", "", &code);
    ASSERT_EQ(http_async_register(d.get(), d->client), 0);
    ASSERT_EQ(onvif_httpcli_post_soap_async(d->client, server.url().c_str(), "a", 1), 0);
    devices.push_back(std::move(d));
  }
  // Each client leaves the table when its server closes after the reply.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& d : devices)
          if (http_async_is_registered(d.get())) return false;
        return true;
      },
      30000));
  // Every reply was complete, so each client posted one wake: 130 waits
  // return. They run on a helper thread so that a lost wake fails the test
  // instead of hanging it; the helper is then released with extra wakes.
  std::atomic<int> owners{0}, empty{0}, taken{0};
  std::thread consumer([&] {
    for (int i = 0; i < kClients; ++i) {
      (http_async_wait_done() ? owners : empty)++;
      taken++;
    }
  });
  const bool all_woke = WaitUntil([&] { return taken.load() == kClients; }, 10000);
  const int woke = taken.load(), woke_with_owner = owners.load();
  while (taken.load() < kClients) {
    http_async_wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // paces the extra wakes
  }
  consumer.join();
  EXPECT_TRUE(all_woke) << "only " << woke << " of " << kClients << " completions were queued ("
                        << woke_with_owner << " with an owner)";
  EXPECT_EQ(owners.load(), 128);
  EXPECT_EQ(empty.load(), kClients - 128);
  // A wake without a completion gives null.
  http_async_wake();
  EXPECT_EQ(http_async_wait_done(), nullptr);
  http_async_stop();
  EXPECT_EQ(http_async_unregister(devices[0].get()), -1);
}

TEST(AsyncQueue, CallbackMayStopTheLayer) {
  static std::atomic<bool> stopped{false};
  stopped.store(false);  // a repeated run starts afresh
  ASSERT_EQ(http_async_start([](void*) {
              http_async_stop();
              stopped.store(true);
            }),
            0);
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x"))});
  Device d;
  int code = 0;
  d.client = onvif_httpcli_create("127.0.0.1", server.port(), "", "", "", &code);
  ASSERT_EQ(http_async_register(&d, d.client), 0);
  ASSERT_EQ(onvif_httpcli_post_soap_async(d.client, server.url().c_str(), "a", 1), 0);
  EXPECT_TRUE(WaitUntil([] { return stopped.load(); }, 5000));
  EXPECT_EQ(http_async_register(&d, d.client), -1);
  // The layer can start again at once.
  ASSERT_EQ(http_async_start(), 0);
  http_async_stop();
}

}  // namespace

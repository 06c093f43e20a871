// Synchronous requests against a scripted loopback server: the request bytes,
// replies cut in every way, and the codes and time-outs of each failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sdk/net/httpcli.h"
#include "tests/support/scripted_http_server.h"

namespace {

using zrtest::HttpReply;
using zrtest::HttpScript;
using zrtest::HttpStep;
using zrtest::ScriptedHttpServer;
using Clock = std::chrono::steady_clock;

// The request body that Post sends; the expected request bytes carry its size as the
// Content-Length.
const std::string kSoap = "<s:Envelope>request</s:Envelope>";
const std::string kAnswer = "<s:Envelope>answer</s:Envelope>";

// Each test gets a fresh default client from SetUp, and TearDown destroys it. Tests that loop over
// cases reuse that one client for every case, so nothing left from one reply may leak into the
// next.
class SyncRequest : public ::testing::Test {
protected:
  void SetUp() override {
    client = onvif_httpcli_create_default();
    // An assertion in SetUp stops the test before any request is made with a null client.
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override { onvif_httpcli_destroy(&client); }
  int Post(const ScriptedHttpServer& server) {
    return onvif_httpcli_post_soap(client, server.url().c_str(), kSoap.data(),
                                   static_cast<int>(kSoap.size()));
  }
  // The body is read as a C string and ends at its first NUL byte, so the bodies compared through
  // Body contain none.
  std::string Body() const { return std::string(client->body.get()); }
  // The request fails with `code` after a wait within [min_ms, max_ms).
  void ExpectFailureAfter(const ScriptedHttpServer& server, int code, int min_ms, int max_ms) {
    // A steady clock, so the measured wait cannot be skewed by a change of the wall clock; the
    // window checked below is half-open, min_ms included and max_ms not.
    auto start = Clock::now();
    EXPECT_EQ(Post(server), code);
    auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(min_ms));
    EXPECT_LT(took, std::chrono::milliseconds(max_ms));
  }
  onvif_httpcli* client = nullptr;
};

// Both directions are checked: the reply fields the client parsed, and afterwards the exact bytes
// it sent. The expected request has no space after "Content-Length:", so it must match the
// client's output byte for byte.
TEST_F(SyncRequest, SoapRequestBytesAndReply) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, kAnswer))});
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(Post(server), 0);
  EXPECT_EQ(client->status, 200);
  EXPECT_EQ(client->content_length, kAnswer.size());
  EXPECT_EQ(Body(), kAnswer);
  EXPECT_STREQ(client->path, "/onvif/device_service");
  // The client closes its connection after each reply, so the descriptor is back to INVALID_SOCKET
  // once the call returns.
  EXPECT_EQ(client->channel->sock.load(), INVALID_SOCKET);  // one request per connection
  // Stopping the server first means the request it recorded is complete before it is compared.
  server.Stop();
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0],
            "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length:" +
                std::to_string(kSoap.size()) + "\r\n\r\n" + kSoap);
}

TEST_F(SyncRequest, JsonTemplateAndNonSuccessStatusIsLeftToTheCaller) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(404, "{}"))});
  const std::string json = "{\"a\":1}";
  ASSERT_EQ(onvif_httpcli_post_json(client, server.url("/api").c_str(), json.data(),
                                    static_cast<int>(json.size())),
            0);
  // A 404 still gives 0: the status and body are handed back, and judging them is up to the
  // caller.
  EXPECT_EQ(client->status, 404);
  EXPECT_EQ(Body(), "{}");
  server.Stop();
  ASSERT_EQ(server.received().size(), 1u);
  // The JSON content type has no space after its semicolon, unlike the SOAP one; both are checked
  // literally.
  EXPECT_EQ(server.received()[0],
            "POST /api HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json;charset=utf-8\r\nContent-Length:7\r\n\r\n" + json);
}

// Replies that complete, however they are cut.
TEST_F(SyncRequest, ReplyShapes) {
  // 100000 bytes, larger than the client's initial buffer; it also forms the tail of the
  // run-to-close and chunked cases.
  const std::string big(100000, 'b');
  struct Case {
    const char* name;
    HttpScript script;
    int status;
    std::string body;
  } cases[] = {
      {"head byte by byte",
       {HttpStep::ReadRequest(), HttpStep::SendBytewise(HttpReply(200, kAnswer), 1)},
       200, kAnswer},
      {"blank line split across sends",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r"),
        HttpStep::Pause(50), HttpStep::Send("\nok")},
       200, "ok"},
      {"body after a pause",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"),
        HttpStep::Pause(300), HttpStep::Send("cd")},
       200, "abcd"},
      {"body larger than the initial buffer",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, big))}, 200, big},
      {"no Content-Length: what came with the head, then the close",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "tail", "none"))}, 200, "tail"},
      {"no Content-Length: the body runs to the close",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "abc", "none")), HttpStep::Pause(300),
        HttpStep::Send("def"), HttpStep::Pause(300), HttpStep::Send(big)},
       200, "abcdef" + big},
      {"lower-case header name: no length, so the body runs to the close",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\ncontent-length: 9\r\n\r\nabc"), HttpStep::Pause(200),
        HttpStep::Send("defghi")},
       200, "abcdefghi"},
      {"chunked, with an extension, byte by byte",
       {HttpStep::ReadRequest(),
        HttpStep::SendBytewise("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "4\r\n{\"a\"\r\n9;name=x\r\n:1234567}\r\n0\r\nX-Trailer: t\r\n\r\n",
                               1)},
       200, "{\"a\":1234567}"},
      {"chunked: complete at the last chunk, the connection still open",
       {HttpStep::ReadRequest(), HttpStep::Send(zrtest::HttpChunkedReply({kAnswer, big})), HttpStep::Hold()},
       200, kAnswer + big},
      {"chunked with a header in another case",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")},
       200, "ok"},
      {"body longer than announced",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "exactEXTRA", "5"))}, 200,
       "exact"},
      // No body by the status, whatever the head says: the reply ends at its
      // head, the connection kept open. Interim replies lead to the final one.
      {"204", {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 204 No Content\r\n\r\n"), HttpStep::Hold()},
       204, ""},
      {"304 announcing its representation's length",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 50\r\n\r\n"),
        HttpStep::Hold()},
       304, ""},
      {"204 that claims to be chunked",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n"), HttpStep::Hold()},
       204, ""},
      {"100 then the final reply in the same send",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 100 Continue\r\n\r\n" + HttpReply(200, "ok")),
        HttpStep::Hold()},
       200, "ok"},
      {"two interim replies, the final one byte by byte",
       {HttpStep::ReadRequest(), HttpStep::Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"),
        HttpStep::Pause(100), HttpStep::SendBytewise(HttpReply(200, kAnswer), 1), HttpStep::Hold()},
       200, kAnswer},
  };
  // A new server for each case, but the same client, so every case also shows that a previous
  // reply leaves no state behind.
  for (const Case& c : cases) {
    ScriptedHttpServer server(c.script);
    EXPECT_EQ(Post(server), 0) << c.name;
    EXPECT_EQ(client->status, c.status) << c.name;
    EXPECT_EQ(Body(), c.body) << c.name;
  }
}

// Replies that fail, with the code and a bound on how long it took.
TEST_F(SyncRequest, FailedReplies) {
  struct Case {
    const char* name;
    HttpScript script;
    int result;
    // Only an upper bound is used: these replies fail on their own content or on a close, not by
    // waiting out a time-out.
    int max_ms;
  } cases[] = {
      {"huge Content-Length",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x", "4194305"))},
       HTTPCLI_ERR_HEAD, 3000},
      {"negative Content-Length",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "x", "-3"))}, HTTPCLI_ERR_HEAD,
       3000},
      {"no status line",
       {HttpStep::ReadRequest(), HttpStep::Send("SIP/2.0 200 OK\r\n\r\n")}, HTTPCLI_ERR_HEAD,
       3000},
      {"head over 1024 bytes",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'x') + "\r\n\r\n")},
       HTTPCLI_ERR_IO, 3000},
      {"peer closes mid-body",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "partial", "100")),
        HttpStep::Close()},
       HTTPCLI_ERR_BODY, 3000},
      {"peer closes before any reply", {HttpStep::ReadRequest(), HttpStep::Close()},
       HTTPCLI_ERR_IO, 3000},
      // Reading 4 MiB is processor work, seconds of it under ThreadSanitizer on a
      // loaded machine; the bound only has to show the failure comes at the cap,
      // before the 10 s reply time-out.
      {"no Content-Length, over 4 MiB before the close",
       {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, std::string(4 * 1024 * 1024 + 1, 'z'), "none"))},
       HTTPCLI_ERR_BODY, 9000},
      {"chunked, cut by a close before the last chunk",
       {HttpStep::ReadRequest(), HttpStep::Send(zrtest::HttpChunkedReply({"part"}, false)), HttpStep::Close()},
       HTTPCLI_ERR_BODY, 3000},
      {"chunked, a size that is not hexadecimal",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n"), HttpStep::Hold()},
       HTTPCLI_ERR_BODY, 3000},
      {"chunked, a chunk over 4 MiB",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n"),
        HttpStep::Hold()},
       HTTPCLI_ERR_BODY, 3000},
      {"chunked, data longer than its size",
       {HttpStep::ReadRequest(),
        HttpStep::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n"),
        HttpStep::Hold()},
       HTTPCLI_ERR_BODY, 3000},
  };
  for (const Case& c : cases) {
    ScriptedHttpServer server(c.script);
    auto start = Clock::now();
    EXPECT_EQ(Post(server), c.result) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(c.max_ms)) << c.name;
    // Every failure, whatever its code, leaves the connection closed.
    EXPECT_EQ(client->channel->sock.load(), INVALID_SOCKET) << c.name;
  }
}

TEST_F(SyncRequest, PeerThatNeverAnswersTimesOutAfterTenSeconds) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Hold()});
  // The window of 9500 to 15000 ms brackets the 10 s reply time-out. After it the client must
  // close, which the server then sees.
  ExpectFailureAfter(server, HTTPCLI_ERR_TIMEOUT, 9500, 15000);
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
}

TEST_F(SyncRequest, BodyStoppingMidwayFailsAfterTheQuietBudget) {
  ScriptedHttpServer server(
      {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "half", "8")), HttpStep::Hold()});
  ExpectFailureAfter(server, HTTPCLI_ERR_BODY, 9500, 15000);
}

// Bytes that keep trickling in never stretch the body's time: a 4000-byte
// body at a byte per 20 ms (80 s) fails when its 10 s are up.
TEST_F(SyncRequest, BodyTricklingForeverFailsWhenItsTimeIsUp) {
  ScriptedHttpServer server({HttpStep::ReadRequest(),
                             HttpStep::Send(HttpReply(200, "", "4000")),
                             HttpStep::SendBytewise(std::string(4000, 'x'), 20)});
  ExpectFailureAfter(server, HTTPCLI_ERR_BODY, 9500, 15000);
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
}

// A body with no length that never ends (bytes every 50 ms) or stops
// without a close fails when its 10 s are up; it is never a success.
// A body without length that never ends: sent for ever, held, or chunks
// without end. One test a case, so that their waits run side by side.
enum class Unending { kEndless, kHeld, kEndlessChunks };

// Inherits SyncRequest, so each parameter gets its own client through the same SetUp and TearDown.
class SyncRequestUnending : public SyncRequest, public ::testing::WithParamInterface<Unending> {};

TEST_P(SyncRequestUnending, BodyWithoutLengthThatNeverEndsFailsWhenItsTimeIsUp) {
  HttpScript script;
  switch (GetParam()) {
    case Unending::kEndless:
      // A reply with no length, then a space every 50 ms: data never stops, so only the body's
      // total time can end it.
      script = {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "{\"res\":200", "none")),
                HttpStep::Endless(" ", 50)};
      break;
    case Unending::kHeld:
      // A partial body, then nothing, with the connection left open: no close ever marks its end.
      script = {HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, "{\"res\":", "none")), HttpStep::Hold()};
      break;
    case Unending::kEndlessChunks:
      // Chunked without the closing zero-size chunk, then one-byte chunks every 50 ms for ever.
      script = {HttpStep::ReadRequest(), HttpStep::Send(zrtest::HttpChunkedReply({"{\"res\":"}, false)),
                HttpStep::Endless("1\r\n \r\n", 50)};
      break;
  }
  ScriptedHttpServer server(script);
  ExpectFailureAfter(server, HTTPCLI_ERR_BODY, 9500, 15000);
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
}

// Gives readable names to the instantiated tests; "?" is reached only for a value outside the
// three enumerators.
std::string UnendingName(const ::testing::TestParamInfo<Unending>& info) {
  switch (info.param) {
    case Unending::kEndless: return "Endless";
    case Unending::kHeld: return "Held";
    case Unending::kEndlessChunks: return "EndlessChunks";
  }
  return "?";
}

INSTANTIATE_TEST_SUITE_P(Bodies, SyncRequestUnending,
                         ::testing::Values(Unending::kEndless, Unending::kHeld, Unending::kEndlessChunks),
                         UnendingName);

TEST_F(SyncRequest, ConnectAndUrlFailures) {
  int closed_port;
  {
    // The server is destroyed at the end of this block, so its port has no listener and a connect
    // to it is refused.
    ScriptedHttpServer gone(HttpScript{});
    closed_port = gone.port();
  }
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  // A refused connect is an I/O failure, not a URL refusal.
  EXPECT_EQ(onvif_httpcli_post_soap(client, refused.c_str(), "a", 1), HTTPCLI_ERR_IO);
  // .invalid is a reserved top-level name that never resolves, so the lookup fails and gives
  // HTTPCLI_ERR_IO.
  EXPECT_EQ(onvif_httpcli_post_soap(client, "http://no-such-host.invalid/x", "a", 1),
            HTTPCLI_ERR_IO);
  // A scheme other than http is refused as a URL with -1 before any connection, unlike the I/O
  // codes above.
  EXPECT_EQ(onvif_httpcli_post_soap(client, "ftp://127.0.0.1/x", "a", 1), -1);
  std::string long_path = "http://127.0.0.1:1/" + std::string(400, 'p');
  // A 400-character path is refused as a URL with -1, so port 1 is never relied on to answer.
  EXPECT_EQ(onvif_httpcli_post_soap(client, long_path.c_str(), "a", 1), -1);
}

TEST_F(SyncRequest, HeaderThatDoesNotFitIsRefusedUnsent) {
  ScriptedHttpServer server({HttpStep::ReadRequest(), HttpStep::Send(HttpReply(200, ""))});
  // A path of 251 characters, the leading slash and 250 letters.
  std::string url = server.url("/" + std::string(250, 'p'));
  // A 255-character path and the template still fit; a host that makes it
  // overflow cannot occur (64 bytes), so force it with a long template text.
  std::string wide = std::string(300, 'X') + HTTPCLI_SOAP_TEMPLATE;
  EXPECT_EQ(onvif_httpcli_request(client, url.c_str(), wide.c_str(), "a", 1), HTTPCLI_ERR_IO);
  // The connection is made and then closed, but nothing is sent: the overflow is found only after
  // connecting.
  ASSERT_TRUE(server.WaitForConnections(1, 3000));
  EXPECT_TRUE(server.WaitForClientCloses(1, 3000));
  server.Stop();
  ASSERT_EQ(server.received().size(), 1u);
  // The server recorded an empty request, so not even part of the head went out.
  EXPECT_EQ(server.received()[0], "");
}

}  // namespace

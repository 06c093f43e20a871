// Reply-head parsing: status lines, Content-Length lines, line splitting, URL
// splitting and the head/body split of received chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/net/http_head.h"
#include "sdk/net/httpcli.h"

namespace {

// A line must start with exactly "HTTP/" and a version, then spaces or tabs, then the code. A
// leading '+' is accepted. Each of these gives -1: a minus sign, no code, another or lowercase
// protocol name, a leading blank, or a code past int range.
TEST(HttpHead, StatusLines) {
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 401 Unauthorized", 401},
      {"HTTP/1.1    500", 500},
      {"HTTP/1.1\t404\tNot Found", 404},
      {"HTTP/2 204", 204},
      {"HTTP/1.1 +301 Moved", 301},
      {"HTTP/1.1", -1},
      {"HTTP/1.1 ", -1},
      {"HTTP/1.1 OK", -1},
      {"HTTP/ 200", -1},
      {"http/1.1 200 OK", -1},
      {"RTSP/1.0 200 OK", -1},
      {" HTTP/1.1 200", -1},
      {"HTTP/1.1 -5", -1},
      {"HTTP/1.1 99999999999", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(http_parse_status(c.line), c.status) << c.line;
  EXPECT_EQ(http_parse_status(nullptr), -1);
}

// The name must start the line and match case exactly. Spaces and tabs after the colon are
// skipped, and so is text after the number. A negative value is still accepted here, and an
// overflow saturates to INT64_MAX instead of failing; take_head refuses both, as
// ContentLengthVariants shows.
TEST(HttpHead, ContentLengthLines) {
  struct Case {
    const char* line;
    int accepted;
    int64_t length;
  } cases[] = {
      {"Content-Length: 42", 1, 42},
      {"Content-Length:42", 1, 42},
      {"Content-Length:\t 7 trailing", 1, 7},
      {"Content-Length: 0", 1, 0},
      {"Content-Length: -12", 1, -12},
      {"Content-Length: 99999999999999999999999", 1, INT64_MAX},
      {"content-length: 42", 0, 0},
      {"Content-length: 42", 0, 0},
      {" Content-Length: 42", 0, 0},
      {"Content-Length: abc", 0, 0},
      {"Content-Length:", 0, 0},
      {"Content-Type: text/xml", 0, 0},
  };
  for (const Case& c : cases) {
    int64_t length = 0;
    EXPECT_EQ(http_parse_content_length(c.line, &length), c.accepted) << c.line;
    if (c.accepted) {
      EXPECT_EQ(length, c.length) << c.line;
    }
  }
}

// The text "a\r\nb\nc\rd\r\n" covers each kind of break: CRLF after a, a lone LF after b, a lone
// CR after c and CRLF after d. Nothing follows the last break, so the call returns null and no
// empty fifth line appears.
TEST(HttpHead, NextLineSplitsAtCrLfCrOrLf) {
  char text[] = "a\r\nb\nc\rd\r\n";
  std::vector<std::string> lines;
  char* line = text;
  while (line) {
    // The call comes before the copy because it writes, in place, the terminator that ends the
    // current line.
    char* next = http_next_line(line);
    lines.emplace_back(line);
    line = next;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
  char last[] = "no end";
  EXPECT_EQ(http_next_line(last), nullptr);
}

TEST(HttpUrl, Split) {
  struct Case {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://10.0.0.5/onvif/device_service", 0, "10.0.0.5", 80, "/onvif/device_service"},
      {"http://cam.local:8080", 0, "cam.local", 8080, "/"},
      {"http://cam:0/x", 0, "cam", 80, "/x"},
      {"http://cam:/x", 0, "cam", 80, "/x"},
      {"http://h:554/a/b?c=d", 0, "h", 554, "/a/b?c=d"},
      {"xx http://h/p", 0, "h", 80, "/p"},
      {"https://h/p", -1, "", 0, ""},
      {"h/p", -1, "", 0, ""},
      {"http://h:70000/p", -1, "", 0, ""},
  };
  for (const Case& c : cases) {
    char host[64] = "";
    char path[256] = "";
    int port = -1;
    ASSERT_EQ(onvif_httpcli_split_url(c.url, host, sizeof(host), &port, path, sizeof(path)),
              c.result)
        << c.url;
    if (c.result != 0) continue;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
}

// 64 'h's need 65 bytes with the terminator, one more than the host buffer. "/" plus 300 'p's
// passes the 256-byte path buffer. Both URLs are refused, not cut short.
TEST(HttpUrl, HostOrPathTooLongForTheBufferFails) {
  std::string long_host = "http://" + std::string(64, 'h') + "/p";
  std::string long_path = "http://h/" + std::string(300, 'p');
  char host[64];
  char path[256];
  int port;
  EXPECT_EQ(onvif_httpcli_split_url(long_host.c_str(), host, sizeof(host), &port, path,
                                    sizeof(path)),
            -1);
  EXPECT_EQ(onvif_httpcli_split_url(long_path.c_str(), host, sizeof(host), &port, path,
                                    sizeof(path)),
            -1);
}

// A client record is enough: no socket is opened here.
class HeadTaking : public ::testing::Test {
protected:
  void SetUp() override {
    client = onvif_httpcli_create_default();
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override { onvif_httpcli_destroy(&client); }
  // Feeds the text in chunks of `chunk` bytes; the last take's result.
  int Feed(const std::string& text, size_t chunk) {
    // Resetting first keeps state from an earlier Feed in the same test, from the chunk loop or
    // the case table, from carrying over.
    onvif_httpcli_reset_reply(client);
    // r starts at 1, the result that keeps feeding; the loop stops at the first 0 (head complete)
    // or -1 (refused).
    int r = 1;
    for (size_t at = 0; at < text.size() && r == 1; at += chunk)
      r = onvif_httpcli_take_head(client, text.data() + at,
                                  static_cast<int>(std::min(chunk, text.size() - at)));
    return r;
  }
  onvif_httpcli* client = nullptr;
};

// The head is 38 bytes and the body 5. With chunk 1 or 2 the head ends exactly on a chunk
// boundary, so received is 0. With 3, the chunk at offset 36 carries one body byte, "h". With 17,
// the chunk at 34 carries 4 head bytes and all of "hello".
TEST_F(HeadTaking, ParsesWhateverTheChunking) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  for (size_t chunk : {1u, 2u, 3u, 17u, 4096u}) {
    ASSERT_EQ(Feed(reply, chunk), 0) << chunk;
    EXPECT_EQ(client->status, 200);
    EXPECT_EQ(client->content_length, 5u);
    EXPECT_STREQ(client->head, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    // Only the chunk that ends the head hands body bytes over.
    EXPECT_EQ(std::string(client->body.get(), client->received),
              std::string("hello").substr(0, client->received));
  }
}

// With no header the length is 0, yet bytes after the head still become the body. A lowercase name
// is ignored, and of two headers the first counts. The body is cut to the announced length, so
// "rest" with 2 gives "re". -1, 4194305, a saturated overflow and an unparseable status line are
// refused.
TEST_F(HeadTaking, ContentLengthVariants) {
  struct Case {
    const char* reply;
    int result;
    uint32_t length;
    const char* body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\nrest", 0, 0, "rest"},
      {"HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nrest", 0, 0, "rest"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nrest", 0, 2, "re"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\nabc", 0, 3, "abc"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", -1, 0, ""},
      {"garbage\r\n\r\n", -1, 0, ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Feed(c.reply, 4096), c.result) << c.reply;
    if (c.result != 0) continue;
    EXPECT_EQ(client->content_length, c.length) << c.reply;
    EXPECT_STREQ(client->body.get(), c.body) << c.reply;
  }
}

// 4194304 is the largest length accepted, since 4194305 is refused above. Capacity is reserved for
// all of it plus a terminator, although only 2 bytes arrived.
TEST_F(HeadTaking, BodyGrowsToTheAnnouncedLength) {
  ASSERT_EQ(Feed("HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\nab", 4096), 0);
  EXPECT_GE(client->body_capacity, 4194304u + 1);
  EXPECT_EQ(client->received, 2u);
  EXPECT_STREQ(client->body.get(), "ab");
}

TEST_F(HeadTaking, HeadOfMoreThan1024BytesFails) {
  std::string head = "HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'x') + "\r\n\r\n";
  // In 100-byte chunks the refusal comes partway through the long line, and head_length still
  // never passes HTTPCLI_HEAD_MAX.
  EXPECT_EQ(Feed(head, 100), -1);
  EXPECT_LE(client->head_length, HTTPCLI_HEAD_MAX);
  // Exactly 1024 bytes including the blank line is still a head.
  std::string fit = "HTTP/1.1 200 OK\r\nX: ";
  // The prefix is 17 + 3 = 20 bytes, so 1000 'x's and the 4-byte ending make exactly 1024.
  fit += std::string(1024 - fit.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(fit.size(), 1024u);
  EXPECT_EQ(Feed(fit, 1024), 0);
}

}  // namespace

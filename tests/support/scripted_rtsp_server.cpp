#include "tests/support/scripted_rtsp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zrtest {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSliceMs = 20;
constexpr int kRequestWaitMs = 15000;
constexpr int kCloseWaitMs = 5000;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

RtspRequest ParseRequest(const std::string& raw) {
  RtspRequest r;
  r.raw = raw;
  size_t end = raw.find("\r\n");
  std::string first = raw.substr(0, end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos) {
    r.method = first.substr(0, sp1);
    r.url = first.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
  }
  size_t at = end == std::string::npos ? raw.size() : end + 2;
  while (at < raw.size()) {
    size_t eol = raw.find("\r\n", at);
    if (eol == std::string::npos || eol == at) break;
    std::string line = raw.substr(at, eol - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos)
      r.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
    at = eol + 2;
  }
  if (r.has("cseq")) r.cseq = std::atoi(r.header("cseq").c_str());
  return r;
}
}  // namespace

struct ScriptedRtspServer::Conn {
  int index = 0;
  std::atomic<int> fd{-1};
  std::atomic<bool> eof{false};
  std::atomic<bool> vanish{false};
  std::atomic<bool> reader_done{false};
  size_t consumed = 0;  // requests of this connection answered so far
  std::thread script;
  std::thread reader;
};

RtspStep RtspStep::Reply(std::string method, std::string text) {
  RtspStep s;
  s.kind = kReply;
  s.method = std::move(method);
  s.data = std::move(text);
  return s;
}

RtspStep RtspStep::ReplyWith(std::string method, std::function<std::string(const RtspRequest&)> make) {
  RtspStep s;
  s.kind = kReply;
  s.method = std::move(method);
  s.reply = std::move(make);
  return s;
}

RtspStep RtspStep::Send(std::string bytes) {
  RtspStep s;
  s.kind = kSend;
  s.data = std::move(bytes);
  return s;
}

RtspStep RtspStep::Pause(int ms) {
  RtspStep s;
  s.kind = kPause;
  s.ms = ms;
  return s;
}

RtspStep RtspStep::Stream(std::vector<std::string> chunks, int gap_ms, int repeat) {
  RtspStep s;
  s.kind = kStream;
  s.chunks = std::move(chunks);
  s.ms = gap_ms;
  s.repeat = repeat;
  return s;
}

RtspStep RtspStep::Close() {
  RtspStep s;
  s.kind = kClose;
  return s;
}

RtspStep RtspStep::Vanish() {
  RtspStep s;
  s.kind = kVanish;
  return s;
}

RtspStep RtspStep::Hold() {
  RtspStep s;
  s.kind = kHold;
  return s;
}

std::string RtspReply(int status, const std::string& headers, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 551
                       ? "Option not supported" : "Error";
  std::string r = "RTSP/1.0 " + std::to_string(status) + " " + reason + "\r\nCSeq: {cseq}\r\n" + headers;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

std::string RtspInterleave(uint8_t channel, const std::vector<uint8_t>& packet) {
  std::string out;
  out.push_back('$');
  out.push_back(static_cast<char>(channel));
  out.push_back(static_cast<char>(packet.size() >> 8));
  out.push_back(static_cast<char>(packet.size() & 0xff));
  out.append(packet.begin(), packet.end());
  return out;
}

ScriptedRtspServer::ScriptedRtspServer(RtspScript script)
    : ScriptedRtspServer([script](int) { return script; }) {}

ScriptedRtspServer::ScriptedRtspServer(std::function<RtspScript(int)> scripts)
    : scripts_(std::move(scripts)), start_ms_(SteadyMs()) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedRtspServer::~ScriptedRtspServer() { Stop(); }

std::string ScriptedRtspServer::url(const std::string& path) const {
  return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
}

int64_t ScriptedRtspServer::now_ms() const { return SteadyMs() - start_ms_; }

void ScriptedRtspServer::Stop() {
  stop_.store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> hold(lock_);
    conns = conns_;
  }
  changed_.notify_all();
  for (auto& c : conns) {
    if (c->script.joinable()) c->script.join();
    if (c->reader.joinable()) c->reader.join();
    int fd = c->fd.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void ScriptedRtspServer::AcceptLoop() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    {
      std::lock_guard<std::mutex> hold(lock_);
      c->index = static_cast<int>(conns_.size());
      conns_.push_back(c);
    }
    changed_.notify_all();
    c->reader = std::thread([this, c] { ReadLoop(c); });
    c->script = std::thread([this, c] { RunScript(c); });
  }
}

void ScriptedRtspServer::ReadLoop(const std::shared_ptr<Conn>& c) {
  std::string buf;
  char chunk[4096];
  while (!stop_.load()) {
    if (c->vanish.load()) {
      linger l{1, 0};
      setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(c->fd.exchange(-1));
      c->eof.store(true);
      break;
    }
    pollfd p{c->fd, POLLIN, 0};
    int rc = ::poll(&p, 1, kSliceMs);
    if (rc <= 0) continue;
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      c->eof.store(true);
      changed_.notify_all();
      break;
    }
    buf.append(chunk, static_cast<size_t>(n));
    for (;;) {
      if (buf.empty()) break;
      if (buf[0] == '$') {
        if (buf.size() < 4) break;
        size_t len = (static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]);
        if (buf.size() < 4 + len) break;
        RtspFrame f;
        f.connection = c->index;
        f.channel = static_cast<uint8_t>(buf[1]);
        f.data.assign(buf.begin() + 4, buf.begin() + 4 + static_cast<long>(len));
        f.at_ms = now_ms();
        buf.erase(0, 4 + len);
        std::lock_guard<std::mutex> hold(lock_);
        frames_.push_back(std::move(f));
      } else {
        size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) break;
        RtspRequest r = ParseRequest(buf.substr(0, end + 4));
        r.connection = c->index;
        buf.erase(0, end + 4);
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(std::move(r));
      }
      changed_.notify_all();
    }
  }
  c->reader_done.store(true);
  changed_.notify_all();
}

bool ScriptedRtspServer::Sleep(int ms) const {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (stop_.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kSliceMs)));
  }
  return !stop_.load();
}

bool ScriptedRtspServer::SendAll(int fd, const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (stop_.load() || fd < 0) return false;
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, kSliceMs);
    } else {
      return false;
    }
  }
  return true;
}

void ScriptedRtspServer::RunScript(const std::shared_ptr<Conn>& c) {
  RtspScript script = scripts_(c->index);
  auto fail = [this, c](const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    errors_.push_back("connection " + std::to_string(c->index) + ": " + what);
  };
  for (const RtspStep& step : script) {
    if (stop_.load()) return;
    switch (step.kind) {
      case RtspStep::kReply: {
        RtspRequest request;
        {
          std::unique_lock<std::mutex> hold(lock_);
          auto mine = [&] {
            size_t n = 0;
            for (const auto& r : requests_)
              if (r.connection == c->index && n++ == c->consumed) {
                request = r;
                return true;
              }
            return false;
          };
          bool got = changed_.wait_for(hold, std::chrono::milliseconds(kRequestWaitMs), [&] {
            return mine() || stop_.load() || c->eof.load();
          });
          if (!got || request.method.empty()) {
            if (!stop_.load() && !c->eof.load()) {
              hold.unlock();
              fail("no " + step.method + " request came");
            }
            return;
          }
          ++c->consumed;
        }
        if (!step.method.empty() && request.method != step.method)
          fail("expected " + step.method + ", got " + request.method);
        std::string text = step.reply ? step.reply(request) : step.data;
        for (size_t at; (at = text.find("{cseq}")) != std::string::npos;)
          text.replace(at, 6, std::to_string(request.cseq));
        SendAll(c->fd, text);
        break;
      }
      case RtspStep::kSend:
        SendAll(c->fd, step.data);
        break;
      case RtspStep::kPause:
        Sleep(step.ms);
        break;
      case RtspStep::kStream:
        for (int round = 0; step.repeat == 0 || round < step.repeat; ++round) {
          for (const std::string& chunk : step.chunks) {
            if (stop_.load() || c->eof.load() || !SendAll(c->fd, chunk)) return;
            if (step.ms && !Sleep(step.ms)) return;
          }
        }
        break;
      case RtspStep::kClose: {
        ::shutdown(c->fd, SHUT_WR);
        auto end = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        while (!stop_.load() && !c->eof.load() && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        return;
      }
      case RtspStep::kVanish: {
        c->vanish.store(true);
        auto end = Clock::now() + std::chrono::milliseconds(kCloseWaitMs);
        while (!c->reader_done.load() && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        return;
      }
      case RtspStep::kHold:
        while (!stop_.load() && !c->eof.load())
          std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
        return;
    }
  }
}

int ScriptedRtspServer::connections() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(conns_.size());
}

std::vector<RtspRequest> ScriptedRtspServer::requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

std::vector<RtspFrame> ScriptedRtspServer::frames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return frames_;
}

std::vector<std::string> ScriptedRtspServer::errors() const {
  std::lock_guard<std::mutex> hold(lock_);
  return errors_;
}

bool ScriptedRtspServer::WaitFor(const std::function<bool()>& done, int ms) const {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  return done();
}

bool ScriptedRtspServer::WaitForMethod(const std::string& method, int ms) const {
  return WaitFor([&] {
    for (const auto& r : requests())
      if (r.method == method) return true;
    return false;
  }, ms);
}

}  // namespace zrtest

// Which datagrams heard in a LAN search's or bind's window are taken as
// answers to its request: everything that could be one, nothing that
// provably is not.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/c2d_lan_answer.h"

namespace {

// The session of every exchange in these tests. Check writes it in place of "{sess}" and also
// passes it to c2d_lan_answer as the session the request carried.
constexpr char kSession[] = "4f1c0de5a11ce5e55105ab1e0ddba11d";
constexpr char kDevice[] = "DEV-42";

// Case: one datagram and what c2d_lan_answer must decide about it. status is compared only when
// taken is true, so the 0 in rows that are not taken carries no meaning.
struct Case {
  const char* why;
  const char* datagram;  // {sess} stands for the exchange's session
  bool taken;
  int status;  // when taken
};

// Check: replaces only the first "{sess}" (6 characters) with kSession and parses the result. It
// then asks c2d_lan_answer with the command and device id that the exchange sent. status starts at
// 12345, so a taken answer has to write its own value over it.
void Check(const char* msg, const char* device_id, const Case& c) {
  std::string text = c.datagram;
  const size_t at = text.find("{sess}");
  if (at != std::string::npos) text.replace(at, 6, kSession);
  // A text that is not JSON parses to null, and that null is passed on as is. unique_ptr does not
  // call cJSON_Delete for a null pointer; otherwise it frees the tree when Check returns.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> json(cJSON_Parse(text.c_str()), cJSON_Delete);
  int status = 12345;
  EXPECT_EQ(c2d_lan_answer(json.get(), msg, kSession, device_id, &status), c.taken) << c.why << ": " << text;
  if (c.taken) EXPECT_EQ(status, c.status) << c.why << ": " << text;
}

// In these rows a datagram carrying our session is taken under any command, or under none. A
// datagram without a session is taken only under "c2d.search". A missing "res" reports -1. A
// session that is another text, or not a text, refuses the datagram. So do the requests
// themselves, which have neither res nor dev_id.
TEST(LanAnswer, Search) {
  const Case cases[] = {
      {"an answer with the session", R"({"msg": "c2d.search", "res": 200, "sess": "{sess}", "dev_id": "A"})", true, 200},
      {"a camera that does not echo the session", R"({"msg": "c2d.search", "res": 200, "dev_id": "A"})", true, 200},
      {"a null session", R"({"msg": "c2d.search", "res": 200, "sess": null, "dev_id": "A"})", true, 200},
      {"an answer without res", R"({"msg": "c2d.search", "dev_id": "A", "sess": "{sess}"})", true, -1},
      {"another search's answer", R"({"msg": "c2d.search", "res": 200, "sess": "other", "dev_id": "A"})", false, 0},
      {"a session that is no text", R"({"msg": "c2d.search", "res": 200, "sess": 7})", false, 0},
      {"our own request", R"({"msg": "c2d.search", "sess": "{sess}"})", false, 0},
      {"another client's request", R"({"msg": "c2d.search", "sess": "other"})", false, 0},
      {"a request without a session", R"({"msg": "c2d.search"})", false, 0},
      // The session ties an answer to this search whatever it names itself.
      {"the session, another command", R"({"msg": "c2d.bind_user", "res": 200, "sess": "{sess}"})", true, 200},
      {"the session, no command", R"({"res": 200, "sess": "{sess}", "dev_id": "A"})", true, 200},
      {"the session, a command of its own", R"({"msg": "c2d.search_ack", "res": 201, "sess": "{sess}"})", true, 201},
      {"the session, a command that is no text", R"({"msg": 5, "sess": "{sess}", "dev_id": "A"})", true, -1},
      {"no session, another command", R"({"msg": "c2d.bind_user", "res": 200, "dev_id": "A"})", false, 0},
      {"no session, no command", R"({"res": 200, "dev_id": "A"})", false, 0},
      {"another session, another command", R"({"msg": "c2d.bind_user", "res": 200, "sess": "other"})", false, 0},
      {"not an object", R"(["c2d.search", 200])", false, 0},
      {"not JSON", "c2d.search", false, 0},
  };
  // A search names no device, so nullptr is passed as the device id, and only the session, the
  // command and the request shape decide.
  for (const Case& c : cases) Check("c2d.search", nullptr, c);
}

// Without a session, a bind answer is taken when its dev_id is kDevice or when it has no dev_id at
// all. Rows 200, 202 and -99 show that any integer "res" is passed through. A res that is missing,
// null or a string gives -1.
TEST(LanAnswer, Bind) {
  const Case cases[] = {
      {"an answer with session and device", R"({"msg": "c2d.bind_user", "res": 200, "sess": "{sess}", "dev_id": "DEV-42"})", true, 200},
      {"no session, the device", R"({"msg": "c2d.bind_user", "res": 202, "dev_id": "DEV-42"})", true, 202},
      {"no session, no device", R"({"msg": "c2d.bind_user", "res": -99})", true, -99},
      {"the session, no device", R"({"msg": "c2d.bind_user", "res": 201, "sess": "{sess}"})", true, 201},
      {"no res", R"({"msg": "c2d.bind_user", "sess": "{sess}", "dev_id": "DEV-42"})", true, -1},
      {"res null", R"({"msg": "c2d.bind_user", "res": null, "dev_id": "DEV-42"})", true, -1},
      {"res no number", R"({"msg": "c2d.bind_user", "res": "200"})", true, -1},
      {"another bind's answer", R"({"msg": "c2d.bind_user", "res": 200, "sess": "other", "dev_id": "DEV-42"})", false, 0},
      {"another device's answer", R"({"msg": "c2d.bind_user", "res": 200, "dev_id": "DEV-77"})", false, 0},
      // Every camera hears the bind; one answering with its own id still
      // answers this bind.
      {"another device, this session", R"({"msg": "c2d.bind_user", "res": 205, "sess": "{sess}", "dev_id": "CAM-9"})", true, 205},
      {"our own request",
       R"({"msg": "c2d.bind_user", "sess": "{sess}", "t_s": 1, "k": "x", "dev_id": "DEV-42", "bind_user": "u", "bind_pass": "p"})",
       false, 0},
      {"a request without a session",
       R"({"msg": "c2d.bind_user", "t_s": 1, "k": "x", "dev_id": "DEV-42", "bind_user": "u", "bind_pass": "p"})", false, 0},
      {"the session, a search answer", R"({"msg": "c2d.search", "res": 200, "sess": "{sess}"})", true, 200},
      {"the session, no command", R"({"res": 206, "sess": "{sess}", "dev_id": "DEV-42"})", true, 206},
      {"no session, a search answer", R"({"msg": "c2d.search", "res": 200, "dev_id": "DEV-42"})", false, 0},
      {"no session, no command", R"({"res": 200, "dev_id": "DEV-42"})", false, 0},
      {"our own request under another name",
       R"({"msg": "c2d.bind", "sess": "{sess}", "dev_id": "DEV-42", "bind_user": "u", "bind_pass": "p"})", false, 0},
  };
  // kDevice is passed as the device the bind was sent to. That is what refuses "DEV-77" when there
  // is no session.
  for (const Case& c : cases) Check("c2d.bind_user", kDevice, c);
}

}  // namespace

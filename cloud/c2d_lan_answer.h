#pragma once
// Which datagrams heard in a LAN command's window answer its request. Only
// what provably is no answer is left out: cameras need not echo the
// request's session, name the command in "msg" nor carry a "res".
#include <cstddef>
#include <string>

struct cJSON;

// True when `json` may be a camera's answer to this exchange's request of
// command `msg` (session `session`; `device_id` the bind's device, null for a
// search), with *status its "res" (-1 when it has none or it is no number).
// One carrying the exchange's session answers it whatever its "msg" says;
// one without a session must name the command. False for anything else: not
// an object, another exchange's session, no session and another command or
// none, a bind answer without a session naming another device, or a request
// (ours looped back or another client's).
bool c2d_lan_answer(const cJSON* json, const char* msg, const std::string& session,
                    const char* device_id, int* status);
// The same for a datagram's text (`length` bytes), parsed as JSON.
bool c2d_lan_datagram_answer(const char* text, size_t length, const char* msg,
                             const std::string& session, const char* device_id, int* status);

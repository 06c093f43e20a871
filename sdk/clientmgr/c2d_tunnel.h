#pragma once
// Device commands through a P2P tunnel: compact JSON framed "===<length>$$$",
// tokens "k" over the time and a value shared with the devices, protected
// credentials. Codes: -2 no manager list, ZR_DEVCMD_NOT_ENCRYPTED (-12) a
// protected field the RSA wrapper refused (nothing is sent), -1 manager not
// registered, -3 not one of the manager's tunnels, -4 nothing sent (or the
// request too long),
// -5 receive failed (or the tunnel was closed meanwhile), -6 no complete
// reply after 50 empty reads of 100 ms or within 10 s of the request (a
// bind: of its last "res" 202, and 60 s in all), -7 the reply is not JSON or has no integer "res"; else the reply's "res".
#include <cstdint>
#include <string>

#include "sdk/clientmgr/clientmgr.h"

// 200 with the reply (compact JSON) in *reply, or a code.
int c2d_get_devinfo(clientmgr* manager, intptr_t tunnel, const char* user, const char* password,
                    std::string* reply);
// 200 or a code; replies "res" 202 mean the device is still working.
int c2d_bind_user(clientmgr* manager, intptr_t tunnel, const char* server_address, const char* device_name,
                  const char* user, const char* password, const char* bind_user, const char* bind_password,
                  int onvif_port);
// 0 when the command was written (no reply is read), else a code.
int c2d_ptz(clientmgr* manager, intptr_t tunnel, int channel, int stream, int motion, int speed);

// The token value shared with the devices (a setting, 16 characters).
std::string c2d_tunnel_token();

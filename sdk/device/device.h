#pragma once
// The device layer as the exports and the library's start and stop use it.
#include <cstdint>

#include "ZROnvif.h"
#include "sdk/device/dev_events.h"

// A device connection: the handle (its ONVIF device context's address) or 0.
ZRHandle ONVIF_EASY_CreateDevConnect(const char* peer_id, const char* host, int port,
                                     const char* user, const char* password);
void ONVIF_EASY_ReleaseDevConnect(ZRHandle handle);
// Restarts the configuration sequence at GetServices.
void ONVIF_EASY_GetDevConfig(ZRHandle handle);

// Starts an operation of the configuration sequence: nothing for handle 0 or
// an absent record; at most 8 argument bytes are kept.
void dev_start_op(ZRHandle handle, int operation, const void* argument, int length);

// The poll thread that ticks every device every 100 ms.
void onvif_poll_start();
void onvif_poll_stop();

int ONVIF_EASY_GetVideoSourceCount(ZRHandle handle);
int ONVIF_EASY_GetVideoStreamCount(ZRHandle handle, int source);
int ONVIF_EASY_GetStreamParams(ZRHandle handle, int source, int stream, ZRCliStreamParams* out);

int ONVIF_EASY_IsPTZSupport(ZRHandle handle);
int ONVIF_EASY_PTZCtrl(ZRHandle handle, int channel, int stream, int command, int speed);
double ptz_speed_to_range(double value, double minimum, double maximum);

// Sample program: starts the library, registers a callback that prints every
// event in words, and stops it again.
#include <cstdio>
#include <cstring>
#include <string>

#include "ZROnvif.h"

namespace {

const char* EventName(int event) {
  switch (event) {
    case ZR_EV_GET_SERVICES: return "GetServices answered";
    case ZR_EV_GET_SERVICE_CAPABILITIES: return "GetServiceCapabilities answered";
    case ZR_EV_GET_CAPABILITIES: return "GetCapabilities answered";
    case ZR_EV_GET_VIDEO_SOURCES: return "GetVideoSources answered";
    case ZR_EV_GET_VIDEO_ENCODER_CONFIGURATIONS: return "GetVideoEncoderConfigurations answered";
    case ZR_EV_GET_VIDEO_SOURCE_CONFIGURATIONS: return "GetVideoSourceConfigurations answered";
    case ZR_EV_GET_AUDIO_SOURCES: return "GetAudioSources answered";
    case ZR_EV_GET_AUDIO_ENCODER_CONFIGURATIONS: return "GetAudioEncoderConfigurations answered";
    case ZR_EV_PTZ_GET_NODES: return "PTZ GetNodes answered";
    case ZR_EV_PTZ_GET_CONFIGURATIONS: return "PTZ GetConfigurations answered";
    case ZR_EV_PTZ_GET_CONFIGURATION_OPTIONS: return "PTZ GetConfigurationOptions answered";
    case ZR_EV_GET_PROFILES: return "GetProfiles answered";
    case ZR_EV_GET_STREAM_URI: return "GetStreamUri answered";
    case ZR_EV_HTTP_BAD_REQUEST: return "operation refused (HTTP 400)";
    case ZR_EV_DEVICE_REACHABLE: return "device reachable";
    case ZR_EV_DEVICE_UNREACHABLE: return "device unreachable";
    case ZR_EV_PROFILES_READ: return "profiles read";
    case ZR_EV_CONFIG_COMPLETE: return "configuration complete";
    case CB_RES_STARTPLAY: return "play connection result";
    case ZR_EV_RENDER_OPENED: return "video renderer opened";
    case ZR_EV_RENDER_OPEN_FAILED: return "renderer or audio output failed";
    case ZR_EV_PLAY_STOPPING: return "play stopping";
    case ZR_EV_SNAPSHOT_WRITTEN: return "snapshot written";
    case ZR_EV_SNAPSHOT_FAILED: return "snapshot failed";
    case ZR_EV_SEARCH_FOUND: return "device found";
    case ZR_EV_SEARCH_DONE: return "search finished";
    default: return "event";
  }
}

void OnEvent(void*, ZRHandle handle, int event, int status, int param, const void* data,
             int length) {
  std::string text;
  if (data && length > 0) text.assign(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), length));
  std::printf("[%#lx] %s (code %d, status %d, param %d)%s%s\n", static_cast<long>(handle),
              EventName(event), event, status, param, text.empty() ? "" : ": ", text.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("ZROnvif sample: initialising the library\n");
  ZRCliInit();
  ZRCliSetCallback(&OnEvent, nullptr);

  char cipher[173] = {};
  ZRCAesEncrypt("hello camera", cipher, "sample-key");
  char plain[129] = {};
  ZRCAesDecrypt(cipher, plain, "sample-key");
  std::printf("text encryption: \"hello camera\" -> %s -> \"%s\"\n", cipher, plain);

  if (argc > 1) {
    std::printf("device %s: device connections are not part of this build yet\n", argv[1]);
  }
  ZRCliUnInit();
  std::printf("library stopped\n");
  return 0;
}

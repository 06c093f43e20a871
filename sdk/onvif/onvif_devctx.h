#pragma once
// The ONVIF device context: one per device connection, its address is the
// device handle. Live while it is in the device-context registry; every
// operation and getter checks membership under the registry's lock.
#include <cstddef>
#include <cstdint>

struct onvif_httpcli;

constexpr size_t ONVIF_HOST_SIZE = 64;
constexpr size_t ONVIF_USER_SIZE = 32;
constexpr size_t ONVIF_PASSWORD_SIZE = 32;
constexpr size_t ONVIF_PEER_ID_SIZE = 64;
constexpr size_t ONVIF_ADDRESS_SIZE = 256;  // service addresses, stream URIs, paths
constexpr size_t ONVIF_TOKEN_SIZE = 64;     // tokens and names: 63 characters and a NUL
constexpr size_t ONVIF_PENDING_ARG_SIZE = 2048;

constexpr int ONVIF_MAX_VIDEO_SOURCES = 32;
constexpr int ONVIF_MAX_AUDIO_SOURCES = 32;
constexpr int ONVIF_MAX_VIDEO_SOURCE_CONFIGS = 8;
constexpr int ONVIF_MAX_VIDEO_ENCODER_CONFIGS = 8;
constexpr int ONVIF_MAX_AUDIO_ENCODER_CONFIGS = 8;
constexpr int ONVIF_MAX_CHANNELS = 32;
constexpr int ONVIF_MAX_STREAMS = 4;
constexpr int ONVIF_MAX_PTZ_NODES = 32;
constexpr int ONVIF_MAX_PTZ_CONFIGS = 32;

// Service kinds as onvif_has_service numbers them.
enum onvif_service_kind {
  ONVIF_SERVICE_DEVICE = 0,
  ONVIF_SERVICE_MEDIA = 1,
  ONVIF_SERVICE_PTZ = 2,
  ONVIF_SERVICE_EVENTS = 3,
  ONVIF_SERVICE_IMAGING = 4,
  ONVIF_SERVICE_ANALYTICS = 5,
};

struct onvif_service {
  int flag;  // 1 when GetCapabilities found the address
  char address[ONVIF_ADDRESS_SIZE];
};

// Device capabilities read by GetServiceCapabilities and GetCapabilities: one
// byte per boolean, an int per counter, named after the ONVIF capability.
struct onvif_device_caps {
  // Network
  uint8_t ip_filter;
  uint8_t zero_configuration;
  uint8_t ip_version6;
  uint8_t dyn_dns;
  uint8_t dot11_configuration;
  uint8_t hostname_from_dhcp;
  uint8_t dhcp_v6;
  int dot1x_configurations;
  int ntp;
  // System
  uint8_t discovery_resolve;
  uint8_t discovery_bye;
  uint8_t remote_discovery;
  uint8_t system_backup;
  uint8_t system_logging;
  uint8_t firmware_upgrade;
  uint8_t http_firmware_upgrade;
  uint8_t http_system_backup;
  uint8_t http_system_logging;
  uint8_t http_support_information;
  uint8_t storage_configuration;
  // Security
  uint8_t tls1_0;
  uint8_t tls1_1;
  uint8_t tls1_2;
  uint8_t onboard_key_generation;
  uint8_t access_policy_config;
  uint8_t default_access_policy;
  uint8_t dot1x;
  uint8_t remote_user_handling;
  uint8_t x509_token;
  uint8_t saml_token;
  uint8_t kerberos_token;
  uint8_t username_token;
  uint8_t http_digest;
  uint8_t rel_token;
  int supported_eap_methods;
  // IO
  int input_connectors;
  int relay_outputs;
};

struct onvif_video_source {
  char token[ONVIF_TOKEN_SIZE];
};

struct onvif_audio_source {
  char token[ONVIF_TOKEN_SIZE];
  int channels;
};

struct onvif_video_source_config {
  char token[ONVIF_TOKEN_SIZE];
  char name[ONVIF_TOKEN_SIZE];
  char source_token[ONVIF_TOKEN_SIZE];
  int use_count;
  int x, y, width, height;
};

// Encodings: video 0 JPEG, 1 MPEG4, 2 H264; audio 0 G711, 1 G726, 2 AAC.
struct onvif_video_encoder_config {
  char token[ONVIF_TOKEN_SIZE];
  int encoding;
  int width, height;
  double quality;
  int frame_rate_limit;
  int bitrate_limit;
};

struct onvif_audio_encoder_config {
  char token[ONVIF_TOKEN_SIZE];
  int encoding;
  int bitrate;      // as the device gives it
  int sample_rate;  // as the device gives it (kHz)
};

struct onvif_stream {
  char profile_token[ONVIF_TOKEN_SIZE];
  int video_encoder_index;  // -1 when the profile has none or the token is unknown
  int audio_encoder_index;  // -1 likewise
  char uri[ONVIF_ADDRESS_SIZE];
};

// A channel is a video source; its streams are the profiles that use it.
struct onvif_channel {
  int stream_count;  // 0 to 4
  onvif_stream streams[ONVIF_MAX_STREAMS];
  int ptz_node_index;  // starts at 0; -1 when the channel's profiles name no node
};

// A PTZ space; one-dimensional spaces use x only.
struct onvif_ptz_space {
  int present;
  float x_min, x_max, y_min, y_max;
};

// The whole record is what onvif_get_channel_ptz_node copies out.
struct onvif_ptz_node {
  char token[ONVIF_TOKEN_SIZE];
  onvif_ptz_space abs_pantilt_position;
  onvif_ptz_space abs_zoom_position;
  onvif_ptz_space rel_pantilt_translation;
  onvif_ptz_space rel_zoom_translation;
  onvif_ptz_space cont_pantilt_velocity;
  onvif_ptz_space cont_zoom_velocity;
  onvif_ptz_space pantilt_speed;
  float default_pantilt_speed_x, default_pantilt_speed_y;
  onvif_ptz_space zoom_speed;
  float default_zoom_speed;
  int ptz_timeout_min, ptz_timeout_max;  // seconds
  int default_ptz_timeout;               // seconds
  int max_presets;
  uint8_t home_supported;
  int preset_tour_supported;
  int preset_tour_max_presets;
  int preset_tour_start, preset_tour_stop, preset_tour_pause;
};

struct onvif_ptz_config {
  int node_index;
  char token[ONVIF_TOKEN_SIZE];
};

struct onvif_devctx;
// Run by the completion dispatcher under the registry lock; 0 when the data
// was read, -1 otherwise (ignored).
using onvif_reply_parser = int (*)(onvif_devctx* ctx);

struct onvif_devctx {
  char host[ONVIF_HOST_SIZE];
  uint16_t port;
  char user[ONVIF_USER_SIZE];
  char password[ONVIF_PASSWORD_SIZE];
  char peer_id[ONVIF_PEER_ID_SIZE];
  onvif_reply_parser reply_parser;
  // GetStreamUri: two ints (channel, stream); GetConfigurationOptions: the
  // NUL-terminated configuration token.
  unsigned char pending_arg[ONVIF_PENDING_ARG_SIZE];
  onvif_httpcli* async_client;  // every asynchronous operation
  onvif_httpcli* sync_client;   // the synchronous PTZ moves

  // Service blocks. The device address starts as
  // "http://<host>:<port>/onvif/device_service"; the device block has no flag
  // of its own (the device service is always present).
  onvif_service device_service;
  onvif_service media_service;
  onvif_service ptz_service;
  onvif_service events_service;
  onvif_service imaging_service;
  onvif_service analytics_service;
  char deviceio_address[ONVIF_ADDRESS_SIZE];

  onvif_device_caps caps;

  // Media results.
  int video_source_count;
  onvif_video_source video_sources[ONVIF_MAX_VIDEO_SOURCES];
  int audio_source_count;
  onvif_audio_source audio_sources[ONVIF_MAX_AUDIO_SOURCES];
  int video_source_config_count;
  onvif_video_source_config video_source_configs[ONVIF_MAX_VIDEO_SOURCE_CONFIGS];
  int video_encoder_config_count;
  onvif_video_encoder_config video_encoder_configs[ONVIF_MAX_VIDEO_ENCODER_CONFIGS];
  int audio_encoder_config_count;
  onvif_audio_encoder_config audio_encoder_configs[ONVIF_MAX_AUDIO_ENCODER_CONFIGS];
  int channel_count;
  onvif_channel channels[ONVIF_MAX_CHANNELS];

  // PTZ results.
  int ptz_node_count;
  onvif_ptz_node ptz_nodes[ONVIF_MAX_PTZ_NODES];
  int ptz_config_count;
  onvif_ptz_config ptz_configs[ONVIF_MAX_PTZ_CONFIGS];
};

// Allocates and fills a context (zero-filled; only non-empty texts are
// copied), creates its asynchronous and synchronous clients and registers it.
// Null when memory or a client cannot be made, or a text does not fit its
// field (host and peer id 63 characters, user and password 31).
onvif_devctx* onvif_devctx_create(const char* host, int port, const char* user,
                                  const char* password, const char* peer_id);
// Under the registry lock, only when registered: leaves the asynchronous
// table, closes and destroys both clients, unregisters and frees.
void onvif_devctx_destroy(onvif_devctx* ctx);
// onvif_unregister_device_callback, then onvif_devctx_destroy.
void onvif_devctx_release(onvif_devctx* ctx);
// Under the registry lock, when registered: leaves the asynchronous table,
// then closes the asynchronous client's connection.
void onvif_devctx_abort(onvif_devctx* ctx);
// Destroys every context still registered (layer stop).
void onvif_devctx_destroy_all();

// The registry lock (recursive). Held by every wrapper, getter and parser.
void onvif_registry_lock();
void onvif_registry_unlock();
// Membership; call with the registry lock held.
bool onvif_devctx_is_live(const void* ctx);

class OnvifRegistryLock {
public:
  OnvifRegistryLock() { onvif_registry_lock(); }
  ~OnvifRegistryLock() { onvif_registry_unlock(); }
  OnvifRegistryLock(const OnvifRegistryLock&) = delete;
  OnvifRegistryLock& operator=(const OnvifRegistryLock&) = delete;
};

// The locked-wrapper pattern: under the registry lock, op(ctx) when the
// context is live, else -1.
template <typename Op>
int onvif_with_devctx(onvif_devctx* ctx, Op&& op) {
  OnvifRegistryLock hold;
  if (!ctx || !onvif_devctx_is_live(ctx)) return -1;
  return op(ctx);
}

// Bounded copy of a NUL-terminated text into a fixed field: the field is
// always NUL-terminated. 0 when it fitted, -1 when it was cut (or src null,
// which empties the field).
int onvif_copy_field(char* dst, size_t size, const char* src);

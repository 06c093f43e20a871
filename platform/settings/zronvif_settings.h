#pragma once
// The settings of libZROnvif (and of the SDK layers P2PTandu is built from):
// ZRONVIF_<NAME>. Every default is a placeholder under .invalid or empty, so
// nothing outside is reached until a deployment sets its values.
#include <string>

#include "platform/settings/settings_table.h"

inline constexpr char kZronvifSettingPrefix[] = "ZRONVIF_";

inline constexpr setting_row kZronvifSettings[] = {
    {"CLOUD_SERVER", "cloud.zronvif.invalid",
     "the cloud's host: the user API is http://<server>:3000/webapi/client when a login names "
     "no server"},
    {"CLOUD_APP_KEY", "00000000-0000-4000-8000-000000000000",
     "the application key sent while logged out (a 36-character GUID text)"},
    {"CLOUD_APP_SECRET", "zr-placeholder16",
     "the application secret mixed into signatures while logged out (16 characters)"},
    // The two moduli are public halves of 512-bit keys made for this build,
    // whose private halves were not kept.
    {"CLOUD_RSA_PUBLIC_KEY",
     "c689636ec0ad45bfed290d81fed149365e500c38231696081a699a5a76e29eae"
     "55ac35b63497b488a3e8fe0d4bb64c746b465e2c7bbf788f50d49fab3a881641",
     "the modulus (hexadecimal) that protects the cloud's secret members"},
    {"DEVICE_RSA_PUBLIC_KEY",
     "d7304ef323317bc1648b258fcff88263ecf41fbcddd92207df4e350cdcc48d30"
     "98ea12512fec068a15d22d5854b01293cfa7ecf2a86bea7ae481777b7f8225eb",
     "the modulus (hexadecimal) that encrypts credentials in device commands"},
    {"P2P_SERVER", "p2p-nat.invalid",
     "the NAT server the P2P service starts against: host or host:port (port 8000)"},
    {"P2P_REPORT_SERVER", "p2p-report.invalid", "the P2P service's report server"},
    {"C2D_TUNNEL_TOKEN", "0000000000000000",
     "the 16-character token of device commands through a P2P tunnel (PTZ included)"},
    {"C2D_LAN_TOKEN", "0000000000000000",
     "the 16-character token of device commands on the local network"},
    {"ONVIF_TNSN_NAMESPACE", "http://www.vendor.invalid/2011/event/topics",
     "the vendor's event-topics namespace in SOAP envelopes"},
    {"DEBUG_OUTPUT", "", "trace lines: unset or empty nowhere, syslog the system log, else the console"},
    {"AUDIO_BACKEND", "alsa", "sound playback and capture: alsa, wav (files) or null"},
    {"AUDIO_DEVICE", "default", "the ALSA device the alsa backend plays on and captures from"},
    {"AUDIO_PLAYBACK_FILE", "", "the WAV file the wav backend plays into"},
    {"AUDIO_CAPTURE_FILE", "", "the WAV file the wav backend captures (the microphone) from"},
    {"AUDIO_CODEC_PLUGIN", "",
     "the absolute path of the audio codec library; unset: looked for beside the library"},
};

// A setting of this table by name (e.g. "CLOUD_SERVER"): $ZRONVIF_<name> when
// set (with `empty_is_unset`, when set and not empty), else its default.
inline std::string zr_setting(const char* name, bool empty_is_unset = false) {
  return setting_value(kZronvifSettingPrefix, kZronvifSettings, name, empty_is_unset);
}

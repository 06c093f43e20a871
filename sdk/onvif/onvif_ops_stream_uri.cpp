// GetStreamUri: the RTSP address of one (channel, stream), asked by its
// profile token. The address is kept as the device gives it.
#include <cstring>
#include <memory>
#include <string>

#include "sdk/onvif/onvif_ops.h"
#include "sdk/onvif/onvif_ops_common.h"
#include "sdk/onvif/onvif_reply.h"
#include "sdk/onvif/soap.h"
#include "sdk/onvif/xml_escape.h"
#include "sdk/runtime/bounded_copy.h"

namespace {

// Each index must lie below both the count the device reported and the array bound, so a count
// larger than the arrays cannot lead to an index past them.
bool stream_in_range(const onvif_devctx* ctx, int channel, int stream) {
  if (channel < 0 || channel >= ctx->channel_count || channel >= ONVIF_MAX_CHANNELS) return false;
  int streams = ctx->channels[channel].stream_count;
  return stream >= 0 && stream < streams && stream < ONVIF_MAX_STREAMS;
}

// Packs channel then stream as two raw ints at the start of pending_arg. load_pending reads them
// back in the same layout, so the reply reader knows which stream the answer is for.
void store_pending(onvif_devctx* ctx, int channel, int stream) {
  std::memcpy(ctx->pending_arg, &channel, sizeof channel);
  std::memcpy(ctx->pending_arg + sizeof channel, &stream, sizeof stream);
}

void load_pending(const onvif_devctx* ctx, int* channel, int* stream) {
  std::memcpy(channel, ctx->pending_arg, sizeof *channel);
  std::memcpy(stream, ctx->pending_arg + sizeof *channel, sizeof *stream);
}

}  // namespace

int onvif_build_GetStreamUri(onvif_devctx* ctx, const char* profile_token, char* text,
                             size_t size) {
  std::string body =
      "<trt:GetStreamUri><trt:StreamSetup>"
      "<tt:Stream>RTP-Unicast</tt:Stream>"
      "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
      "</trt:StreamSetup>"
      "<trt:ProfileToken>";
  body += xml_escape(profile_token);
  body += "</trt:ProfileToken></trt:GetStreamUri>";
  return onvif_ops_build(ctx, text, size, "soap tds trt tt", true, body.c_str());
}

int onvif_read_GetStreamUri(onvif_devctx* ctx, xmlXPathContextPtr xpath) {
  int channel = -1;
  int stream = -1;
  load_pending(ctx, &channel, &stream);
  // The stored pair is checked only against the array bounds, not against the current counts.
  if (channel < 0 || channel >= ONVIF_MAX_CHANNELS || stream < 0 || stream >= ONVIF_MAX_STREAMS) {
    return -1;
  }
  onvif_stream& target = ctx->channels[channel].streams[stream];
  // Without a node the URI is emptied. An address longer than the field is
  // refused whole: a cut address would look right and lead elsewhere.
  std::memset(target.uri, 0, sizeof target.uri);
  std::unique_ptr<xmlChar, XmlTextFree> text(xpath_string(xpath, "//trt:MediaUri/tt:Uri"));
  // No Uri text gives -1, and the URI has already been cleared.
  if (!text) return -1;
  if (!bounded_copy(target.uri, sizeof target.uri, reinterpret_cast<const char*>(text.get()),
                    CopyOverflow::kRefuse)) {
    // onvif_read_answer passes this status on, so it is posted in place of 200.
    return ONVIF_STATUS_TOO_LONG;
  }
  return 0;
}

int onvif_parse_GetStreamUri(onvif_devctx* ctx) {
  return onvif_reply_frame(ctx, ZR_EV_GET_STREAM_URI);
}

int onvif_send_GetStreamUri(onvif_devctx* ctx, int channel, int stream) {
  if (!stream_in_range(ctx, channel, stream)) return -1;
  // Zero-filled request buffer; with nothrow, a failed allocation returns -1 instead of throwing.
  std::unique_ptr<char[]> text(new (std::nothrow) char[SOAP_REQUEST_SIZE]());
  if (!text) return -1;
  const char* token = ctx->channels[channel].streams[stream].profile_token;
  if (onvif_build_GetStreamUri(ctx, token, text.get(), SOAP_REQUEST_SIZE) < 0) return -1;
  // Stored only after the request has been built, just before sending. A failed build leaves the
  // previous pair untouched.
  store_pending(ctx, channel, stream);
  return onvif_send_async(ctx, ctx->media_service.address, text.get(), onvif_parse_GetStreamUri);
}

int zronvif_dm_GetStreamUri_async(onvif_devctx* ctx, int channel, int stream) {
  // The indexes are captured by value, so the callable does not depend on the caller's variables.
  return onvif_with_devctx(
      ctx, [channel, stream](onvif_devctx* c) { return onvif_send_GetStreamUri(c, channel, stream); });
}

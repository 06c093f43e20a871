// GDI+ drawing over cairo.
#include "platform/gdiplus/graphics.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

#include "platform/gdi/gdi_target.h"

#include <atomic>

namespace Gdiplus {
namespace {
// The largest width or height a new Bitmap accepts.
constexpr int kMaxSide = 16384;
// Counts live Images and Graphics, including ones whose construction failed, since each destructor
// decrements it.
std::atomic<unsigned> g_live{0};

// GDI+ channels are 0 to 255; cairo takes 0.0 to 1.0.
void SetColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.GetR() / 255.0, c.GetG() / 255.0, c.GetB() / 255.0,
                        c.GetA() / 255.0);
}

// Any cap other than round or square is drawn as cairo's butt cap.
cairo_line_cap_t Cap(LineCap c) {
  return c == LineCapRound ? CAIRO_LINE_CAP_ROUND
                           : c == LineCapSquare ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT;
}

// Builds a unit circle under a translated and scaled matrix, then restores it: the path keeps the
// ellipse shape while a later stroke's width stays unscaled.
void EllipsePath(cairo_t* cr, REAL x, REAL y, REAL w, REAL h) {
  cairo_save(cr);
  cairo_translate(cr, x + w / 2.0, y + h / 2.0);
  cairo_scale(cr, w / 2.0, h / 2.0);
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// Reads a PNG out of a stream's bytes.
struct PngReader {
  const uint8_t* data;
  size_t size, at;
};
// Cairo asks for exact byte counts; a request past the end fails the read, so a truncated PNG
// makes the Bitmap fail with UnknownImageFormat.
cairo_status_t ReadPng(void* closure, unsigned char* out, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  if (length > r->size - r->at) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, r->data + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

// Only the alpha-to-alpha entry is kept; DrawImage uses it as an opacity clamped to 0 to 1.
Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags,
                                       ColorAdjustType) {
  if (!matrix) return InvalidParameter;
  alpha_scale = matrix->m[3][3];
  return Ok;
}

unsigned LiveGdiplusObjects() { return g_live; }

Image::Image() { ++g_live; }

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
  --g_live;
}

unsigned Image::GetWidth() const {
  return surface_ ? static_cast<unsigned>(cairo_image_surface_get_width(surface_)) : 0;
}

unsigned Image::GetHeight() const {
  return surface_ ? static_cast<unsigned>(cairo_image_surface_get_height(surface_)) : 0;
}

// Always answers a Bitmap, even when decoding failed; the caller checks its status and deletes it.
Image* Image::FromStream(IStream* stream) { return new Bitmap(stream); }

Bitmap::Bitmap(int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      format != PixelFormat32bppARGB) {
    status_ = InvalidParameter;
    return;
  }
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo answers an error surface rather than null, so the status, not surface_, tells of the
  // failure; ~Image still destroys it.
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) status_ = OutOfMemory;
}

Bitmap::Bitmap(IStream* stream) {
  if (!stream || !stream->Data()) {
    status_ = InvalidParameter;
    return;
  }
  PngReader r{stream->Data(), stream->Size(), 0};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(ReadPng, &r);
  // On failure surface_ stays null, so GetWidth and GetHeight answer 0.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    status_ = UnknownImageFormat;
    return;
  }
  surface_ = s;
}

// Flushes cairo's pending drawing, then reads the premultiplied native-endian ARGB word and
// divides the colour back out with rounding: alpha 128 and stored 64 give (64 * 255 + 64) / 128 =
// 128. Alpha 0 gives black.
Status Bitmap::GetPixel(int x, int y, Color* color) const {
  if (!surface_ || !color || x < 0 || y < 0 || x >= static_cast<int>(GetWidth()) ||
      y >= static_cast<int>(GetHeight()))
    return InvalidParameter;
  cairo_surface_flush(surface_);
  uint32_t p;
  std::memcpy(&p, cairo_image_surface_get_data(surface_) +
                      y * cairo_image_surface_get_stride(surface_) + x * 4,
              4);
  const uint32_t a = p >> 24;
  auto un = [&](uint32_t v) { return static_cast<BYTE>(a ? (v * 255 + a / 2) / a : 0); };
  *color = Color(static_cast<BYTE>(a), un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF));
  return Ok;
}

// Draws straight into the DIB section selected into the context: RGB24 ignores the top byte,
// matching 0x00RRGGBB, and cairo's rows run downward, so a bottom-up bitmap is refused.
Graphics::Graphics(HDC dc) {
  ++g_live;
  zrgdi::Target t;
  if (!zrgdi::TargetOf(dc, &t) || !t.top_down) {
    status_ = InvalidParameter;
    return;
  }
  target_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(t.pixels),
                                                CAIRO_FORMAT_RGB24, t.width, t.height,
                                                t.width * 4);
  cr_ = cairo_create(target_);
  // Drawing stays aliased until SetSmoothingMode asks for anti-aliasing.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
}

Graphics::Graphics(Image* image) {
  ++g_live;
  if (!image || !image->surface()) {
    status_ = InvalidParameter;
    return;
  }
  cr_ = cairo_create(image->surface());
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
}

// The flush makes all drawing reach the context's bitmap memory before the wrapping surface goes;
// the cairo context is destroyed first because it references that surface.
Graphics::~Graphics() {
  if (cr_) cairo_destroy(cr_);
  if (target_) {
    cairo_surface_flush(target_);
    cairo_surface_destroy(target_);
  }
  --g_live;
}

// Only HighQuality and AntiAlias turn anti-aliasing on; every other mode turns it off.
Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  if (!cr_) return status_ = WrongState;
  smooth_ = mode == SmoothingModeHighQuality || mode == SmoothingModeAntiAlias;
  cairo_set_antialias(cr_, smooth_ ? CAIRO_ANTIALIAS_GOOD : CAIRO_ANTIALIAS_NONE);
  return Ok;
}

// The mode is ignored; DrawImage chooses its own filter.
Status Graphics::SetInterpolationMode(InterpolationMode) { return cr_ ? Ok : WrongState; }

// The SOURCE operator replaces pixels, alpha included, instead of blending over them.
Status Graphics::Clear(const Color& color) {
  if (!cr_) return status_ = WrongState;
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  SetColor(cr_, color);
  cairo_paint(cr_);
  cairo_restore(cr_);
  return Ok;
}

// A dead Graphics and a null pen both give InvalidParameter; save and restore keep each call's
// colour, width and cap from leaking into the next.
Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!cr_ || !pen) return status_ = InvalidParameter;
  cairo_save(cr_);
  SetColor(cr_, pen->color_);
  cairo_set_line_width(cr_, pen->width_);
  // Cairo has one cap per stroke: the start cap rules when the two differ.
  cairo_set_line_cap(cr_, Cap(pen->start_));
  cairo_move_to(cr_, x1, y1);
  cairo_line_to(cr_, x2, y2);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  return Ok;
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !pen) return status_ = InvalidParameter;
  cairo_save(cr_);
  EllipsePath(cr_, x, y, w, h);
  SetColor(cr_, pen->color_);
  cairo_set_line_width(cr_, pen->width_);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  return Ok;
}

Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !brush) return status_ = InvalidParameter;
  cairo_save(cr_);
  EllipsePath(cr_, x, y, w, h);
  SetColor(cr_, brush->color_);
  cairo_fill(cr_);
  cairo_restore(cr_);
  return Ok;
}

// With x = 10, w = 5 and a one-pixel pen, the stroke is centred on 10.5 and 15.5, filling exactly
// pixel columns 10 and 15.
Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !pen) return status_ = InvalidParameter;
  cairo_save(cr_);
  // GDI+ centres a one-pixel line on the pixel grid's pixels.
  cairo_rectangle(cr_, x + 0.5, y + 0.5, w, h);
  SetColor(cr_, pen->color_);
  cairo_set_line_width(cr_, pen->width_);
  cairo_stroke(cr_);
  cairo_restore(cr_);
  return Ok;
}

// Unlike DrawRectangle there is no half-pixel offset: the fill covers pixels x to x + w - 1.
Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
  if (!cr_ || !brush) return status_ = InvalidParameter;
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  SetColor(cr_, brush->color_);
  cairo_fill(cr_);
  cairo_restore(cr_);
  return Ok;
}

// Draws the whole image at its own size with its top-left corner at (x, y).
Status Graphics::DrawImage(Image* image, int x, int y) {
  if (!image) return status_ = InvalidParameter;
  return DrawImage(image, Rect(x, y, image->GetWidth(), image->GetHeight()), 0, 0,
                   image->GetWidth(), image->GetHeight(), UnitPixel, nullptr);
}

// Clips to dst, then scales source pixels onto it: dst 200 by 100 from a 100 by 50 source doubles
// each axis, and source pixel (sx, sy) lands on dst's corner. A 1:1 copy uses nearest sampling so
// pixels arrive unchanged.
Status Graphics::DrawImage(Image* image, const Rect& dst, int sx, int sy, int sw, int sh,
                           Unit unit, const ImageAttributes* attributes) {
  if (!cr_ || !image || !image->surface() || unit != UnitPixel || sw <= 0 || sh <= 0 ||
      dst.Width <= 0 || dst.Height <= 0)
    return status_ = InvalidParameter;
  cairo_save(cr_);
  cairo_rectangle(cr_, dst.X, dst.Y, dst.Width, dst.Height);
  cairo_clip(cr_);
  cairo_translate(cr_, dst.X, dst.Y);
  cairo_scale(cr_, static_cast<double>(dst.Width) / sw, static_cast<double>(dst.Height) / sh);
  cairo_set_source_surface(cr_, image->surface(), -sx, -sy);
  cairo_pattern_set_filter(cairo_get_source(cr_),
                           dst.Width == sw && dst.Height == sh ? CAIRO_FILTER_NEAREST
                                                               : CAIRO_FILTER_GOOD);
  const double alpha = attributes ? attributes->alpha_scale : 1.0;
  cairo_paint_with_alpha(cr_, std::fmin(std::fmax(alpha, 0.0), 1.0));
  cairo_restore(cr_);
  return Ok;
}

}  // namespace Gdiplus

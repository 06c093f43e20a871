// GDI text over cairo: fonts through cairo's fontconfig lookup, text drawn into
// the DIB section selected into a memory context.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_target.h"

#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zrgdi {

// em is the cairo font size in pixels. ascent and descent are whole pixels that sum to the cell
// height reported to callers. selected counts the contexts holding the font, and DeleteObject
// refuses the font while it is nonzero.
struct Font {
  LOGFONTA lf;
  cairo_font_face_t* face = nullptr;
  double em = 16;       // font size in pixels
  double x_scale = 1;   // from lfWidth
  int ascent = 0, descent = 0;
  int selected = 0;
};

// When top_down is false, row 0 of pixels is the bottom row of the image. selected counts the
// contexts holding the bitmap, as for Font.
struct Bitmap {
  int width = 0, height = 0;
  bool top_down = true;
  std::vector<uint32_t> pixels;  // the DIB's memory, 0x00RRGGBB
  int selected = 0;
};

// A null font or bitmap stands for the context's default object. The colors are kept without their
// top byte.
struct DC {
  Font* font = nullptr;
  Bitmap* bitmap = nullptr;
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  UINT align = TA_TOP | TA_LEFT;
  int map_mode = MM_TEXT;
};

namespace {

std::mutex g_mu;
// Live handles of each kind; handles are looked up here before use, so pointers that are not live
// are refused.
std::set<void*> g_fonts, g_bitmaps, g_dcs;
// Pending test failures per function name.
std::map<std::string, unsigned> g_failures;

// Uses up one pending failure per call. After FailNextCall("TextOutA", 2), the next two TextOutA
// calls fail and the third proceeds.
bool Fails(const char* name) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_failures.find(name);
  if (it == g_failures.end() || it->second == 0) return false;
  --it->second;
  return true;
}

bool LiveDC(HDC dc) {
  std::lock_guard<std::mutex> lock(g_mu);
  return dc && g_dcs.count(dc);
}

// A scratch context for measuring.
cairo_t* Measure() {
  // The 1×1 surface is made once per thread and kept; each call creates a new context on it, and
  // the caller must destroy that context.
  static thread_local cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  return cairo_create(s);
}

// Scales horizontally by em * x_scale and vertically by em. NONANTIALIASED_QUALITY turns
// antialiasing off, and every other quality uses gray antialiasing.
void ApplyFont(cairo_t* cr, const Font* f) {
  cairo_set_font_face(cr, f->face);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, f->em * f->x_scale, f->em);
  cairo_set_font_matrix(cr, &m);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_antialias(o, f->lf.lfQuality == NONANTIALIASED_QUALITY
                                          ? CAIRO_ANTIALIAS_NONE
                                          : CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, o);
  cairo_font_options_destroy(o);
}

Font* MakeFont(const LOGFONTA& lf) {
  auto* f = new Font;
  f->lf = lf;
  // Forces termination of the face name, whatever the caller passed.
  f->lf.lfFaceName[LF_FACESIZE - 1] = '\0';
  const char* family = f->lf.lfFaceName[0] ? f->lf.lfFaceName : "sans-serif";
  f->face = cairo_toy_font_face_create(
      family, lf.lfItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
      lf.lfWeight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // Metrics at size 1 give the cell height per em.
  cairo_t* cr = Measure();
  cairo_set_font_face(cr, f->face);
  cairo_set_font_size(cr, 1.0);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  // Falls back to a cell of 1.2 em when the face reports no extents.
  const double cell = fe.ascent + fe.descent > 0 ? fe.ascent + fe.descent : 1.2;
  int height;
  // A positive lfHeight is the cell height, a negative one is the em, and zero uses a 16-pixel em.
  // With a cell of 1.2, -20 gives em 20 and height 24, while 24 gives em 20.
  if (lf.lfHeight > 0) {
    height = lf.lfHeight;
    f->em = lf.lfHeight / cell;
  } else {
    f->em = lf.lfHeight < 0 ? -lf.lfHeight : 16;
    height = static_cast<int>(std::lround(f->em * cell));
  }
  // The descent takes the remainder so that the two sum to height exactly. With an ascent of 0.9
  // in a 1.2 cell and height 24, the ascent is 18 and the descent is 6.
  f->ascent = static_cast<int>(std::lround(fe.ascent / cell * height));
  f->descent = height - f->ascent;
  if (lf.lfWidth > 0) {
    // The average character width of lower-case letters and the space.
    cairo_set_font_size(cr, f->em);
    cairo_text_extents_t te;
    cairo_text_extents(cr, "abcdefghijklmnopqrstuvwxyz ", &te);
    const double avg = te.x_advance / 27.0;
    // Stretches the glyphs so the sample's average advance equals lfWidth; an average of 10 pixels
    // with lfWidth 8 gives a scale of 0.8.
    if (avg > 0) f->x_scale = lf.lfWidth / avg;
  }
  cairo_destroy(cr);
  std::lock_guard<std::mutex> lock(g_mu);
  g_fonts.insert(f);
  return f;
}

// The width is the rounded x advance, not the ink extent.
int TextWidth(const Font* f, const std::string& s) {
  if (s.empty()) return 0;
  cairo_t* cr = Measure();
  ApplyFont(cr, f);
  cairo_text_extents_t te;
  cairo_text_extents(cr, s.c_str(), &te);
  cairo_destroy(cr);
  return static_cast<int>(std::lround(te.x_advance));
}

// Draws into the DC's bitmap; keeps the pixels' top byte 0 as GDI does.
bool Draw(DC* dc, int x, int y, UINT options, const RECT* rect, const std::string& s) {
  Bitmap* b = dc->bitmap;
  Font* f = dc->font;
  if (!b || !f) return false;
  std::vector<uint32_t> flipped;
  uint32_t* data = b->pixels.data();
  // cairo surfaces run top-down, so a bottom-up bitmap is drawn through a flipped copy and copied
  // back afterwards.
  if (!b->top_down) {
    flipped.resize(b->pixels.size());
    for (int r = 0; r < b->height; ++r)
      std::memcpy(&flipped[static_cast<size_t>(r) * b->width],
                  &b->pixels[static_cast<size_t>(b->height - 1 - r) * b->width], 4u * b->width);
    data = flipped.data();
  }
  // RGB24 uses the same 0x00RRGGBB layout, so cairo draws straight into the pixels or the flipped
  // copy.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(data), CAIRO_FORMAT_RGB24, b->width, b->height,
      4 * b->width);
  cairo_t* cr = cairo_create(surface);
  const int w = TextWidth(f, s);
  const int h = f->ascent + f->descent;
  // The full-mask equality is tested first because TA_CENTER shares a bit with TA_RIGHT, as
  // TA_BASELINE does with TA_BOTTOM.
  if ((dc->align & TA_CENTER) == TA_CENTER) x -= w / 2;
  else if (dc->align & TA_RIGHT) x -= w;
  int top = y;
  if ((dc->align & TA_BASELINE) == TA_BASELINE) top = y - f->ascent;
  else if (dc->align & TA_BOTTOM) top = y - h;
  auto set_color = [cr](COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
  };
  // Tracks the area drawn so that the top byte can be cleared there afterwards.
  int x0 = x, y0 = top, x1 = x + w, y1 = top + h;
  // The rectangle is used only with ETO_OPAQUE or ETO_CLIPPED. Opaque fills it with the background
  // color and widens the tracked area, and clipped confines the text to it.
  if (rect && (options & (ETO_OPAQUE | ETO_CLIPPED))) {
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (options & ETO_OPAQUE) {
      set_color(dc->bk);
      cairo_fill_preserve(cr);
      x0 = std::min<int>(x0, rect->left), y0 = std::min<int>(y0, rect->top);
      x1 = std::max<int>(x1, rect->right), y1 = std::max<int>(y1, rect->bottom);
    }
    if (options & ETO_CLIPPED) cairo_clip(cr);
    // Drops the rectangle path so that it does not join the text path.
    cairo_new_path(cr);
  }
  // OPAQUE background mode fills only the text cell, and only when ETO_OPAQUE has not already
  // painted the background.
  if (dc->bk_mode == OPAQUE && !(options & ETO_OPAQUE)) {
    set_color(dc->bk);
    cairo_rectangle(cr, x, top, w, h);
    cairo_fill(cr);
  }
  ApplyFont(cr, f);
  set_color(dc->text);
  // cairo places text on its baseline, hence top plus ascent.
  cairo_move_to(cr, x, top + f->ascent);
  cairo_show_text(cr, s.c_str());
  cairo_destroy(cr);
  // Flushes so that cairo's drawing is in memory before the pixels are read.
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  // Widens the area by 2 pixels on each side, to take in overhang and antialiasing, before
  // clearing the top byte.
  x0 = std::max(0, x0 - 2), y0 = std::max(0, y0 - 2);
  x1 = std::min(b->width, x1 + 2), y1 = std::min(b->height, y1 + 2);
  for (int r = y0; r < y1; ++r)
    for (int c = x0; c < x1; ++c) data[static_cast<size_t>(r) * b->width + c] &= 0x00FFFFFFu;
  if (!b->top_down)
    for (int r = 0; r < b->height; ++r)
      std::memcpy(&b->pixels[static_cast<size_t>(b->height - 1 - r) * b->width],
                  &flipped[static_cast<size_t>(r) * b->width], 4u * b->width);
  return true;
}

// A negative length reads up to the NUL; otherwise reading stops at length or at an earlier NUL,
// so ("abc", 10) gives "abc".
std::string Text(const char* text, int length) {
  if (!text) return {};
  if (length < 0) return std::string(text);
  return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

}  // namespace
}  // namespace zrgdi

bool zrgdi::TargetOf(HDC dc, Target* out) {
  // A context with no bitmap selected has no target.
  if (!LiveDC(dc) || !dc->bitmap || !out) return false;
  out->pixels = dc->bitmap->pixels.data();
  out->width = dc->bitmap->width;
  out->height = dc->bitmap->height;
  out->top_down = dc->bitmap->top_down;
  return true;
}

using namespace zrgdi;

// The source context is not consulted; every new context starts with the default font and bitmap.
HDC CreateCompatibleDC(HDC) {
  if (Fails("CreateCompatibleDC")) return nullptr;
  auto* dc = new DC;
  std::lock_guard<std::mutex> lock(g_mu);
  g_dcs.insert(dc);
  return dc;
}

BOOL DeleteDC(HDC dc) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (!dc || !g_dcs.erase(dc)) return FALSE;
  }
  // Releases the context's hold on its objects so that they can be deleted.
  if (dc->font) --dc->font->selected;
  if (dc->bitmap) --dc->bitmap->selected;
  delete dc;
  return TRUE;
}

int SetMapMode(HDC dc, int mode) {
  // Only MM_TEXT is accepted; the previous mode is returned, or 0 on failure.
  if (!LiveDC(dc) || mode != MM_TEXT) return 0;
  int old = dc->map_mode;
  dc->map_mode = mode;
  return old;
}

// Fixed answers of 96 dpi and 32 bits; the context is not consulted, and other indexes give 0.
int GetDeviceCaps(HDC dc, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return 32;
    default: return 0;
  }
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font || Fails("CreateFontIndirectA")) return nullptr;
  return MakeFont(*font);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, const char* face) {
  if (Fails("CreateFontA")) return nullptr;
  LOGFONTA lf = {};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike_out);
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfOutPrecision = static_cast<BYTE>(out_precision);
  lf.lfClipPrecision = static_cast<BYTE>(clip_precision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
  // snprintf cuts the name to LF_FACESIZE - 1 characters and terminates it.
  if (face) std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
  return MakeFont(lf);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
  // Cleared first, so every failure leaves *bits null.
  if (bits) *bits = nullptr;
  if (Fails("CreateDIBSection") || !info || usage != DIB_RGB_COLORS || section) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Accepts only uncompressed 32-bit DIBs of at most 16384 pixels on each side; a negative height
  // means top-down.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 16384 ||
      std::labs(h.biHeight) > 16384)
    return nullptr;
  auto* b = new Bitmap;
  b->width = h.biWidth;
  b->height = static_cast<int>(std::labs(h.biHeight));
  b->top_down = h.biHeight < 0;
  b->pixels.assign(static_cast<size_t>(b->width) * b->height, 0);
  // The caller writes pixels through this pointer into the same memory that drawing uses.
  if (bits) *bits = b->pixels.data();
  std::lock_guard<std::mutex> lock(g_mu);
  g_bitmaps.insert(b);
  return b;
}

// A new context holds the default font and bitmap, as GDI's do: selecting an
// object hands back the default one, and selecting that again deselects, so
// the usual "select, draw, restore, delete" sequence frees what it made.
namespace {
Font g_default_font;
Bitmap g_default_bitmap;
}  // namespace

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (Fails("SelectObject") || !LiveDC(dc) || !object) return nullptr;
  // Selecting a default object deselects the current one and returns it, or returns the default
  // itself when nothing was selected. For example, old = SelectObject(dc, font) returns
  // &g_default_font, and SelectObject(dc, old) drops the font's count to 0 so that DeleteObject
  // succeeds.
  if (object == &g_default_font || object == &g_default_bitmap) {
    const bool font = object == &g_default_font;
    if (font) {
      Font* old = dc->font;
      dc->font = nullptr;
      if (old) --old->selected;
      return old ? static_cast<HGDIOBJ>(old) : object;
    }
    Bitmap* old = dc->bitmap;
    dc->bitmap = nullptr;
    if (old) --old->selected;
    return old ? static_cast<HGDIOBJ>(old) : object;
  }
  bool is_font, is_bitmap;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    is_font = g_fonts.count(object) != 0;
    is_bitmap = g_bitmaps.count(object) != 0;
  }
  if (is_font) {
    Font* old = dc->font;
    dc->font = static_cast<Font*>(object);
    // Increments the new object's count before decrementing the old one, so reselecting the same
    // object leaves its count unchanged.
    ++dc->font->selected;
    if (old) --old->selected;
    return old ? static_cast<HGDIOBJ>(old) : &g_default_font;
  }
  if (is_bitmap) {
    Bitmap* old = dc->bitmap;
    dc->bitmap = static_cast<Bitmap*>(object);
    ++dc->bitmap->selected;
    if (old) --old->selected;
    return old ? static_cast<HGDIOBJ>(old) : &g_default_bitmap;
  }
  // An object of no known kind is refused with null.
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  // The defaults are never freed.
  if (object == &g_default_font || object == &g_default_bitmap) return TRUE;  // never freed
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_fonts.count(object)) {
    auto* f = static_cast<Font*>(object);
    // An object still selected into any context is refused.
    if (f->selected) return FALSE;
    g_fonts.erase(object);
    cairo_font_face_destroy(f->face);
    delete f;
    return TRUE;
  }
  if (g_bitmaps.count(object)) {
    auto* b = static_cast<Bitmap*>(object);
    if (b->selected) return FALSE;
    g_bitmaps.erase(object);
    delete b;
    return TRUE;
  }
  // Anything else is handled as a brush.
  return zrgdi::DeleteDrawObject(object) ? TRUE : FALSE;
}

BOOL GdiFlush() { return TRUE; }

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!LiveDC(dc)) return CLR_INVALID;
  COLORREF old = dc->text;
  // Stores the color without its top byte and returns the previous one.
  dc->text = color & 0xFFFFFF;
  return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!LiveDC(dc)) return CLR_INVALID;
  COLORREF old = dc->bk;
  dc->bk = color & 0xFFFFFF;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  // Only OPAQUE and TRANSPARENT are accepted.
  if (!LiveDC(dc) || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

UINT SetTextAlign(HDC dc, UINT align) {
  if (!LiveDC(dc)) return GDI_ERROR;
  UINT old = dc->align;
  dc->align = align;
  return old;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  // Requires a selected font. A length of zero gives width 0 and the full cell height.
  if (Fails("GetTextExtentPoint32A") || !LiveDC(dc) || !dc->font || !size || length < 0 ||
      (length > 0 && !text))
    return FALSE;
  size->cx = zrgdi::TextWidth(dc->font, Text(text, length));
  size->cy = dc->font->ascent + dc->font->descent;
  return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
  if (!LiveDC(dc) || !dc->font || !tm) return FALSE;
  std::memset(tm, 0, sizeof *tm);
  tm->tmAscent = dc->font->ascent;
  tm->tmDescent = dc->font->descent;
  tm->tmHeight = tm->tmAscent + tm->tmDescent;
  // Uses the same 27-character sample as MakeFont, with a minimum of 1; the maximum width is taken
  // from "W".
  tm->tmAveCharWidth = std::max(1, zrgdi::TextWidth(dc->font, "abcdefghijklmnopqrstuvwxyz ") / 27);
  tm->tmMaxCharWidth = zrgdi::TextWidth(dc->font, "W");
  tm->tmWeight = dc->font->lf.lfWeight;
  return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
  if (Fails("TextOutA") || !LiveDC(dc) || length < 0 || (length > 0 && !text)) return FALSE;
  // Passes no options, so the background mode alone decides whether the text cell is filled.
  return zrgdi::Draw(dc, x, y, 0, nullptr, Text(text, length)) ? TRUE : FALSE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text,
                 UINT length, const int* dx) {
  // Per-character spacing arrays are not supported, and such calls fail.
  if (Fails("ExtTextOutA") || !LiveDC(dc) || dx || (length > 0 && !text)) return FALSE;
  return zrgdi::Draw(dc, x, y, options, rect, Text(text, static_cast<int>(length))) ? TRUE
                                                                                    : FALSE;
}

int DrawTextA(HDC dc, const char* text, int length, RECT* rect, UINT format) {
  if (!LiveDC(dc) || !dc->font || !rect || !text) return 0;
  std::string all = Text(text, length);
  std::vector<std::string> lines;
  // Splits on '\n' unless DT_SINGLELINE is set; "a\nb" gives two lines, and a trailing newline
  // adds an empty last line.
  if (format & DT_SINGLELINE) {
    lines.push_back(all);
  } else {
    size_t at = 0;
    for (;;) {
      size_t nl = all.find('\n', at);
      lines.push_back(all.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
  }
  const int line_h = dc->font->ascent + dc->font->descent;
  const int total = line_h * static_cast<int>(lines.size());
  // Sets only right and bottom from the widest line and the line count, draws nothing, and returns
  // the total height.
  if (format & DT_CALCRECT) {
    int w = 0;
    for (auto& l : lines) w = std::max(w, zrgdi::TextWidth(dc->font, l));
    rect->right = rect->left + w;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  // Vertical placement applies only to single lines. For example, top 0, bottom 30 and line_h 10
  // give y = 10.
  if ((format & DT_SINGLELINE) && (format & DT_VCENTER)) y = (rect->top + rect->bottom - line_h) / 2;
  else if ((format & DT_SINGLELINE) && (format & DT_BOTTOM)) y = rect->bottom - line_h;
  const UINT saved = dc->align;
  // x and y are computed as the top-left corner, so the context's alignment is overridden while
  // drawing and restored afterwards.
  dc->align = TA_TOP | TA_LEFT;
  for (auto& l : lines) {
    const int w = zrgdi::TextWidth(dc->font, l);
    int x = rect->left;
    if (format & DT_CENTER) x = (rect->left + rect->right - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    // Clips each line to the rectangle unless DT_NOCLIP is set.
    zrgdi::Draw(dc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, rect, l);
    y += line_h;
  }
  dc->align = saved;
  return total;
}

int MulDiv(int number, int numerator, int denominator) {
  // A zero denominator, like a result outside int, gives -1.
  if (denominator == 0) return -1;
  const int64_t p = static_cast<int64_t>(number) * numerator;
  // Rounded half away from zero.
  int64_t q = (std::llabs(p) + std::llabs(static_cast<int64_t>(denominator)) / 2) /
              std::llabs(static_cast<int64_t>(denominator));
  // MulDiv(3, 1, 2) gives (3 + 1) / 2 = 2, and MulDiv(-3, 1, 2) computes the same magnitude and
  // then negates it to -2.
  if ((p < 0) != (denominator < 0)) q = -q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

namespace zrgdi::test {

void FailNextCall(const char* name, unsigned count) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Counts add to any failures already pending for the name.
  g_failures[name] += count;
}

void ResetHooks() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_failures.clear();
}

// Counts fonts, bitmaps, contexts and created brushes; the default objects and stock brushes are
// not included.
unsigned LiveObjects() {
  std::lock_guard<std::mutex> lock(g_mu);
  return static_cast<unsigned>(g_fonts.size() + g_bitmaps.size() + g_dcs.size()) +
         LiveDrawObjects();
}

const char* ResolvedFontFile(HFONT) { return ""; }

}  // namespace zrgdi::test

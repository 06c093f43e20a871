#pragma once
// The GDI+ drawing the plug-in's panes use, over cairo: graphics on a device
// context or a bitmap, pens, solid brushes, lines, ellipses, rectangles,
// bitmaps (32-bit ARGB, or PNG from a stream) and image drawing with a colour
// matrix (its alpha scale).
#include <cstdint>

#include "platform/gdi/gdi.h"
#include "platform/gdiplus/gdiplus.h"
#include "platform/w32lite/global_memory.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

#define GDIPLUS_API __attribute__((visibility("default")))

namespace Gdiplus {

using ARGB = uint32_t;
using REAL = float;
using PixelFormat = int;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2 };
enum LineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2 };
enum SmoothingMode { SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1,
                     SmoothingModeHighQuality = 2, SmoothingModeNone = 3,
                     SmoothingModeAntiAlias = 4 };
enum InterpolationMode { InterpolationModeDefault = 0, InterpolationModeHighQuality = 2,
                         InterpolationModeNearestNeighbor = 5,
                         InterpolationModeHighQualityBicubic = 7 };
enum ColorMatrixFlags { ColorMatrixFlagsDefault = 0 };
enum ColorAdjustType { ColorAdjustTypeDefault = 0, ColorAdjustTypeBitmap = 1 };

class GDIPLUS_API Color {
 public:
  Color() = default;
  Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
  explicit Color(ARGB argb) : argb_(argb) {}
  ARGB GetValue() const { return argb_; }
  BYTE GetA() const { return static_cast<BYTE>(argb_ >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(argb_ >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(argb_ >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(argb_); }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) |
           (static_cast<ARGB>(g) << 8) | b;
  }

 private:
  ARGB argb_ = 0xFF000000;
};

struct Rect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  Rect() = default;
  Rect(int x, int y, int w, int h) : X(x), Y(y), Width(w), Height(h) {}
};

struct ColorMatrix {
  REAL m[5][5];
};

class GDIPLUS_API Pen {
 public:
  Pen(const Color& color, REAL width = 1.0f) : color_(color), width_(width) {}
  Status SetStartCap(LineCap cap) { start_ = cap; return Ok; }
  Status SetEndCap(LineCap cap) { end_ = cap; return Ok; }
  Status GetLastStatus() const { return Ok; }
  Color color_;
  REAL width_;
  LineCap start_ = LineCapFlat, end_ = LineCapFlat;
};

class GDIPLUS_API Brush {
 public:
  virtual ~Brush() = default;
  Color color_;
};

class GDIPLUS_API SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) { color_ = color; }
};

class GDIPLUS_API ImageAttributes {
 public:
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags = ColorMatrixFlagsDefault,
                        ColorAdjustType = ColorAdjustTypeDefault);
  // The alpha scale of the matrix (the only entry used here).
  REAL alpha_scale = 1.0f;
};

class GDIPLUS_API Image {
 public:
  virtual ~Image();
  unsigned GetWidth() const;
  unsigned GetHeight() const;
  Status GetLastStatus() const { return status_; }
  // Reads a PNG image; the result reports UnknownImageFormat when it is none.
  static Image* FromStream(IStream* stream);
  cairo_surface_t* surface() const { return surface_; }

 protected:
  Image();
  cairo_surface_t* surface_ = nullptr;  // premultiplied ARGB
  Status status_ = Ok;
};

class GDIPLUS_API Bitmap : public Image {
 public:
  Bitmap(int width, int height, PixelFormat format = PixelFormat32bppARGB);
  explicit Bitmap(IStream* stream);
  static Bitmap* FromStream(IStream* stream) { return new Bitmap(stream); }
  // Straight (not premultiplied) ARGB of a pixel.
  Status GetPixel(int x, int y, Color* color) const;
};

class GDIPLUS_API Graphics {
 public:
  // Draws into the bitmap selected into a device context (top-down 32-bit).
  explicit Graphics(HDC dc);
  explicit Graphics(Image* image);
  ~Graphics();
  static Graphics* FromHDC(HDC dc) { return new Graphics(dc); }
  static Graphics* FromImage(Image* image) { return new Graphics(image); }
  Status GetLastStatus() const { return status_; }
  Status SetSmoothingMode(SmoothingMode mode);
  Status SetInterpolationMode(InterpolationMode mode);
  Status Clear(const Color& color);
  Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
  Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
  Status DrawImage(Image* image, int x, int y);
  // The source part (sx, sy, sw, sh) scaled into dst, through the attributes.
  Status DrawImage(Image* image, const Rect& dst, int sx, int sy, int sw, int sh, Unit unit,
                   const ImageAttributes* attributes = nullptr);

 private:
  cairo_t* cr_ = nullptr;
  cairo_surface_t* target_ = nullptr;
  Status status_ = Ok;
  bool smooth_ = false;
};

// Images and graphics alive now (leak checks).
GDIPLUS_API unsigned LiveGdiplusObjects();

}  // namespace Gdiplus

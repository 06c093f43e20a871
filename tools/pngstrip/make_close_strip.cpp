// Draws the pane tool bar's close button at build time: an 80 x 16 strip of
// four 20 x 16 frames (normal, hover, pressed, disabled), each a rounded face
// with a dark X; blue for normal, greys for the others. Writes the PNG and a
// C++ source that files it as the module's resource "PNG" 3001.
//
// Usage: make_close_strip OUT.cpp [OUT.png]
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {
constexpr int kFrameWidth = 20, kHeight = 16, kFrames = 4;

struct Face {
  double r, g, b;
};
// Normal, hover, pressed, disabled.
const Face kFaces[kFrames] = {{0.23, 0.47, 0.85}, {0.78, 0.78, 0.78}, {0.55, 0.55, 0.55},
                              {0.88, 0.88, 0.88}};
const Face kCross = {0.12, 0.12, 0.14};

void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void DrawFrame(cairo_t* cr, int index) {
  const double x0 = index * kFrameWidth;
  const Face& f = kFaces[index];
  RoundedRect(cr, x0 + 2, 1, 16, 14, 4);
  cairo_set_source_rgb(cr, f.r, f.g, f.b);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, kCross.r, kCross.g, kCross.b);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0 + 6.5, 4.5);
  cairo_line_to(cr, x0 + 13.5, 11.5);
  cairo_move_to(cr, x0 + 13.5, 4.5);
  cairo_line_to(cr, x0 + 6.5, 11.5);
  cairo_stroke(cr);
}

cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.cpp [OUT.png]\n", argv[0]);
    return 2;
  }
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFrameWidth * kFrames, kHeight);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < kFrames; ++i) DrawFrame(cr, i);
  cairo_destroy(cr);
  std::vector<unsigned char> png;
  const bool encoded = cairo_surface_write_to_png_stream(s, Collect, &png) == CAIRO_STATUS_SUCCESS;
  if (encoded && argc > 2) cairo_surface_write_to_png(s, argv[2]);
  cairo_surface_destroy(s);
  if (!encoded) return 1;

  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fputs("// Made by make_close_strip at build time: the close button's strip.\n"
             "#include \"platform/w32lite/resource.h\"\n\nnamespace {\n"
             "const unsigned char kCloseStrip[] = {",
             f);
  for (size_t i = 0; i < png.size(); ++i)
    std::fprintf(f, "%s0x%02x,", i % 16 ? " " : "\n    ", png[i]);
  std::fputs("\n};\nW32_RESOURCE(\"PNG\", 3001, kCloseStrip);\n}  // namespace\n", f);
  return std::fclose(f) == 0 ? 0 : 1;
}

#include "platform/text_measure.h"

#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_log.h"

namespace qor::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct FontDescriptionFree {
  void operator()(PangoFontDescription* description) const {
    pango_font_description_free(description);
  }
};

struct CairoFontOptionsDestroy {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

bool UsableSize(double size) {
  return std::isfinite(size) && size > 0 && size <= kMaxTextSize;
}

// Whether fontconfig knows any font file. Pango always offers its generic
// families ("Sans", "Serif", ...), even with nothing behind them, so it is
// fontconfig that has to be asked. Fonts do not go away while the program
// runs: the answer is kept.
bool HasAnyFont() {
  static const bool hasFont = [] {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool any = fonts != nullptr && fonts->nfont > 0;
    if (fonts) FcFontSetDestroy(fonts);
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return any;
  }();
  return hasFont;
}

void SayFixedWidthOnce() {
  static std::once_flag said;
  std::call_once(said, [] {
    _DebugLog("MeasureTextWidth: no font is installed; measuring %.1f em per character",
              kFixedCharacterWidth);
  });
}

// A Pango context that lays text out in points, unhinted.
GObjectPtr<PangoContext> PointContext(PangoFontMap* fontMap) {
  GObjectPtr<PangoContext> context(pango_font_map_create_context(fontMap));
  pango_cairo_context_set_resolution(context.get(), 72.0);
  std::unique_ptr<cairo_font_options_t, CairoFontOptionsDestroy> options(
      cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options.get());
  return context;
}

// The program's one Pango font map, kept for the life of the process so that
// its font caches serve every measure, and released at exit. Pango objects are
// not thread-safe: one lock serialises every use.
class PangoMeasure {
 public:
  static PangoMeasure& Instance() {
    static PangoMeasure instance;
    return instance;
  }

  int Width(std::string_view utf8Text, double size, const std::string& family) {
    std::lock_guard lock(m_mutex);
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family.c_str());
    pango_font_description_set_size(font.get(), static_cast<gint>(std::lround(size * PANGO_SCALE)));
    const GObjectPtr<PangoLayout> layout(pango_layout_new(m_context.get()));
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), utf8Text.data(), static_cast<int>(utf8Text.size()));
    int width = 0;
    int height = 0;
    pango_layout_get_size(layout.get(), &width, &height);
    return width / PANGO_SCALE;
  }

 private:
  PangoMeasure()
      : m_fontMap(pango_cairo_font_map_new()), m_context(PointContext(m_fontMap.get())) {}

  std::mutex m_mutex;
  GObjectPtr<PangoFontMap> m_fontMap;
  GObjectPtr<PangoContext> m_context;
};

}  // namespace

int FixedWidthTextWidth(std::string_view utf8Text, double size) {
  if (utf8Text.empty() || !UsableSize(size)) return 0;
  const glong characters = g_utf8_strlen(utf8Text.data(), static_cast<gssize>(utf8Text.size()));
  return static_cast<int>(
      std::floor(static_cast<double>(characters) * kFixedCharacterWidth * size));
}

int MeasureTextWidth(std::string_view utf8Text, double size, std::string_view fontFamily) {
  if (utf8Text.empty() || !UsableSize(size)) return 0;
  if (!HasAnyFont()) {
    SayFixedWidthOnce();
    return FixedWidthTextWidth(utf8Text, size);
  }
  return PangoMeasure::Instance().Width(utf8Text, size, std::string(fontFamily));
}

}  // namespace qor::platform

// Throughput of the string classes against the plain C library and standard
// library doing the same work, in the same run. Each case has a "_quaxel" and
// a "_baseline" variant; after the run the ratio of their median times is
// printed (quaxel time divided by baseline time: 1.0 is as fast, 2.0 twice as
// slow).
#include <benchmark/benchmark.h>
#include <locale.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>

#include "core/cstring.h"
#include "pair_ratio.h"

namespace {

const std::wstring kLongWide(1000, L'w');
// The literal is split before the last "e" of "straße" because a hex escape takes in every hex
// digit that follows it: unsplit, the "e" would become part of the \x9F escape.
const std::string kUtf8Text =
    "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 cr\xC3\xA8me \xE2\x80\x94 "
    "stra\xC3\x9F"
    "e, \xE4\xB8\xAD\xE6\x96\x87 and a few more plain words to make it longer.";

// The baseline's multibyte conversions read UTF-8 like the string classes do.
class Utf8Locale {
 public:
  Utf8Locale() : m_locale(newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
    // uselocale switches the calling thread only, so the object has to be destroyed on the thread
    // that made it.
    m_previous = uselocale(m_locale);
  }
  ~Utf8Locale() {
    // The previous locale goes back first, since freeing a locale that a thread still uses is
    // undefined.
    uselocale(m_previous);
    freelocale(m_locale);
  }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  locale_t m_locale;
  locale_t m_previous;
};

void FormatShort_quaxel(benchmark::State& state) {
  CStringW text;
  for (auto _ : state) {
    text.Format(L"%s=%d (%s)", L"DownloadId", 42, L"value");
    benchmark::DoNotOptimize(text.GetString());
  }
}

void FormatShort_baseline(benchmark::State& state) {
  wchar_t buffer[256];
  for (auto _ : state) {
    // swprintf needs %ls for wide arguments, where Format takes them as %s. Building the wstring
    // is part of the timed work.
    std::swprintf(buffer, 256, L"%ls=%d (%ls)", L"DownloadId", 42, L"value");
    std::wstring text(buffer);
    benchmark::DoNotOptimize(text.data());
  }
}

void FormatLong_quaxel(benchmark::State& state) {
  CStringW text;
  for (auto _ : state) {
    text.Format(L"<%s>", kLongWide.c_str());
    benchmark::DoNotOptimize(text.GetString());
  }
}

void FormatLong_baseline(benchmark::State& state) {
  wchar_t buffer[2048];
  for (auto _ : state) {
    // The result is 1002 characters, 1000 from kLongWide and two brackets, so it fits the buffer
    // with its terminator.
    std::swprintf(buffer, 2048, L"<%ls>", kLongWide.c_str());
    std::wstring text(buffer);
    benchmark::DoNotOptimize(text.data());
  }
}

void Utf8ToWide_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    const CStringW text(kUtf8Text.c_str());
    benchmark::DoNotOptimize(text.GetString());
  }
  // Both variants count the UTF-8 input bytes, so their rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUtf8Text.size()));
}

void Utf8ToWide_baseline(benchmark::State& state) {
  const Utf8Locale locale;
  for (auto _ : state) {
    const std::string copy(kUtf8Text);
    // A UTF-8 character takes at least one byte, so the byte count is room enough: the five bytes
    // of "café" become four wide characters.
    std::wstring text(copy.size(), L'\0');
    const char* source = copy.c_str();
    std::mbstate_t mbState{};
    // mbsrtowcs returns the count without the terminator, and resize cuts the unused end. Without
    // the UTF-8 locale the accented bytes could be refused, and the error value, -1 as a size_t,
    // would make resize throw.
    text.resize(std::mbsrtowcs(text.data(), &source, text.size(), &mbState));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUtf8Text.size()));
}

void WideToUtf8_quaxel(benchmark::State& state) {
  const CStringW source(kUtf8Text.c_str());
  const std::wstring wide(source.GetString());
  for (auto _ : state) {
    // A new string in each pass keeps a conversion done in an earlier pass from being reused; the
    // cast to const char* below asks for the UTF-8 form.
    const CStringW text(wide.c_str());
    benchmark::DoNotOptimize(static_cast<const char*>(text));
  }
}

void WideToUtf8_baseline(benchmark::State& state) {
  const Utf8Locale locale;
  const CStringW source(kUtf8Text.c_str());
  const std::wstring wide(source.GetString());
  for (auto _ : state) {
    const std::wstring copy(wide);
    // Four bytes is the longest UTF-8 form of one character, so the output fits whatever the text
    // holds; the resize below trims it to the bytes written.
    std::string text(copy.size() * 4, '\0');
    const wchar_t* from = copy.c_str();
    std::mbstate_t mbState{};
    text.resize(std::wcsrtombs(text.data(), &from, text.size(), &mbState));
    benchmark::DoNotOptimize(text.data());
  }
}

void Find_quaxel(benchmark::State& state) {
  const CStringW text(kUtf8Text.c_str());
  // The word stands at the very end of the text, so a search passes over nearly all of it before
  // the hit.
  for (auto _ : state) benchmark::DoNotOptimize(text.Find(L"longer"));
}

void Find_baseline(benchmark::State& state) {
  const std::wstring text(CStringW(kUtf8Text.c_str()).GetString());
  for (auto _ : state) benchmark::DoNotOptimize(text.find(L"longer"));
}

// Keys as the persistence trees and the game catalogue use them.
template <class Key>
std::map<Key, int> MakeKeyMap() {
  std::map<Key, int> map;
  for (int i = 0; i < 200; ++i) {
    // The 200 keys share their first 30 characters and differ only in the number, so an ordered
    // comparison has to read past the common prefix. Going through c_str() lets one template build
    // both key types.
    map[Key((L"Machine/Persistence/Games/Game" + std::to_wstring(i) + L"/Caf\u00E9").c_str())] = i;
  }
  return map;
}

void MapLookup_quaxel(benchmark::State& state) {
  const std::map<CStringW, int> map = MakeKeyMap<CStringW>();
  // Game123 is among the 200 keys, so the lookup is a hit; the map and the key are built before
  // timing starts.
  const CStringW key(L"Machine/Persistence/Games/Game123/Caf\u00E9");
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key));
}

void MapLookup_baseline(benchmark::State& state) {
  const std::map<std::wstring, int> map = MakeKeyMap<std::wstring>();
  const std::wstring key(L"Machine/Persistence/Games/Game123/Caf\u00E9");
  for (auto _ : state) benchmark::DoNotOptimize(map.find(key));
}

BENCHMARK(FormatShort_quaxel);
BENCHMARK(FormatShort_baseline);
BENCHMARK(FormatLong_quaxel);
BENCHMARK(FormatLong_baseline);
BENCHMARK(Utf8ToWide_quaxel);
BENCHMARK(Utf8ToWide_baseline);
BENCHMARK(WideToUtf8_quaxel);
BENCHMARK(WideToUtf8_baseline);
BENCHMARK(Find_quaxel);
BENCHMARK(Find_baseline);
BENCHMARK(MapLookup_quaxel);
BENCHMARK(MapLookup_baseline);

}  // namespace

int main(int argc, char** argv) {
  return qor::bench::RunPairs(argc, argv);
}

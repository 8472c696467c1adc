// The messages of the page benchmarks, as the native side sends them: a game
// list of `games` rows (update_game_data) and download-progress messages
// (update_download_progress) that walk over every other game of that list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace bench {

inline std::string GameWrapId(int index) {
  return "F" + std::to_string(10000 + index) + "T1L1";
}

inline nlohmann::json GameListMessage(int games) {
  nlohmann::json rows = nlohmann::json::array();
  for (int i = 0; i < games; ++i) {
    rows.push_back({{"wrappingID", GameWrapId(i)},
                    {"name", "Game &#153; number " + std::to_string(i)},
                    {"downloadID", std::to_string(i)},
                    {"siteID", "1"},
                    {"langID", "1"},
                    {"downloadSize", 100000000},
                    {"downloadProgress", 0},
                    {"gameState", {{"state", i % 2 == 0 ? 1 : 5}, {"errorCode", 0}}},
                    {"icon", ""},
                    {"thumbnail", ""},
                    {"installTime", 0},
                    {"lastActionTime", 0},
                    {"tracking", {{"cdsrc", ""}}}});
  }
  return {{"action", "update_game_data"},
          {"params", {{"drawView", true}, {"installedGames", rows}}}};
}

// The `index`th progress message (0-based) for a list of `games` games.
inline nlohmann::json ProgressMessage(int index, int games) {
  return {{"action", "update_download_progress"},
          {"params",
           {{"wrappingID", GameWrapId((index * 2) % games)},
            {"downloadSize", 100000000},
            {"downloadProgress", 1000 * (index + 1)},
            {"downloadID", "1"}}}};
}

}  // namespace bench

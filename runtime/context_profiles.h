/*
 * Builds the two built-in workspace profile texts at compile time, each a JSON document made with
 * Joined from a head, the shared score settings and a tail. The pieces are not valid JSON on their
 * own. Each head stops inside the "quorl_parameters" object, after its "assets" member and a
 * comma. The shared settings add that object's remaining members with no trailing comma, and each
 * tail begins by closing the object. Both heads name four assets, and each shared weight and
 * exponent list has four entries.
 */
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora {

namespace profile_text {

// The texts joined into one constant.
template <const std::string_view&... PARTS>
struct Joined {
  // The array length is the sum of the parts' lengths, so parts of 3 and 5 characters give 8. No
  // terminating NUL is added, so CHARS can only be read through its size, as TEXT does.
  static constexpr std::array<char, (PARTS.size() + ...)> CHARS = [] {
    // Value-initialised so the lambda stays a valid constant expression; the copies below
    // overwrite every element, since the length equals the parts' total.
    std::array<char, (PARTS.size() + ...)> chars{};
    // Each copy returns the position just past what it wrote, so the comma fold writes the parts
    // back to back in template order.
    auto at = chars.begin();
    ((at = std::copy(PARTS.begin(), PARTS.end(), at)), ...);
    return chars;
  }();
  // Views the static array, which lives for the whole program, so the view never dangles; its size
  // covers exactly the joined characters.
  static constexpr std::string_view TEXT{CHARS.data(), CHARS.size()};
};

// The score-based allocation's settings that both profiles below share, after their assets.
inline constexpr std::string_view SHARED_SCORE_SETTINGS =
    R"profile(    "denominator_exponents": "0.0,0.0,0.0,0.0",
    "denominator_weights": "1.0,1.0,1.0,1.0",
    "numerator_exponents": "1.0,1.0,1.0,1.0",
    "numerator_weights": "0.400000000000000022,0.400000000000000022,0.400000000000000022,0.400000000000000022",
    "rebalance_days": 21,
    "risk_free_score": 0.5,
    "softmax_temperature": 10.0,
    "top_n_assets": 5,
    "universe_mode": "fixed"
)profile";

// Ends inside the score parameter object, after its "assets" member and a comma; it only becomes
// valid JSON once the shared settings and a tail follow.
inline constexpr std::string_view DEFAULT_HEAD = R"profile({
  "backtest_begin": "2018-06-01",
  "backtest_end": "2019-05-01",
  "benchmark": "FMI",
  "delta_fetch": false,
  "initial_deposit": 10000,
  "port": 8082,
  "portfolio_schedule": {
    "asset_schedule": [
      {
        "assets": "GOLD,2,UTIL,100",
        "date": "2018-06-02"
      },
      {
        "assets": "GOLD,-2",
        "date": "2018-08-03"
      },
      {
        "assets": "INDU,10",
        "date": "2018-12-03"
      },
      {
        "assets": "UTIL,-100,CASH,100",
        "date": "2019-02-07"
      },
      {
        "assets": "TEKA,12",
        "date": "2019-02-15"
      }
    ],
    "type": "units"
  },
  "quorl_parameters": {
    "assets": "FMI,GOLD,METL,TEKA",
)profile";
// Opens by closing the score parameter object; each of the ten watchlist symbols also has an entry
// in the "ssot" symbol list.
inline constexpr std::string_view DEFAULT_TAIL = R"profile(  },
  "ssot": {
    "entries": 5000,
    "hash": "TO_BE_COMPUTED",
    "symbols": [
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "FMI"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "GOLD"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "OIL"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "METL"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "AGRI"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "TEKA"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "TEKB"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "INDU"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "UTIL"
      },
      {
        "first_entry": "2018-01-01",
        "last_entry": "2019-05-15",
        "name": "ENER"
      }
    ]
  },
  "watchlist": "FMI,GOLD,OIL,METL,AGRI,TEKA,TEKB,INDU,UTIL,ENER"
})profile";

// Same shape as the default head, with four-space indentation that makes no difference to JSON; it
// likewise ends after "assets" and a comma.
inline constexpr std::string_view TEST_HEAD = R"profile({
"backtest_begin": "2023-02-24",
"backtest_end": "2024-08-16",
"benchmark": "BRK-B",
"delta_fetch": false,
"initial_deposit": 10000.0,
"port": 8082,
"portfolio_schedule": {
    "asset_schedule": [
        {
            "assets": "SPY,15,TLH,16",
            "date": "2023-02-27"
        },
        {
            "assets": "TLH,-5",
            "date": "2023-04-05"
        },
        {
            "assets": "SPY,-2,AMZN,2",
            "date": "2023-05-05"
        },
        {
            "assets": "CASH, 1000",
            "date": "2023-05-10"
        },
        {
            "assets": "CASH, -1000",
            "date": "2023-06-10"
        },
        {
            "assets": "AMZN,-2",
            "date": "2023-08-04"
        }
    ],
    "type": "units"
},
"quorl_parameters": {
    "assets": "BIL,SPY,TLT,GC=F",
)profile";
// Closes the score parameter object as the default tail does; each of the three watchlist symbols
// appears in its "ssot" symbol list.
inline constexpr std::string_view TEST_TAIL = R"profile(},
"ssot": {
    "entries": 10923,
    "hash": "c71a9a78e4dabef06705f4530273cab443ce1a44987e36e052345f4fc76ba5a0",
    "symbols": [
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-16",
            "name": "SPY"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-16",
            "name": "AMZN"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-16",
            "name": "BRK-A"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-15",
            "name": "GC=F"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-15",
            "name": "BIL"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-16",
            "name": "BRK-B"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-15",
            "name": "TLH"
        },
        {
            "first_entry": "2019-02-25",
            "last_entry": "2024-08-16",
            "name": "TLT"
        }
    ]
},
"watchlist": "BRK-A,AMZN,GC=F"
})profile";

}  // namespace profile_text

// The profile written into a new workspace.
inline constexpr std::string_view DEFAULT_CONTEXT_PROFILE =
    profile_text::Joined<profile_text::DEFAULT_HEAD, profile_text::SHARED_SCORE_SETTINGS,
                         profile_text::DEFAULT_TAIL>::TEXT;

// The profile written into a new workspace of the user "test_user_1".
inline constexpr std::string_view TEST_CONTEXT_PROFILE =
    profile_text::Joined<profile_text::TEST_HEAD, profile_text::SHARED_SCORE_SETTINGS,
                         profile_text::TEST_TAIL>::TEXT;

}  // namespace velmora

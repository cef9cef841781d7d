#pragma once

#include <string>

namespace velmora {

// Where the download pipelines send their requests, and when a transfer is given up.
struct PipelineSettings {
  // Scheme and host of the Nasdaq quote API, and the page sent as referer.
  std::string nasdaqBase = "https://api.nasdaq.com";
  std::string nasdaqReferer = "https://www.nasdaq.com/";
  // Scheme and host of the Yahoo Finance chart service.
  std::string yahooBase = "https://query1.finance.yahoo.com";
  // A transfer below lowSpeedLimit bytes per second for lowSpeedTime seconds is abandoned.
  long lowSpeedLimit = 1;
  long lowSpeedTime = 120;
};

// The defaults, overridden by the keys "nasdaq_base", "nasdaq_referer", "yahoo_base",
// "low_speed_limit" and "low_speed_time" of "velmora_pipelines.json" in the working directory
// when that file exists, then by the environment variables VELMORA_NASDAQ_BASE and
// VELMORA_YAHOO_BASE. Throws for a file that is not a JSON object, that holds any other key
// ("velmora_pipelines.json: unknown key " + the key in double quotes) or that gives one of
// these keys a value of the wrong kind.
PipelineSettings loadPipelineSettings();

}  // namespace velmora

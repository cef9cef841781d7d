#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Writes one log line to standard output, or to the capture of this thread while one lives.
void logLine(std::string_view line);

// Writes one line to standard error.
void logErrorLine(std::string_view line);

// While it lives, the log lines of this thread are kept in it instead of being written, so that
// work run on several threads can print each piece's lines together.
class LogCapture {
 public:
  LogCapture();
  // The capture that was live on this thread before comes back.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines kept so far, each with its line break; the capture is left empty.
  std::string take();

 private:
  std::string m_text;
  std::string* m_outer;
};

// Writes text that holds whole log lines to standard output.
void logLines(std::string_view text);

}  // namespace velmora

/*
 * Sends log lines to standard output, or into a string held by each thread's innermost live
 * LogCapture. Captures nest: each constructor installs its own text and keeps the previous
 * pointer, which its destructor restores. Error lines always go to standard error and are flushed.
 */
#include "platform/log.h"

#include <cstdio>
#include <utility>

namespace velmora {

namespace {

// The capture of this thread's log lines; null when they are written.
thread_local std::string* t_capture = nullptr;

}  // namespace

void logLine(std::string_view line) {
  if (t_capture != nullptr) {
    t_capture->append(line).push_back('\n');
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void logErrorLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

LogCapture::LogCapture() : m_outer(std::exchange(t_capture, &m_text)) {}

LogCapture::~LogCapture() {
  t_capture = m_outer;
}

std::string LogCapture::take() {
  return std::exchange(m_text, {});
}

// Unlike logLine, no line break is added, so the text must already end with one.
void logLines(std::string_view text) {
  if (t_capture != nullptr) {
    t_capture->append(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace velmora

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/errors.h"

namespace velmora {

namespace {

[[noreturn]] void failFile(const std::string& what, const std::string& path, int error) {
  throw FileError(what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

void writeWholeFile(const std::string& path, std::string_view contents) {
  const std::string directory = directoryOf(path);
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string pattern = directory + "/." + name + ".XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    failFile("Cannot write file", path, errno);
  }
  const std::string temporaryPath(temporary.data());
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temporaryPath.c_str());
    failFile("Cannot write file", path, error);
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) {
    abandon(errno);
  }
  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      abandon(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fdatasync(fd) != 0) {
    abandon(errno);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporaryPath.c_str());
    failFile("Cannot write file", path, error);
  }
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporaryPath.c_str());
    failFile("Cannot write file", path, error);
  }
}

void writeWithDirs(const std::string& path, std::string_view contents) {
  const std::string directory = directoryOf(path);
  std::error_code error;
  if (!std::filesystem::exists(directory, error)) {
    std::filesystem::create_directories(directory, error);
    if (error) {
      throw FileError("Cannot create directory '" + directory + "': " + error.message());
    }
  }
  writeWholeFile(path, contents);
}

std::string readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failFile("Cannot read file", path, errno);
  }
  std::string contents;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    contents.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int error = errno;
      ::close(fd);
      failFile("Cannot read file", path, error);
    }
    if (got == 0) {
      break;
    }
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace velmora

#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace velmora {

// The base of the system's own errors; what() is the message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A read past the end of a list or outside a matrix.
class OutOfRangeError : public Error {
 public:
  OutOfRangeError(std::size_t index, std::size_t length);

  std::size_t index() const { return m_index; }
  std::size_t length() const { return m_length; }

 private:
  std::size_t m_index;
  std::size_t m_length;
};

// Text that does not convert to the wanted number or truth value, or lies outside its range.
class ConversionError : public Error {
 public:
  using Error::Error;
};

// A file or directory that cannot be read, written, created or removed.
class FileError : public Error {
 public:
  using Error::Error;
};

// A file or directory that cannot be written or created, as on a full disk.
class FileWriteError : public FileError {
 public:
  using FileError::FileError;
};

// A calendar date that does not exist, or date text that does not parse.
class DateError : public Error {
 public:
  using Error::Error;
};

// Malformed CSV text.
class CsvError : public Error {
 public:
  using Error::Error;
};

// Text that cannot be taken as UTF-8.
class TextEncodingError : public Error {
 public:
  using Error::Error;
};

// Throws OutOfRangeError unless index < length.
inline void checkIndex(std::size_t index, std::size_t length) {
  if (index >= length) {
    throw OutOfRangeError(index, length);
  }
}

}  // namespace velmora

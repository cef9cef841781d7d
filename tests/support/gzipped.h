/*
 * Builds gzip byte strings for tests with zlib. One helper compresses a given text in a single
 * pass. The other streams a run of zeros through one reused 1 MiB block, so the uncompressed data
 * is never held whole.
 */
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace velmora::testing {

// `text` compressed in the gzip format.
inline std::string gzipped(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The output is sized by deflateBound for the whole input, so one deflate with Z_FINISH fits
  // everything; the string is then cut to total_out.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    throw std::runtime_error("deflate failed");
  }
  return out;
}

// `count` zero bytes compressed in the gzip format, made without holding them.
inline std::string gzippedZeros(std::size_t count) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  int result = Z_OK;
  // Each pass feeds up to 1 MiB of the block, and the inner loop drains 64 KiB at a time while the
  // buffer comes back full. The pass that takes the last bytes finishes the stream; with count 0
  // the first pass finishes an empty one.
  while (result != Z_STREAM_END) {
    const std::size_t now = std::min(count, zeros.size());
    count -= now;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(now);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = deflate(&stream, count == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace velmora::testing

/*
 * Turns POSIX file calls into whole-file writes and reads that throw FileError or FileWriteError,
 * with the path and the system's error text in the message. A write goes to a randomly named
 * hidden sibling, which is created exclusively, given its permission bits, flushed with fdatasync,
 * closed and then renamed over the target, so the target holds either the old content or the new.
 * removeTemporarySiblings clears siblings that writes cut short left behind. Reads either collect
 * the whole content through a 64 KiB buffer, hand it out piece by piece (FileReader,
 * RegularFileReader), or map it read-only (MappedFile), which also keeps the FileIdentity of what
 * it mapped.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/errors.h"
#include "platform/string_room.h"

namespace velmora {

namespace {

// The message has the shape what 'path': error text, so a failed open of "a.txt" reads Cannot read
// file 'a.txt': followed by strerror's text.
[[noreturn]] void failFile(const std::string& what, const std::string& path, int error) {
  throw FileError(what + " '" + path + "': " + std::strerror(error));
}

// Same message shape as failFile, but thrown as FileWriteError, which the write paths use.
[[noreturn]] void failWrite(const std::string& what, const std::string& path, int error) {
  throw FileWriteError(what + " '" + path + "': " + std::strerror(error));
}

}  // namespace

// Worked cases: "a/b/c" gives "a/b" and "c" gives ".". "/c" gives "/", because cutting before the
// only slash would leave an empty string. "a/" gives "a".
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

namespace {

// Creates a new empty file beside `path` with the permissions 0666 less the process umask,
// which the kernel applies. Returns its descriptor and fills `temporaryPath`.
constexpr std::string_view TEMPORARY_LETTERS = "0123456789abcdefghijklmnopqrstuvwxyz";
// Eight characters drawn from 36 letters and digits give about 2.8e12 names, so a clash that
// forces another try is rare.
constexpr std::size_t TEMPORARY_SUFFIX_LENGTH = 8;

// Everything after the last '/', or the whole path when there is none: "a/b" gives "b", and "a/"
// gives an empty name.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// "." + name + "." + the suffix: the name of a temporary that a write of `name` makes.
bool isTemporaryOf(std::string_view candidate, std::string_view name) {
  // Counts the leading '.' and the '.' before the suffix. For the name "prices.csv" (10
  // characters) the prefix is 12, and a match is 20 characters long with '.' at index 0 and at
  // index 11.
  const std::size_t prefix = name.size() + 2;
  if (candidate.size() != prefix + TEMPORARY_SUFFIX_LENGTH || candidate[0] != '.' ||
      candidate.substr(1, name.size()) != name || candidate[prefix - 1] != '.') {
    return false;
  }
  // Any character outside the 36 letters and digits, an upper-case letter for instance, marks some
  // other file.
  return candidate.substr(prefix).find_first_not_of(TEMPORARY_LETTERS) == std::string_view::npos;
}

// The temporary sits in the same directory as `path`, so the later rename does not cross file
// systems. O_EXCL makes the open fail rather than reuse a name already taken, and O_NOFOLLOW
// refuses a link placed at that name.
int createTemporarySibling(const std::string& path, std::string& temporaryPath) {
  const std::string directory = directoryOf(path);
  const std::string name = fileNameOf(path);
  std::random_device entropy;
  // Only EEXIST leads to another try. Success, or any other failure, returns at once with errno as
  // open left it. After 100 clashes errno is set to EEXIST so that the caller reports that.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (std::size_t i = 0; i < TEMPORARY_SUFFIX_LENGTH; ++i) {
      suffix.push_back(TEMPORARY_LETTERS[entropy() % TEMPORARY_LETTERS.size()]);
    }
    // directoryOf gives "." for a bare name, so "x" becomes "./.x." followed by the suffix.
    temporaryPath = directory + "/." + name + "." + suffix;
    const int fd =
        ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// The permission bits that the new file gets: `mode` when given, else those of the file it
// replaces; nothing when it replaces none and no mode is given.
std::optional<mode_t> permissionsFor(const std::string& path, std::optional<unsigned> mode) {
  if (mode) {
    // The & 07777 keeps only the permission, setuid, setgid and sticky bits: 0100644 becomes 0644.
    return static_cast<mode_t>(*mode & 07777);
  }
  struct stat info {};
  // stat follows links, so a link's target lends its bits. Any failure, not only a missing file,
  // leaves the bits the file was created with.
  if (::stat(path.c_str(), &info) == 0) {
    return info.st_mode & 07777;
  }
  return std::nullopt;
}

}  // namespace

// The steps run in a fixed order: create the sibling, set its bits, write everything, fdatasync,
// close, rename. The data is flushed before the rename, so that a crash after the rename does not
// leave `path` on bytes that never reached the disk. The folder entry itself is not flushed here;
// syncFolder does that.
void writeWholeFile(const std::string& path, std::string_view contents,
                    std::optional<unsigned> mode) {
  std::string temporaryPath;
  const int fd = createTemporarySibling(path, temporaryPath);
  if (fd < 0) {
    // errno here is the one createTemporarySibling left, EEXIST after 100 clashes.
    failWrite("Cannot write file", path, errno);
  }
  // Closes the descriptor, removes the temporary and throws. Callers pass errno in at once,
  // because close and unlink may overwrite it.
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temporaryPath.c_str());
    failWrite("Cannot write file", path, error);
  };
  // fchmod on the descriptor sets the bits exactly, without the umask that the creating open
  // applied. With no mode and no file to replace, the creation bits stay.
  if (const std::optional<mode_t> permissions = permissionsFor(path, mode)) {
    if (::fchmod(fd, *permissions) != 0) {
      abandon(errno);
    }
  }
  const char* data = contents.data();
  std::size_t left = contents.size();
  // write may take fewer bytes than asked. For 10 000 bytes taken as 8 192 and then 1 808, data
  // advances and left shrinks twice. EINTR retries the same slice.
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
  // A failed close can report a delayed write error, so the temporary is dropped rather than
  // renamed. errno is saved before unlink can change it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporaryPath.c_str());
    failWrite("Cannot write file", path, error);
  }
  // rename replaces `path` in one step. When it fails, `path` keeps its old content and only the
  // temporary is removed.
  if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporaryPath.c_str());
    failWrite("Cannot write file", path, error);
  }
}

// When exists fails, error is set and the directory counts as missing. create_directories then
// sets or clears error itself, so its own outcome decides whether anything is thrown.
void writeWithDirs(const std::string& path, std::string_view contents,
                   std::optional<unsigned> mode) {
  const std::string directory = directoryOf(path);
  std::error_code error;
  if (!std::filesystem::exists(directory, error)) {
    std::filesystem::create_directories(directory, error);
    if (error) {
      throw FileWriteError("Cannot create directory '" + directory + "': " + error.message());
    }
  }
  writeWholeFile(path, contents, mode);
}

// Only entries that isTemporaryOf matches to this file's own name are touched, so the temporaries
// of other files in the directory stay. symlink_status looks at the entry itself, so a link with
// such a name stays even when it points to a regular file. A missing directory means there is
// nothing to remove.
void removeTemporarySiblings(const std::string& path) {
  const std::string directory = directoryOf(path);
  const std::string name = fileNameOf(path);
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    return;
  }
  // The loop stops when opening or advancing the iterator fails, and that error is thrown after
  // the loop.
  for (auto entry = std::filesystem::directory_iterator(directory, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (isTemporaryOf(entry->path().filename().string(), name) &&
        std::filesystem::is_regular_file(entry->symlink_status(error))) {
      std::filesystem::remove(entry->path(), error);
    }
  }
  if (error) {
    throw FileError("Cannot remove the temporaries of '" + path + "': " + error.message());
  }
}

// Recurses to the parent before making the folder, so folders are made from the top down. For
// "a/b/c" with only "a" present, it makes "a/b" and then "a/b/c". The recursion ends at "", ".",
// "/" or a path that exists. The umask can narrow the mode given to mkdir.
void createOwnerOnlyFolders(const std::string& folder) {
  std::error_code error;
  if (folder.empty() || folder == "." || folder == "/" || std::filesystem::exists(folder, error)) {
    return;
  }
  createOwnerOnlyFolders(directoryOf(folder));
  // EEXIST is accepted, for a folder that another process made between the exists check and this
  // call.
  if (::mkdir(folder.c_str(), OWNER_ONLY_FOLDER_MODE) != 0 && errno != EEXIST) {
    failWrite("Cannot create directory", folder, errno);
  }
}

// Unlike writeWithDirs, a folder this creates gets 0700 rather than the default bits.
void writeOwnerOnlyFile(const std::string& path, std::string_view contents) {
  createOwnerOnlyFolders(directoryOf(path));
  writeWholeFile(path, contents, OWNER_ONLY_FILE_MODE);
}

void renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    failFile("Cannot rename '" + from + "' to", to, errno);
  }
}

// The bits and the flush are applied to `from` itself before it moves, so the renamed file already
// has them on disk. O_NOFOLLOW refuses a link at `from`. Only EXDEV, meaning the two paths are on
// different file systems, leads to a copy. In that case `from` is unlinked only after
// writeWholeFile has succeeded.
void moveSyncedFile(const std::string& from, const std::string& to, unsigned mode) {
  const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    failFile("Cannot read file", from, errno);
  }
  // errno is saved before close, which could overwrite it.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0 || ::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    failWrite("Cannot write file", to, error);
  }
  ::close(fd);
  if (::rename(from.c_str(), to.c_str()) == 0) {
    return;
  }
  if (errno != EXDEV) {
    failFile("Cannot rename '" + from + "' to", to, errno);
  }
  // The MappedFile temporary lives until the end of this full expression, so the mapping outlasts
  // the write that reads it.
  writeWholeFile(to, MappedFile(from).text(), mode);
  ::unlink(from.c_str());
}

// O_DIRECTORY makes the open fail on anything but a folder.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    failFile("Cannot open directory", folder, errno);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    failFile("Cannot sync directory", folder, error);
  }
  ::close(fd);
}

namespace {

// Closes a descriptor however the read ends.
struct DescriptorGuard {
  // -1 means there is nothing to close. RegularFileReader sets it this way once it has taken the
  // descriptor over.
  int fd;
  ~DescriptorGuard() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// extraFlags is added to O_RDONLY | O_CLOEXEC, as O_NONBLOCK is. The function throws instead of
// returning -1, so every caller gets an open descriptor.
int openForReading(const std::string& path, int extraFlags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    failFile("Cannot read file", path, errno);
  }
  return fd;
}

// One read of `fd` into `room`, tried again when a signal cuts it short; 0 at the end.
std::size_t readOnce(int fd, const std::string& path, std::span<char> room) {
  for (;;) {
    const ssize_t got = ::read(fd, room.data(), room.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      failFile("Cannot read file", path, errno);
    }
  }
}

// The file's size when fstat knows it, else 0.
std::size_t knownSize(int fd) {
  struct stat info {};
  // A failed fstat and a reported size of 0 both give 0, which readers treat as unknown.
  return ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// Reads `fd` to its end, at most `maxBytes`; `expected` is the size to reserve.
std::string readToEnd(int fd, const std::string& path, std::size_t expected, std::size_t maxBytes) {
  std::string contents;
  // The reservation is capped at maxBytes, so a large reported size reserves no more than the
  // limit allows.
  contents.reserve(std::min(expected, maxBytes));
  mapRoomAhead(contents);
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = readOnce(fd, path, buffer);
    if (got == 0) {
      return contents;
    }
    // The check is written as got > maxBytes - size, which cannot wrap because size never exceeds
    // maxBytes. With maxBytes 100 and 90 bytes read, a read of 11 throws.
    if (got > maxBytes - contents.size()) {
      throw FileError("File '" + path + "' is larger than " + std::to_string(maxBytes) + " bytes");
    }
    contents.append(buffer, got);
  }
}

}  // namespace

std::string readWholeFile(const std::string& path) {
  const DescriptorGuard file{openForReading(path, 0)};
  // max_size() sets the limit at the largest string, so in practice no file is refused for size.
  return readToEnd(file.fd, path, knownSize(file.fd), std::string().max_size());
}

namespace {

// Each field is widened to FileIdentity's fixed-width types. st_mtim carries the nanoseconds, so
// two writes within the same second still differ.
FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace

// Any stat failure gives nothing. stat follows links, so a link's identity is its target's.
std::optional<FileIdentity> fileIdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return identityOf(info);
}

// Only regular files are mapped. Size and identity come from the same fstat, so identity()
// describes exactly what was mapped. An empty file is not mapped, because mmap refuses a length of
// 0; m_data then stays null and text() is empty. The descriptor closes when the constructor ends,
// and the mapping stays valid without it.
MappedFile::MappedFile(const std::string& path) {
  const DescriptorGuard file{openForReading(path, 0)};
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    failFile("Cannot read file", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileError("Cannot read file '" + path + "': not a regular file");
  }
  m_size = static_cast<std::size_t>(info.st_size);
  m_identity = identityOf(info);
  if (m_size == 0) {
    return;
  }
  void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, file.fd, 0);
  if (mapped == MAP_FAILED) {
    failFile("Cannot read file", path, errno);
  }
  m_data = static_cast<const char*>(mapped);
}

// m_data is null only for an empty file, which has no mapping to undo.
MappedFile::~MappedFile() {
  if (m_data != nullptr) {
    ::munmap(const_cast<char*>(m_data), m_size);
  }
}

// The length is rounded down to whole pages from the start. With 4 096-byte pages and offset 10
// 000, 8 192 bytes are released, and an offset past the end is cut to the size. MADV_DONTNEED on a
// private read-only file mapping drops the pages, and touching them again reads them back from the
// file.
void MappedFile::releaseBefore(std::size_t offset) const {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = std::min(offset, m_size) / page * page;
  if (m_data != nullptr && length > 0) {
    ::madvise(const_cast<char*>(m_data), length, MADV_DONTNEED);
  }
}

FileReader::FileReader(const std::string& path) : m_path(path), m_fd(openForReading(path, 0)) {
  m_openedSize = knownSize(m_fd);
}

FileReader::~FileReader() {
  ::close(m_fd);
}

// Keeps calling readOnce until room is full or a read returns 0, so a short read does not end the
// read early. A room of 100 bytes filled by reads of 60 and 40 returns 100.
std::size_t FileReader::read(std::span<char> room) {
  std::size_t filled = 0;
  while (filled < room.size()) {
    const std::size_t got = readOnce(m_fd, m_path, room.subspan(filled));
    if (got == 0) {
      break;
    }
    filled += got;
  }
  return filled;
}

// A file that grows past maxBytes while it is read still throws, because next() checks every piece
// against the limit.
std::string readRegularFile(const std::string& path, std::size_t maxBytes) {
  RegularFileReader reader(path, maxBytes);
  std::string contents;
  contents.reserve(reader.openedSize());
  for (std::string_view piece = reader.next(); !piece.empty(); piece = reader.next()) {
    contents.append(piece);
  }
  return contents;
}

// The size from fstat is checked before any read, so a file that is too large fails early, and
// next() checks again as bytes arrive. The descriptor moves to m_fd only after every check passes.
// A throw before that point lets the guard close it, and setting file.fd to -1 stops the guard
// from closing it afterwards.
RegularFileReader::RegularFileReader(const std::string& path, std::size_t maxBytes)
    : m_path(path), m_maxBytes(maxBytes) {
  // Without blocking, so that a pipe placed there cannot hold the caller.
  DescriptorGuard file{openForReading(path, O_NONBLOCK)};
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    failFile("Cannot read file", path, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileError("'" + path + "' is not a regular file");
  }
  // st_size is signed and is widened so the comparison with the unsigned limit is well defined.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    throw FileError("File '" + path + "' is larger than " + std::to_string(maxBytes) + " bytes");
  }
  m_openedSize = static_cast<std::size_t>(info.st_size);
  m_fd = file.fd;
  file.fd = -1;
  m_buffer.resize(std::size_t{1} << 16);
}

RegularFileReader::~RegularFileReader() {
  ::close(m_fd);
}

// Each call reads up to 64 KiB into m_buffer, overwriting the previous piece. m_read never exceeds
// m_maxBytes, so the subtraction cannot wrap. A read of 0 bytes returns an empty view, which marks
// the end.
std::string_view RegularFileReader::next() {
  const std::size_t got = readOnce(m_fd, m_path, m_buffer);
  if (got > m_maxBytes - m_read) {
    throw FileError("File '" + m_path + "' is larger than " + std::to_string(m_maxBytes) +
                    " bytes");
  }
  m_read += got;
  return std::string_view(m_buffer.data(), got);
}

// ENOENT counts as done, so removing the same file twice does not throw.
void removeFileIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    failFile("Cannot remove file", path, errno);
  }
}

// Errors that exists reports are thrown, not read as "absent".
bool fileExists(const std::string& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) {
    throw FileError("Cannot read '" + path + "': " + error.message());
  }
  return exists;
}

}  // namespace velmora

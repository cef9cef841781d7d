#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Permission bits for files that only their owner may read or write.
inline constexpr unsigned OWNER_ONLY_FILE_MODE = 0600;
// Permission bits for folders that only their owner may list, enter or change.
inline constexpr unsigned OWNER_ONLY_FOLDER_MODE = 0700;

// Writes `contents` as the whole file at `path`, first creating its directory with every
// missing parent. The file is replaced atomically: readers see the old content or the new.
// It gets the permission bits `mode` when given, else keeps those of the file it replaces,
// else gets 0666 less the umask. Throws FileError.
void writeWithDirs(const std::string& path, std::string_view contents,
                   std::optional<unsigned> mode = std::nullopt);

// As writeWithDirs, but the directory must exist. Throws FileError.
void writeWholeFile(const std::string& path, std::string_view contents,
                    std::optional<unsigned> mode = std::nullopt);

// Removes the temporaries that writes of `path` cut short leave beside it: the regular files
// named "." + its name + "." + eight lower-case letters or digits. Throws FileError.
void removeTemporarySiblings(const std::string& path);

// Creates the folder and every missing parent with the permission bits OWNER_ONLY_FOLDER_MODE;
// folders that exist keep theirs. Throws FileError.
void createOwnerOnlyFolders(const std::string& folder);

// Writes the whole file as writeWithDirs does, with mode OWNER_ONLY_FILE_MODE and missing folders
// created by createOwnerOnlyFolders. Throws FileError.
void writeOwnerOnlyFile(const std::string& path, std::string_view contents);

// Renames `from` to `to`, replacing a file at `to` atomically. Throws FileError.
void renameFile(const std::string& from, const std::string& to);

// Flushes the file `from` to the disk, gives it the permission bits `mode` and renames it to
// `to`, replacing a file there atomically; across file systems it is copied to `to` as
// writeWholeFile writes and then removed. Throws FileError.
void moveSyncedFile(const std::string& from, const std::string& to, unsigned mode);

// Flushes a folder's entries (renames, new and removed files) to the disk. Throws FileError.
void syncFolder(const std::string& folder);

// The whole content of a file. Throws FileError.
std::string readWholeFile(const std::string& path);

// The whole content of the regular file at `path` (or of the regular file a link there points
// to), at most `maxBytes` long. Throws FileError for anything else: a device, a pipe, a
// folder, a longer file.
std::string readRegularFile(const std::string& path, std::size_t maxBytes);

// The regular file at `path` read piece by piece, with the checks and errors of
// readRegularFile: the constructor opens and checks it, next() throws FileError for a read
// that fails or goes past `maxBytes`.
class RegularFileReader {
 public:
  RegularFileReader(const std::string& path, std::size_t maxBytes);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // The size the file had when it was opened.
  std::size_t openedSize() const { return m_openedSize; }
  // The next piece of the file, empty at its end; valid until the next call.
  std::string_view next();

 private:
  std::string m_path;
  std::size_t m_maxBytes;
  std::size_t m_read = 0;
  std::size_t m_openedSize = 0;
  int m_fd = -1;
  std::vector<char> m_buffer;
};

// A file read from its start piece by piece into the caller's room, with readWholeFile's
// errors. A file that shrinks or grows while it is read ends where the reads end.
class FileReader {
 public:
  // Opens the file. Throws FileError.
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size the file had when it was opened, 0 when unknown.
  std::size_t openedSize() const { return m_openedSize; }
  // Fills `room` as far as the file goes; fewer bytes only at its end. Throws FileError.
  std::size_t read(std::span<char> room);

 private:
  std::string m_path;
  std::size_t m_openedSize = 0;
  int m_fd = -1;
};

// Tells a file from another, and from itself once its bytes changed: device, inode, size and
// the time its bytes were last written. A rename keeps it; a copy does not.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path`; nothing when none can be told (no file there, say).
std::optional<FileIdentity> fileIdentityOf(const std::string& path);

// The content of a regular file mapped read-only into memory while the object lives, read
// without a copy. The file must not shrink meanwhile. Throws FileError.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view text() const { return {m_data, m_size}; }
  // The file mapped, as it was when it was opened.
  const FileIdentity& identity() const { return m_identity; }
  // Gives back the resident pages wholly before `offset`, for a reader that has gone past them;
  // they are read from the file again if touched.
  void releaseBefore(std::size_t offset) const;

 private:
  const char* m_data = nullptr;
  std::size_t m_size = 0;
  FileIdentity m_identity;
};

// Removes the file at `path` when there is one. Throws FileError when it cannot.
void removeFileIfPresent(const std::string& path);

// False only when nothing is at `path`; throws FileError when that cannot be told (a folder
// on the way that cannot be searched, for instance).
bool fileExists(const std::string& path);

// The directory part of a path: everything before the last '/', or "." when there is none.
std::string directoryOf(const std::string& path);

}  // namespace velmora

#include "system/fs/sys_fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/fs/nvpk.h"

namespace {

inline constexpr char kTypeNvpk[] = "nvpk2";
inline constexpr char kTypeTrove[] = "trove";

SYS_FS_t sysFs;  // the registry
SYS_FS_MOUNT_REC_t* mountRecs;
int nMounts;
char currentDir[SYS_FS_PATH_LEN + 1];
char defaultDir[SYS_FS_PATH_LEN + 1];

// Copies at most `max` characters of `src` and always terminates: `dst` has
// room for max + 1.
void CopyBounded(char* dst, const char* src, std::size_t max) {
  std::size_t n = 0;
  while (n < max && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

void ReleaseRegistry() {
  for (int i = 0; i < sysFs.nFileSystems; ++i) {
    if (sysFs.ppfs[i] != nullptr) std::free(sysFs.ppfs[i]->fd);
    std::free(sysFs.ppfs[i]);
  }
  std::free(sysFs.ppfs);
  sysFs = SYS_FS_t{0, nullptr};
}

bool SYS_FS_IsAbsolutePath(const char* path) {
  while (*path == ' ' || *path == '\t') ++path;
  return *path == '/';
}

int SYS_FS_IsLegalDirChar(char c) {
  return static_cast<signed char>(c) < 0x20 || c == 0x7F ? -1 : 0;
}

// 0 when legal, else the offending character: "..." anywhere, a doubled
// slash, a dot not followed by a slash (a dot at the end is legal), or a
// control character.
int SYS_FS_IsLegalDirString(const char* s, std::size_t len) {
  if (std::strstr(s, "...") != nullptr) return '.';
  for (std::size_t i = 0; i < len; ++i) {
    const char next = i + 1 < len ? s[i + 1] : '\0';
    if (s[i] == '/' && next == '/') return '/';
    if (s[i] == '.') {
      if (next != '/') return next;
      continue;
    }
    if (SYS_FS_IsLegalDirChar(s[i]) != 0) return s[i];
  }
  return 0;
}

// The path's first component, cut to fit `buffer` (`length` bytes with the
// NUL).
void SYS_FS_ExtractFirstFilename(const char* path, char* buffer, std::size_t length) {
  if (length == 0) return;
  const char* slash = std::strchr(path, '/');
  const char* from = path;
  std::size_t n;
  if (slash == nullptr) {
    n = std::strlen(path);
  } else if (std::strcmp(path, "/") == 0) {
    n = 1;
  } else if (slash == path || slash[-1] == '.') {
    from = slash + 1;
    const char* end = std::strchr(from, '/');
    n = end != nullptr ? static_cast<std::size_t>(end - from) : std::strlen(from);
  } else {
    n = static_cast<std::size_t>(slash - path);
  }
  if (n > length - 1) n = length - 1;
  std::memcpy(buffer, from, n);
  buffer[n] = '\0';
}

// 0 and the type of the first mount named by the path's first component;
// -1 when none is.
int SYS_FS_FSFromAbsPath(const char* path, char* type) {
  char head[SYS_FS_PATH_LEN + 1];
  CopyBounded(head, path, SYS_FS_PATH_LEN);
  char first[SYS_FS_PATH_LEN + 1];
  SYS_FS_ExtractFirstFilename(head, first, sizeof first);
  for (int i = 0; i < nMounts; ++i) {
    if (std::strncmp(mountRecs[i].mount_name, first, SYS_FS_MOUNT_NAME_LEN) == 0) {
      CopyBounded(type, mountRecs[i].cpFileSystemType, SYS_FS_TYPE_NAME_LEN);
      return 0;
    }
  }
  return -1;
}

}  // namespace

bool SYS_FS_nvpk2fs_Init() { return NVPKInit(); }

bool SYS_FS_initialize(const void*) {
  // The layer starts from nothing; what an earlier start held is let go.
  ReleaseRegistry();
  std::free(mountRecs);
  mountRecs = nullptr;
  nMounts = 0;
  currentDir[0] = '\0';
  defaultDir[0] = '\0';

  (void)SYS_FS_setdefdir("/");  // nothing is mounted yet: refused
  if (!SYS_FS_nvpk2fs_Init()) return false;

  auto** ppfs = static_cast<SYS_FS_FILE_DESC_t**>(std::malloc(sizeof(SYS_FS_FILE_DESC_t*)));
  auto* desc = static_cast<SYS_FS_FILE_DESC_t*>(std::malloc(sizeof(SYS_FS_FILE_DESC_t)));
  auto* fd = static_cast<std::uint32_t*>(std::calloc(SYS_FS_FD_SLOTS, sizeof(std::uint32_t)));
  if (ppfs == nullptr || desc == nullptr || fd == nullptr) {
    std::free(fd);
    std::free(desc);
    std::free(ppfs);
    return false;
  }
  desc->fd = fd;
  desc->fsIndex = 0;
  std::memset(desc->fsName, 0, sizeof desc->fsName);
  std::memcpy(desc->fsName, kTypeNvpk, sizeof kTypeNvpk);
  ppfs[0] = desc;
  sysFs.ppfs = ppfs;
  sysFs.nFileSystems = 1;
  return true;
}

int SYS_FS_mount(SYS_FS_MEDIA_TYPE source, const char* target, const char* type, SYS_FS_IO_INTENT flags,
                 const void*) {
  if (std::strncmp(type, kTypeNvpk, SYS_FS_TYPE_NAME_LEN) != 0 &&
      std::strncmp(type, kTypeTrove, SYS_FS_TYPE_NAME_LEN) != 0)
    return SYS_FS_MOUNT_BAD_TYPE;
  if (flags != SYS_FS_IO_INTENT_READ && flags != SYS_FS_IO_INTENT_WRITE && flags != SYS_FS_IO_INTENT_READWRITE)
    return SYS_FS_MOUNT_BAD_FLAGS;

  // Grown through a temporary, so a failure keeps the records there are.
  auto* grown = static_cast<SYS_FS_MOUNT_REC_t*>(
      std::realloc(mountRecs, sizeof(SYS_FS_MOUNT_REC_t) * (static_cast<std::size_t>(nMounts) + 1)));
  if (grown == nullptr) return SYS_FS_MOUNT_NO_MEMORY;
  mountRecs = grown;

  SYS_FS_MOUNT_REC_t& rec = mountRecs[nMounts];
  CopyBounded(rec.mount_name, target[0] == '/' ? target + 1 : target, SYS_FS_MOUNT_NAME_LEN);
  CopyBounded(rec.mount_path, target, SYS_FS_PATH_LEN);
  rec.dev = source;
  CopyBounded(rec.cpFileSystemType, type, SYS_FS_TYPE_NAME_LEN);
  ++nMounts;
  return SYS_FS_MOUNT_OK;
}

int SYS_FS_chdir(const char* path) {
  if (SYS_FS_IsLegalDirString(path, std::strlen(path)) != 0) {
    errno = EINVAL;
    return -1;
  }
  char type[SYS_FS_TYPE_NAME_LEN + 1];
  if (SYS_FS_FSFromAbsPath(SYS_FS_IsAbsolutePath(path) ? path : currentDir, type) != 0) return -1;
  if (std::strncmp(type, kTypeNvpk, SYS_FS_TYPE_NAME_LEN) != 0) return -1;
  // Only the mount point itself can be current: the image has no folders.
  for (int i = 0; i < nMounts; ++i) {
    if (std::strncmp(mountRecs[i].cpFileSystemType, kTypeNvpk, SYS_FS_TYPE_NAME_LEN) == 0) {
      CopyBounded(currentDir, mountRecs[i].mount_path, SYS_FS_PATH_LEN);
      return 0;
    }
  }
  return -1;
}

int SYS_FS_setdefdir(const char* path) {
  if (SYS_FS_chdir(path) != 0) return -1;
  CopyBounded(defaultDir, currentDir, SYS_FS_PATH_LEN);
  return 0;
}

const char* SYS_FS_CurrentDirectory() { return currentDir; }
const char* SYS_FS_DefaultDirectory() { return defaultDir; }

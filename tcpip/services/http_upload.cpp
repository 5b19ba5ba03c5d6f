// The page-image upload at "/nvpkupload": the upload form posts a complete
// new image as the one part of a multipart/form-data body; the server
// writes it over the image partition through the media layer, never
// through the image reader, and restarts the reader on it, so the new
// pages are served at once.
//
// An upload can stop anywhere: the client goes away, the connection times
// out, the body is cut short, the EEPROM fails. The image therefore never
// passes the reader's start check (signature and version) before all of it
// is in the partition and has been checked: the first six bytes are written
// as zeros, the rest of the image is streamed behind them, its tables and
// every name and content range are checked within the bytes received, and
// only then is the real header written. Until that last write the
// partition holds no image the reader would serve, so an upload that ends
// early or is refused leaves an empty image (every page answered 404 with
// the link to the upload form), never a corrupt one. An upload refused for
// its signature or version writes nothing and leaves the old image.
//
// The image goes from the socket to the media layer in pieces of at most
// 16 bytes, as much per pass as is buffered; no copy of it is held.
#include <cstring>

#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "tcpip/services/http_private.h"

namespace {

// The end of the part's headers (the body's first blank line), which the
// image's header must follow directly.
constexpr std::uint8_t kBlankLine[] = {'\r', '\n', '\r', '\n'};
// The header's first bytes, all that the reader's start checks: the
// signature and the version.
constexpr std::uint8_t kImageHeader[] = {'N', 'V', 'P', 'K', NVPK_VERSION_MAJOR,
                                         NVPK_VERSION_MINOR};
constexpr std::uint8_t kNoImageHeader[sizeof kImageHeader] = {};
constexpr std::uint16_t kHeaderLen = sizeof kImageHeader;
constexpr std::uint16_t kImageStartLen = sizeof kBlankLine + kHeaderLen;
static_assert(kImageStartLen == 10);
static_assert(sizeof NVPK_SIGNATURE + 2 == kHeaderLen, "signature and version");
// While the blank line is looked for, the last bytes buffered are kept, so
// that one split between two segments is still found.
constexpr std::uint16_t kBlankLineKeep = 4;
// The pieces the image is written in.
constexpr std::uint16_t kWritePiece = 16;
// FAT records checked in one pass, and the pieces a name is read in while
// its NUL is looked for.
constexpr std::uint16_t kRecordsPerPass = 8;
constexpr std::uint32_t kNamePiece = 32;
// A refused upload's body is drained until fewer bytes than this are
// still announced (its closing delimiter may still be on its way); then the
// error page goes.
constexpr std::uint32_t kDrainSlack = 100;

constexpr DRV_MEDIA_IO_INTENT kWriteIntent =
    DRV_MEDIA_IO_INTENT_READWRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE;

std::uint16_t Smaller(std::uint32_t a, std::uint16_t b) {
  return a < b ? static_cast<std::uint16_t>(a) : b;
}

// The upload is refused: the error page follows once the body is drained.
// A write client that the record holds goes, and the reader restarts on
// what the partition now holds (with the header still zeros: no image).
HTTP_IO_RESULT Refuse(HTTP_CONN* c) {
  if (c->mediaHndl != nullptr) HTTPReleaseMedia(c);
  c->httpStatus = HTTP_NVPK_ERROR;
  return HTTP_IO_WAITING;
}

// Reads back `n` bytes at `offset` of what this upload has written.
bool ReadBack(HTTP_CONN* c, std::uint32_t offset, std::uint8_t* buffer, std::uint16_t n) {
  if (offset > c->upload.written || n > c->upload.written - offset) return false;
  if (DRV_MEDIA_ReadSetOffset(c->mediaHndl, offset) != DRV_MEDIA_CLIENT_STATUS_READY) return false;
  const int got = DRV_MEDIA_Read(c->mediaHndl, buffer, n);
  return got == n && DRV_MEDIA_ClientStatus(c->mediaHndl) == DRV_MEDIA_CLIENT_STATUS_READY;
}

bool Write(HTTP_CONN* c, const std::uint8_t* buffer, std::uint16_t n) {
  return DRV_MEDIA_Write(c->mediaHndl, buffer, n) == n;
}

// HTTP_NVPK_UP: the first blank line of the body, then the header.
//
// Only the announced body is searched: a body that runs on beyond its
// Content-Length (none given, or one too small) is refused rather than
// taken whole, since what lies beyond the announced end is no part of it.
// A body that ends within its announced length before the image starts is
// answered 500 by the state machine (its handler still wants data that the
// whole announced body does not hold).
HTTP_IO_RESULT FindImage(HTTP_CONN* c) {
  // No body announced (no Content-Length, or 0): there is no image to
  // wait for.
  if (c->byteCount == 0) return Refuse(c);
  const TCP_SOCKET s = c->socket;
  std::uint16_t unread = TCPIsGetReady(s);
  const std::uint16_t body = Smaller(c->byteCount, unread);
  const std::uint16_t n =
      body == 0 ? TCP_FIND_NONE : TCPFindArray(s, kBlankLine, sizeof kBlankLine, 0, body, false);
  if (n == TCP_FIND_NONE) {
    if (c->byteCount < unread) return Refuse(c);
    if (unread > kBlankLineKeep) {
      HTTPByteCountTake(c, TCPGetArray(s, nullptr, static_cast<std::uint16_t>(unread - kBlankLineKeep)));
    }
    return HTTP_IO_NEED_DATA;
  }
  HTTPByteCountTake(c, TCPGetArray(s, nullptr, n));
  unread = TCPIsGetReady(s);
  if (unread < kImageStartLen) {
    return c->byteCount < unread ? Refuse(c) : HTTP_IO_NEED_DATA;
  }
  if (c->byteCount < kImageStartLen) return Refuse(c);

  std::uint8_t start[kImageStartLen];
  HTTPByteCountTake(c, TCPGetArray(s, start, kImageStartLen));
  c->mediaHndl = nullptr;
  if (std::memcmp(start, kBlankLine, sizeof kBlankLine) != 0 ||
      std::memcmp(start + sizeof kBlankLine, kImageHeader, kHeaderLen) != 0) {
    // Another format or version: nothing is written, the reader goes on
    // serving the old image.
    return Refuse(c);
  }
  c->upload = HTTP_NVPK_UPLOAD{};
  if (!HTTPSetMediaWriteHeader(c, kNoImageHeader, kHeaderLen)) {
    // The reader was stopped for the open: it restarts whatever happened
    // (when another upload holds the partition it cannot, and that
    // upload's end restarts it).
    HTTPReleaseMedia(c);
    c->httpStatus = HTTP_NVPK_ERROR;
    return HTTP_IO_WAITING;
  }
  c->upload.written = kHeaderLen;
  c->httpStatus = HTTP_NVPK_OK;
  return HTTP_IO_WAITING;
}

// All of the image is written: its tables must fit within it.
HTTP_IO_RESULT BeginCheck(HTTP_CONN* c) {
  if (DRV_MEDIA_WriteFlush(c->mediaHndl) != 0) return Refuse(c);
  std::uint8_t count[2];
  if (!ReadBack(c, kHeaderLen, count, sizeof count)) return Refuse(c);
  const std::uint16_t files = static_cast<std::uint16_t>(count[0] | count[1] << 8);
  if (NVPKTablesEnd(files) > c->upload.written) return Refuse(c);
  c->upload.checking = true;
  c->upload.files = files;
  c->upload.checked = 0;
  return HTTP_IO_WAITING;
}

// HTTP_NVPK_OK while writing: what is buffered of the announced body, in
// pieces. A piece the media layer does not take whole (the EEPROM failed,
// or the image runs past the partition's end) refuses the upload.
HTTP_IO_RESULT WriteImage(HTTP_CONN* c) {
  std::uint16_t n = Smaller(c->byteCount, TCPIsGetReady(c->socket));
  std::uint8_t piece[kWritePiece];
  while (n != 0) {
    const std::uint16_t got = TCPGetArray(c->socket, piece, Smaller(n, kWritePiece));
    if (got == 0) break;
    HTTPByteCountTake(c, got);
    n = static_cast<std::uint16_t>(n - got);
    if (!Write(c, piece, got)) return Refuse(c);
    c->upload.written += got;
  }
  if (c->byteCount != 0) return HTTP_IO_NEED_DATA;
  return BeginCheck(c);
}

// The name at `offset` ends (its NUL) within the bytes written and within
// the span the reader compares names over.
bool NameInside(HTTP_CONN* c, std::uint32_t offset) {
  const std::uint32_t left = c->upload.written - offset;
  const std::uint32_t span = left < NVPK_NAME_SPAN ? left : NVPK_NAME_SPAN;
  std::uint8_t piece[kNamePiece];
  for (std::uint32_t at = 0; at < span; at += kNamePiece) {
    const std::uint16_t n = static_cast<std::uint16_t>(span - at < kNamePiece ? span - at : kNamePiece);
    if (!ReadBack(c, offset + at, piece, n)) return false;
    if (std::memchr(piece, '\0', n) != nullptr) return true;
  }
  return false;
}

// All checked: the real header makes the image valid, and the reader
// restarts on it.
HTTP_IO_RESULT Commit(HTTP_CONN* c) {
  if (DRV_MEDIA_WriteSetOffset(c->mediaHndl, 0) != DRV_MEDIA_CLIENT_STATUS_READY ||
      !Write(c, kImageHeader, kHeaderLen) || DRV_MEDIA_WriteFlush(c->mediaHndl) != 0) {
    return Refuse(c);
  }
  HTTPReleaseMedia(c);
  return HTTP_IO_DONE;
}

// HTTP_NVPK_OK once written: a few FAT records a pass, each record's name
// and content inside the image, then the header.
HTTP_IO_RESULT CheckImage(HTTP_CONN* c) {
  HTTP_NVPK_UPLOAD& u = c->upload;
  for (std::uint16_t k = 0; k < kRecordsPerPass && u.checked < u.files; ++k) {
    std::uint8_t raw[NVPK_FAT_RECORD_SIZE];
    if (!ReadBack(c, NVPKFATRecordAt(u.files, u.checked), raw, sizeof raw)) return Refuse(c);
    const NVPK_FAT_RECORD r = NVPKDecodeFATRecord(raw);
    if (!NVPKRecordInside(r, u.written) || !NameInside(c, r.string)) return Refuse(c);
    ++u.checked;
  }
  if (u.checked < u.files) return HTTP_IO_WAITING;
  return Commit(c);
}

// HTTP_NVPK_ERROR: the rest of the body goes unread, then the error page.
HTTP_IO_RESULT Drain(HTTP_CONN* c) {
  HTTPByteCountTake(c, TCPIsGetReady(c->socket));
  (void)TCPDiscard(c->socket);
  return c->byteCount < kDrainSlack ? HTTP_IO_DONE : HTTP_IO_NEED_DATA;
}

}  // namespace

HTTP_IO_RESULT HTTPNVPKUpload(HTTP_CONN* c) {
  switch (c->httpStatus) {
    case HTTP_NVPK_UP:
      return FindImage(c);
    case HTTP_NVPK_OK:
      return c->upload.checking ? CheckImage(c) : WriteImage(c);
    case HTTP_NVPK_ERROR:
      return Drain(c);
    default:
      return HTTP_IO_NEED_DATA;
  }
}

bool HTTPSetMediaWriteHeader(HTTP_CONN* c, const std::uint8_t* buffer, unsigned int nBytes) {
  // The reader holds the partition open; the write client needs it alone.
  // The client also reads back what it wrote, to check the image.
  NVPKDeinit();
  c->mediaHndl = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, NVPK_PARTITION_NAME, kWriteIntent);
  if (c->mediaHndl == nullptr) return false;
  if (DRV_MEDIA_WriteSetOffset(c->mediaHndl, 0) != DRV_MEDIA_CLIENT_STATUS_READY) return false;
  return DRV_MEDIA_Write(c->mediaHndl, buffer, nBytes) == static_cast<int>(nBytes);
}

void HTTPReleaseMedia(HTTP_CONN* c) {
  if (c->mediaHndl != nullptr) DRV_MEDIA_Close(c->mediaHndl);
  c->mediaHndl = nullptr;
  (void)NVPKInit();
}

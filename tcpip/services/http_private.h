// What the HTTP server's files share among themselves (and with its tests):
// the connection record, the module state, the request state machine's
// states, and the steps that the request parser (http_parse.cpp) and the
// response writer (http_response.cpp) run for the state machine
// (http_server.cpp). Nothing outside the module includes it but tests.
#pragma once

#include <cstdint>

#include "system/drivers/drv_media.h"
#include "system/fs/nvpk.h"
#include "system/sys_tick.h"
#include "tcpip/services/http.h"

// The state of a record.
enum SM_HTTP2 : std::uint8_t {
  SM_HTTP_IDLE = 0,
  SM_HTTP_PARSE_REQUEST = 1,
  SM_HTTP_PARSE_HEADERS = 2,
  SM_HTTP_AUTHENTICATE = 3,
  SM_HTTP_PROCESS_GET = 4,
  SM_HTTP_PROCESS_POST = 5,
  SM_HTTP_PROCESS_REQUEST = 6,
  SM_HTTP_SERVE_HEADERS = 7,
  SM_HTTP_SERVE_COOKIES = 8,
  SM_HTTP_SERVE_BODY = 9,
  SM_HTTP_SEND_FROM_CALLBACK = 10,
  SM_HTTP_DISCONNECT = 11,
};

// The index file of a page lists no further variable.
inline constexpr std::uint32_t HTTP_NO_CALLBACK = 0xFFFFFFFFu;
// callbackPos at the start of a request (no POST handler has run yet).
inline constexpr std::uint32_t HTTP_NO_CALLBACK_POS = 0xFFFFFFFFu;
// A variable whose number could not be read from the index file: no
// application knows it, so the page shows "!DEF" there.
inline constexpr std::uint32_t HTTP_UNREAD_CALLBACK_ID = 0xFFFFFFFFu;
// isAuthorized at the start of a request, and its access bit.
inline constexpr std::uint8_t HTTP_AUTH_UNDECIDED = 0xFF;
inline constexpr std::uint8_t HTTP_AUTH_GRANTED = 0x80;
// Seconds without a complete line (or, while a POST handler waits, without
// a new byte) before the connection is closed without a response.
inline constexpr std::uint32_t HTTP_TIMEOUT_S = 45;

// The page-image upload's progress while its status is HTTP_NVPK_OK
// (http_upload.cpp).
struct HTTP_NVPK_UPLOAD {
  std::uint32_t written;  // image bytes written from the partition's start
  // All of the image is written and its FAT records are being checked: the
  // image's file count and the records checked so far.
  bool checking;
  std::uint16_t files;
  std::uint16_t checked;
};

struct HTTP_CONN {
  // While a request is received: the body bytes not yet consumed (from
  // Content-Length, never below 0). While a file is sent: the position in it.
  std::uint32_t byteCount;
  // Offset in the file of the next dynamic variable; HTTP_NO_CALLBACK: none.
  std::uint32_t nextCallback;
  union {
    SYS_TICK httpTick;         // receiving: the deadline of the time-out
    std::uint32_t callbackID;  // sending: the variable being written
  };
  // Sending: the current callback's resume state (0: first call, and done).
  // While a POST is handled: the unread count when the handler last asked
  // for data (HTTP_NO_CALLBACK_POS at the start of a request).
  std::uint32_t callbackPos;
  std::uint8_t* ptrData;       // next free byte of the data buffer while the request is stored
  std::uint8_t* ptrRead;       // read position in the data buffer while cookies are sent
  DRV_MEDIA_HANDLE mediaHndl;  // the upload's write client; none otherwise
  NVPK_HANDLE file;            // the requested file; NVPK_NO_HANDLE when none
  NVPK_HANDLE offsets;         // its dynamic-variable index file; NVPK_NO_HANDLE when none
  HTTP_STATUS httpStatus;
  HTTP_FILE_TYPE fileType;
  SM_HTTP2 sm;
  TCP_SOCKET socket;   // -1 when none
  std::uint8_t* data;  // HTTP_DATA_LEN_MIN (or more) bytes, then the guard bytes
  // While the request is parsed: 1 when the request line holds a query.
  // From then on: how many name/value pairs go back as cookies.
  std::uint8_t hasArgs;
  std::uint8_t isAuthorized;  // bit 7: access granted; HTTP_AUTH_UNDECIDED at the start
  std::uint8_t smPost;        // the application's POST sub-state; 0 at each request's start
  void* userData;             // the application's; the server never uses it
  // The image reader's generation (NVPKGeneration) when `file` and
  // `offsets` were opened: once the reader has restarted, the numbers may
  // belong to other files and are neither read nor closed.
  std::uint32_t nvpkGeneration;
  // The response is complete and the connection closing: whatever arrives
  // until TCP reports the socket reset belongs to no request and is dropped.
  bool closing;
  HTTP_NVPK_UPLOAD upload;
};

// ---- Module state (http_server.cpp) -------------------------------------------------------------
extern HTTP_CONN* httpConnCtrl;     // httpConnNo records, from the stack heap
extern std::uint8_t* httpConnData;  // their data buffers, one block
extern int httpConnNo;              // 0 while none exist
extern int httpInitCount;           // stack initialisations not yet undone
extern std::uint16_t httpConfigFlags;
extern std::uint16_t httpDataLen;  // bytes of each data buffer (the guard bytes follow)

// ---- Shared steps -----------------------------------------------------------------------------
// Deadline handling: set it HTTP_TIMEOUT_S from now; true once more than
// that has elapsed since it was set (elapsed ticks, so the tick count's
// wrap does not matter).
void HTTPSetDeadline(HTTP_CONN* pHttpCon);
[[nodiscard]] bool HTTPDeadlinePassed(const HTTP_CONN* pHttpCon);

// The record's file and index file, if still valid (see nvpkGeneration):
// NVPK_NO_HANDLE once the reader has restarted since they were opened.
[[nodiscard]] NVPK_HANDLE HTTPRecordFile(HTTP_CONN* pHttpCon);
[[nodiscard]] NVPK_HANDLE HTTPRecordOffsets(HTTP_CONN* pHttpCon);
// Closes the index file (if still valid) and forgets it.
void HTTPCloseOffsets(HTTP_CONN* pHttpCon);
// Closes both files (if still valid) and releases a held media client:
// what every end of a request does.
void HTTPCloseRecordFiles(HTTP_CONN* pHttpCon);

// ---- The page-image upload (http_upload.cpp) ---------------------------------------------------
// One step of the upload at "/nvpkupload", chosen by the record's status
// (HTTP_NVPK_UP: looking for the image in the body; HTTP_NVPK_OK: writing
// and checking it; HTTP_NVPK_ERROR: draining the body). HTTP_IO_DONE: the
// response is the page of the status as it then stands.
[[nodiscard]] HTTP_IO_RESULT HTTPNVPKUpload(HTTP_CONN* pHttpCon);
// Stops the image reader, opens the image partition for writing into
// mediaHndl and writes the `nBytes` bytes at its start. True only when the
// open succeeded and every byte was written.
[[nodiscard]] bool HTTPSetMediaWriteHeader(HTTP_CONN* pHttpCon, const std::uint8_t* buffer,
                                           unsigned int nBytes);
// Closes the upload's write client if the record holds one, and restarts
// the image reader on what the partition now holds.
void HTTPReleaseMedia(HTTP_CONN* pHttpCon);

// ---- The request parser (http_parse.cpp) ------------------------------------------------------
// SM_HTTP_PARSE_REQUEST once a complete line is buffered: method, path,
// default file, type, access, index file and query. Leaves the record in
// SM_HTTP_PARSE_HEADERS or, when the request cannot be served,
// SM_HTTP_SERVE_HEADERS with its status.
void HTTPParseRequestLine(HTTP_CONN* pHttpCon);
// One complete header line (not the blank line).
void HTTPParseHeaderLine(HTTP_CONN* pHttpCon);
// The common form reader.
[[nodiscard]] HTTP_READ_STATUS HTTPReadTo(HTTP_CONN* pHttpCon, std::uint8_t cDelim,
                                          std::uint8_t* cData, std::uint16_t wLen);
// The file type of an extension (case-insensitive, whole extension).
[[nodiscard]] HTTP_FILE_TYPE HTTPFileTypeOf(const char* extension);
// byteCount - n, stopping at 0.
void HTTPByteCountTake(HTTP_CONN* pHttpCon, std::uint32_t n);

// ---- The response writer (http_response.cpp) --------------------------------------------------
// SM_HTTP_SERVE_HEADERS: the status's response text and, for a file, its
// header lines (the blank line only when no cookies follow).
void HTTPWriteHeaders(HTTP_CONN* pHttpCon);
// SM_HTTP_SERVE_COOKIES: the cookies and the blank line.
void HTTPWriteCookies(HTTP_CONN* pHttpCon);
// SM_HTTP_SERVE_BODY: the next part of the file; true at its end. Moves
// the record to SM_HTTP_SEND_FROM_CALLBACK at a dynamic variable.
[[nodiscard]] bool HTTPSendFile(HTTP_CONN* pHttpCon);
// The first offset of the index file into nextCallback (HTTP_NO_CALLBACK,
// and the index file closed, when there is none or it cannot be read).
void HTTPReadFirstCallback(HTTP_CONN* pHttpCon);
// The response text of a status (for the tests' golden bytes).
[[nodiscard]] const char* HTTPResponseText(HTTP_STATUS status);

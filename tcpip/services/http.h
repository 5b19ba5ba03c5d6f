// The HTTP server: HTTP/1.1 on TCP port 80, files of the page image
// (system/fs/nvpk.h) with their dynamic variables replaced by the
// application's output, GET and POST, cookies, Basic authentication, and
// the upload of a new page image at "/nvpkupload" (a built-in form, and
// the image it posts written over the image partition).
//
// A fixed number of connection records, each owning one listening socket,
// serve requests side by side; each record runs one request state machine,
// one step of it per main-loop pass. The application takes part through
// five callbacks it must provide (below) and reaches a record only through
// the accessors and form readers of this header.
//
// What the server does not do, by design: one request per connection (the
// response always carries "Connection: close" and the connection is closed
// after it; bytes that arrive after the request are dropped), no
// Content-Length on responses (the close ends the body), header names are
// matched case-sensitively with their colon ("content-length:" is not
// understood), and no time-out applies before a request's first byte (a
// silent connection keeps its record until TCP ends it).
//
// Main loop only; no interrupt touches the module.
#pragma once

#include <cstdint>

#include "system/fs/nvpk.h"
#include "tcpip/core/tcpip_stack.h"
#include "tcpip/transport/tcp.h"

// ---- Configuration -------------------------------------------------------------------------

enum HTTP_MODULE_FLAGS : std::uint16_t {
  HTTP_MODULE_FLAG_DEFAULT = 0x00,
  // Re-divide each socket's buffer space between receiving and sending as
  // the request proceeds.
  HTTP_MODULE_FLAG_ADJUST_SKT_FIFOS = 0x01,
  // Set the no-delay option on each socket.
  HTTP_MODULE_FLAG_NO_DELAY = 0x02,
};

struct HTTP_MODULE_CONFIG {
  std::uint16_t nConnections;   // connection records, one listening socket each
  std::uint16_t dataLen;        // each record's data buffer; below 100 counts as 100
  std::uint16_t sktTxBuffSize;  // transmit FIFO of each socket; 0: TCP's own size
  std::uint16_t sktRxBuffSize;  // receive FIFO; 0: TCP's own size
  std::uint16_t configFlags;    // HTTP_MODULE_FLAGS
};
// {4, 100, 0, 0, 0}: what a none configuration selects.
extern const HTTP_MODULE_CONFIG httpConfigDefault;

// The request parser's limits are fixed for a data buffer of this size.
inline constexpr std::uint16_t HTTP_DATA_LEN_MIN = 100;
// Bytes after each data buffer that nothing ever writes: they stay 0, so a
// scan of the argument list (names and values, NUL-terminated, ended by an
// empty name) ends inside them whatever the application left in the buffer.
inline constexpr std::uint16_t HTTP_DATA_GUARD_LEN = 3;
inline constexpr TCP_PORT HTTP_SERVER_PORT = 80;

// ---- Types shared with the application -------------------------------------------------------

// One connection record, opaque to the application.
struct HTTP_CONN;
using HTTP_CONN_HANDLE = HTTP_CONN*;

// The request's status; it selects the response.
enum HTTP_STATUS : std::uint8_t {
  HTTP_GET = 0,
  HTTP_POST = 1,
  HTTP_BAD_REQUEST = 2,            // a Content-Length that is not a number of at most 9 digits
  HTTP_UNAUTHORIZED = 3,           // the file needs credentials and none were accepted
  HTTP_NOT_FOUND = 4,              // the file is not in the image
  HTTP_OVERFLOW = 5,               // request line, query or Cookie too long, or the FIFO full
  HTTP_INTERNAL_SERVER_ERROR = 6,  // a POST handler asks for data that cannot come
  HTTP_NOT_IMPLEMENTED = 7,        // neither GET nor POST
  HTTP_REDIRECT = 8,               // set by the application; the data buffer holds the target
  HTTP_SSL_REQUIRED = 9,           // never set in this system
  HTTP_NVPK_FORM = 10,             // GET of the upload path
  HTTP_NVPK_UP = 11,               // POST of the upload path
  HTTP_NVPK_OK = 12,
  HTTP_NVPK_ERROR = 13,
};
inline constexpr unsigned HTTP_STATUS_COUNT = 14;

// What a request handler of the application answers.
enum HTTP_IO_RESULT : std::uint8_t {
  HTTP_IO_DONE = 0,       // finished; the request goes on
  HTTP_IO_NEED_DATA = 1,  // call again when more of the body has arrived
  HTTP_IO_WAITING = 2,    // call again on the next pass, whatever arrives
};

// What the form readers answer.
enum HTTP_READ_STATUS : std::uint8_t {
  HTTP_READ_OK = 0,
  HTTP_READ_TRUNCATED = 1,   // the text was cut to the buffer
  HTTP_READ_INCOMPLETE = 2,  // the delimiter has not arrived yet; nothing was read
};

// The requested file's type, from its extension (case-insensitive).
enum HTTP_FILE_TYPE : std::uint8_t {
  HTTP_TXT = 0,
  HTTP_HTM = 1,
  HTTP_HTML = 2,
  HTTP_CGI = 3,
  HTTP_XML = 4,
  HTTP_CSS = 5,
  HTTP_GIF = 6,
  HTTP_PNG = 7,
  HTTP_JPG = 8,
  HTTP_JAVA = 9,
  HTTP_WAV = 10,
  HTTP_UNKNOWN = 11,
};

// ---- Module entries ---------------------------------------------------------------------------
// The first call creates the records and their listening sockets from the
// configuration (none: the default); false, with everything acquired given
// back, when memory or a socket cannot be had.
[[nodiscard]] bool HTTPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl,
                            const HTTP_MODULE_CONFIG* httpInitData);
// Ends the requests of the interface going down (sockets closed, files
// closed, a held media client released); the last call frees the records.
void HTTPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl);
// The per-pass task: one step of every record. Called once per interface
// per pass; the records are not per interface, so the interface is not
// used. The answer is always true.
bool HTTPServer(TCPIP_NET_IF* pNetIf);

// ---- The application's callbacks (defined by the application) -----------------------------
// Once per request, with the requested name without its leading '/' (the
// default file added where the server adds it; "nvpkupload" for the
// upload path). Bit 7 set: open to all; clear: credentials are required.
[[nodiscard]] std::uint8_t HTTPNeedsAuth(HTTP_CONN_HANDLE connHandle, std::uint8_t* cFile);
// For each Authorization header while no access has been granted, with the
// user name and password decoded from it. Bit 7 set: accepted.
[[nodiscard]] std::uint8_t HTTPCheckAuth(HTTP_CONN_HANDLE connHandle, std::uint8_t* cUser,
                                         std::uint8_t* cPass);
// After the access check, when the request line holds a query (GET and POST
// alike, never the upload path); the data buffer holds the argument list.
// HTTP_IO_WAITING: called again on the next pass.
[[nodiscard]] HTTP_IO_RESULT HTTPExecuteGet(HTTP_CONN_HANDLE connHandle);
// For a POST, with the body unread in the socket and its length in the
// byte count.
[[nodiscard]] HTTP_IO_RESULT HTTPExecutePost(HTTP_CONN_HANDLE connHandle);
// Writes dynamic variable `callbackID` into the response. Called only with
// at least HTTP_PRINT_MIN_SPACE bytes of transmit space; it leaves the
// callback position non-zero to be called again for the same variable and
// sets it to 0 when its output is complete.
void HTTPPrint(HTTP_CONN_HANDLE connHandle, std::uint32_t callbackID);
inline constexpr std::uint16_t HTTP_PRINT_MIN_SPACE = 16;

// ---- Accessors (each touches only its field) -----------------------------------------------
[[nodiscard]] NVPK_HANDLE HTTPCurConnectionFileGet(HTTP_CONN_HANDLE connHandle);
[[nodiscard]] int HTTPCurConnectionPostSmGet(HTTP_CONN_HANDLE connHandle);
void HTTPCurConnectionPostSmSet(HTTP_CONN_HANDLE connHandle, int stat);
// The record's data buffer (at least HTTP_DATA_LEN_MIN bytes).
[[nodiscard]] std::uint8_t* HTTPCurConnectionDataBufferGet(HTTP_CONN_HANDLE connHandle);
[[nodiscard]] std::uint32_t HTTPCurConnectionCallbackPosGet(HTTP_CONN_HANDLE connHandle);
void HTTPCurConnectionCallbackPosSet(HTTP_CONN_HANDLE connHandle, std::uint32_t pos);
void HTTPCurConnectionStatusSet(HTTP_CONN_HANDLE connHandle, HTTP_STATUS stat);
// True: the first name/value pair of the argument list goes back as a cookie.
void HTTPCurConnectionHasArgsSet(HTTP_CONN_HANDLE connHandle, bool args);
[[nodiscard]] std::uint32_t HTTPCurConnectionByteCountGet(HTTP_CONN_HANDLE connHandle);
void HTTPCurConnectionByteCountSet(HTTP_CONN_HANDLE connHandle, std::uint32_t byteCount);
// Takes `byteCount` off the body's unread length, stopping at 0: a handler
// that reads more than the request announced leaves nothing to wait for.
void HTTPCurConnectionByteCountDec(HTTP_CONN_HANDLE connHandle, std::uint32_t byteCount);
[[nodiscard]] TCP_SOCKET HTTPCurConnectionSocketGet(HTTP_CONN_HANDLE connHandle);
[[nodiscard]] std::uint8_t HTTPCurConnectionIsAuthorizedGet(HTTP_CONN_HANDLE connHandle);
void HTTPCurConnectionIsAuthorizedSet(HTTP_CONN_HANDLE connHandle, std::uint8_t auth);
void HTTPCurConnectionUserDataSet(HTTP_CONN_HANDLE connHandle, void* uData);
[[nodiscard]] void* HTTPCurConnectionUserDataGet(HTTP_CONN_HANDLE connHandle);

// ---- Text routines shared with the application ---------------------------------------------
// Decodes a NUL-terminated text in place into the argument list: '=' and
// '&' become NUL, '+' a space, %XX its byte (a '%' with fewer than two
// characters after it ends the text). Ends the list with two NULs and
// answers the second: the buffer holds one byte more than the text and its
// NUL.
std::uint8_t* HTTPURLDecode(std::uint8_t* cData);
// The value of the first name in the list that equals `cArg` exactly, or
// none.
[[nodiscard]] const std::uint8_t* HTTPGetArg(const std::uint8_t* cData, const std::uint8_t* cArg);
// The form readers of a POST handler: the next field name of the body (up
// to '='), and the next value (up to '&', or the rest of the body for the
// last one), URL-decoded into `cData` with at most wLen - 2 characters.
// Without a buffer the text is dropped. Every byte taken counts against the
// body's length.
[[nodiscard]] HTTP_READ_STATUS HTTPReadPostName(HTTP_CONN_HANDLE connHandle, std::uint8_t* cData,
                                                std::uint16_t wLen);
[[nodiscard]] HTTP_READ_STATUS HTTPReadPostValue(HTTP_CONN_HANDLE connHandle, std::uint8_t* cData,
                                                 std::uint16_t wLen);
// For a dynamic variable's callback: writes the image file `cFile` into the
// response as far as transmit space allows, resuming over later calls
// through the callback position. A file that is not in the image writes
// nothing.
void HTTPIncFile(HTTP_CONN_HANDLE connHandle, const std::uint8_t* cFile);

// What the HTTP server writes: the fixed response texts, the header lines
// of a served file, the cookies, and the file body read from the page
// image with each dynamic variable replaced by the application's output;
// and the include of another image file from a variable.
#include <cstring>

#include "common/helpers.h"
#include "tcpip/services/http_private.h"

namespace {

// Indexed by HTTP_STATUS. The text of 0 and 1 is followed by the file's
// header lines, that of 8 by the redirect target; every other text is the
// whole response.
constexpr const char* kResponseHeaders[HTTP_STATUS_COUNT] = {
    // HTTP_GET, HTTP_POST
    "HTTP/1.1 200 OK\r\nConnection: close\r\n",
    "HTTP/1.1 200 OK\r\nConnection: close\r\n",
    // HTTP_BAD_REQUEST
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n400 Bad Request: can't handle "
    "Content-Length\r\n",
    // HTTP_UNAUTHORIZED
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Protected\"\r\nConnection: "
    "close\r\n\r\n"
    "401 Unauthorized: Password required\r\n",
    // HTTP_NOT_FOUND
    "HTTP/1.1 404 Not found\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
    "404: File not found<br>Use <a href=\"/nvpkupload\">NVPK Upload</a> to program web pages\r\n",
    // HTTP_OVERFLOW
    "HTTP/1.1 414 Request-URI Too Long\r\nConnection: close\r\n\r\n"
    "414 Request-URI Too Long: Buffer overflow detected\r\n",
    // HTTP_INTERNAL_SERVER_ERROR
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n"
    "500 Internal Server Error: Expected data not present\r\n",
    // HTTP_NOT_IMPLEMENTED
    "HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n501 Not Implemented: Only GET and "
    "POST supported\r\n",
    // HTTP_REDIRECT
    "HTTP/1.1 302 Found\r\nConnection: close\r\nLocation: ",
    // HTTP_SSL_REQUIRED
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n403 Forbidden: SSL Required - use "
    "HTTPS\r\n",
    // HTTP_NVPK_FORM
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
    "<html><body style=\"margin:100px\"><form method=post action=\"/nvpkupload\" "
    "enctype=\"multipart/form-data\"><b>NVPK Image Upload</b><p><input type=file name=i size=40> "
    "&nbsp; <input type=submit value=\"Upload\"></form></body></html>",
    // HTTP_NVPK_UP: never sent, the upload ends in one of the next two
    "",
    // HTTP_NVPK_OK
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
    "<html><body style=\"margin:100px\"><b>NVPK Update Successful</b><p><a href=\"/\">Site main "
    "page</a>"
    "</body></html>",
    // HTTP_NVPK_ERROR
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/html\r\n\r\n"
    "<html><body style=\"margin:100px\"><b>NVPK Image Corrupt or Wrong Version</b><p>"
    "<a href=\"/nvpkupload\">Try again?</a></body></html>",
};

// Indexed by HTTP_FILE_TYPE; HTTP_UNKNOWN gets no Content-Type line.
constexpr const char* kContentTypes[HTTP_UNKNOWN + 1] = {
    "text/plain", "text/html", "text/html",  "text/html",           "text/xml",     "text/css",
    "image/gif",  "image/png", "image/jpeg", "application/java-vm", "audio/x-wave", "",
};

// The body is copied through a buffer of this size.
constexpr std::uint16_t kFileChunk = 64;

constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The length of a text in a buffer of `size` bytes, which may lack its NUL.
std::size_t BoundedLength(const std::uint8_t* p, std::size_t size) {
  const void* nul = std::memchr(p, '\0', size);
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p)
                        : size;
}
// The headers are written in one step without waiting for room, so the
// transmit FIFO of a fresh connection (512 bytes) must hold the largest.
static_assert(Length(kResponseHeaders[HTTP_NVPK_FORM]) == 287);

void Put(TCP_SOCKET s, const char* text) {
  (void)TCPPutString(s, reinterpret_cast<const std::uint8_t*>(text));
}

void PutBytes(TCP_SOCKET s, const std::uint8_t* p, std::size_t n) {
  (void)TCPPutArray(s, p, static_cast<std::uint16_t>(n));
}

bool IsAlnum(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Writes a cookie name or value: a space as '+', letters and digits as
// they are, every other byte as '%' and two lower-case hexadecimal digits.
// Answers the position after the text's NUL.
const std::uint8_t* PutCookieText(TCP_SOCKET s, const std::uint8_t* p) {
  std::uint8_t out[48];
  std::size_t n = 0;
  for (; *p != '\0'; ++p) {
    if (n + 3 > sizeof out) {
      PutBytes(s, out, n);
      n = 0;
    }
    if (*p == ' ') {
      out[n++] = '+';
    } else if (IsAlnum(*p)) {
      out[n++] = *p;
    } else {
      out[n++] = '%';
      out[n++] = static_cast<std::uint8_t>(btohexa_high(*p));
      out[n++] = static_cast<std::uint8_t>(btohexa_low(*p));
    }
  }
  PutBytes(s, out, n);
  return p + 1;
}

// The index file gives no further usable variable: a failed read, or an
// offset behind the position already reached (which would send the body
// backwards). The rest of the page is sent as it is.
void NoFurtherCallback(HTTP_CONN* c) {
  c->nextCallback = HTTP_NO_CALLBACK;
  HTTPCloseOffsets(c);
}

}  // namespace

const char* HTTPResponseText(HTTP_STATUS status) {
  return status < HTTP_STATUS_COUNT ? kResponseHeaders[status] : "";
}

void HTTPWriteHeaders(HTTP_CONN* c) {
  const TCP_SOCKET s = c->socket;
  Put(s, kResponseHeaders[c->httpStatus]);
  if (c->httpStatus == HTTP_REDIRECT) {
    const std::size_t n = BoundedLength(c->data, httpDataLen);
    PutBytes(s, c->data, n);
    Put(s, "\r\n\r\n304 Redirect: ");
    PutBytes(s, c->data, n);
    Put(s, "\r\n");
  }
  if (c->httpStatus != HTTP_GET && c->httpStatus != HTTP_POST) return;

  if (c->fileType != HTTP_UNKNOWN) {
    Put(s, "Content-Type: ");
    Put(s, kContentTypes[c->fileType]);
    Put(s, "\r\n");
  }
  const NVPK_HANDLE f = HTTPRecordFile(c);
  if (f != NVPK_NO_HANDLE && (NVPKGetFlags(f) & NVPK_FLAG_GZIP) != 0)
    Put(s, "Content-Encoding: gzip\r\n");
  // A page with a variable still to send, or any answer to a POST, must be
  // fetched anew each time.
  Put(s, "Cache-Control: ");
  if (c->httpStatus == HTTP_POST || c->nextCallback != HTTP_NO_CALLBACK) {
    Put(s, "no-cache");
  } else {
    Put(s, "max-age=");
    Put(s, "600");
  }
  Put(s, "\r\n");
  if (c->hasArgs == 0) Put(s, "\r\n");
}

void HTTPWriteCookies(HTTP_CONN* c) {
  const TCP_SOCKET s = c->socket;
  c->ptrRead = c->data;
  for (std::uint8_t i = 0; i < c->hasArgs; ++i) {
    Put(s, "Set-Cookie: ");
    c->ptrRead = const_cast<std::uint8_t*>(PutCookieText(s, c->ptrRead));
    Put(s, "=");
    c->ptrRead = const_cast<std::uint8_t*>(PutCookieText(s, c->ptrRead));
    Put(s, "\r\n");
  }
  Put(s, "\r\n");
}

void HTTPReadFirstCallback(HTTP_CONN* c) {
  const NVPK_HANDLE idx = HTTPRecordOffsets(c);
  if (idx == NVPK_NO_HANDLE || !NVPKGetLong(idx, &c->nextCallback)) NoFurtherCallback(c);
}

bool HTTPSendFile(HTTP_CONN* c) {
  const NVPK_HANDLE f = HTTPRecordFile(c);
  // The file went with a restarted image reader: the response ends here.
  if (f == NVPK_NO_HANDLE) return true;
  std::uint32_t n = TCPIsPutReady(c->socket);
  if (c->nextCallback != HTTP_NO_CALLBACK && c->nextCallback - c->byteCount < n) {
    n = c->nextCallback - c->byteCount;
  }
  c->byteCount += n;
  std::uint8_t buf[kFileChunk];
  while (n != 0) {
    const std::uint32_t got = NVPKGetArray(f, buf, n < kFileChunk ? n : kFileChunk);
    if (got == 0) return true;
    (void)TCPPutArray(c->socket, buf, static_cast<std::uint16_t>(got));
    n -= got;
  }

  if (c->byteCount != c->nextCallback) return false;
  // The next byte opens a variable: skip it, its name and its closing '~'.
  c->sm = SM_HTTP_SEND_FROM_CALLBACK;
  c->callbackPos = 0;
  std::uint8_t ch = 0;
  (void)NVPKGet(f, &ch);
  while (NVPKGet(f, &ch)) {
    ++c->byteCount;
    if (ch == '~') break;
  }
  ++c->byteCount;

  const NVPK_HANDLE idx = HTTPRecordOffsets(c);
  std::uint32_t id = 0;
  std::uint32_t next = 0;
  if (idx == NVPK_NO_HANDLE || !NVPKGetLong(idx, &id)) {
    c->callbackID = HTTP_UNREAD_CALLBACK_ID;
    NoFurtherCallback(c);
    return false;
  }
  c->callbackID = id;
  if (!NVPKGetLong(idx, &next) || next < c->byteCount) {
    NoFurtherCallback(c);
    return false;
  }
  c->nextCallback = next;
  return false;
}

void HTTPIncFile(HTTP_CONN_HANDLE c, const std::uint8_t* cFile) {
  // callbackPos: the included file's index in its low 16 bits and the
  // position reached in its high 16 bits. The file is opened and closed
  // within each call, so it holds a handle only meanwhile.
  NVPK_HANDLE h;
  std::uint32_t pos = 0;
  if (c->callbackPos == 0) {
    h = NVPKOpen(reinterpret_cast<const char*>(cFile));
    if (h == NVPK_NO_HANDLE) return;  // not in the image: nothing, and done
  } else {
    h = NVPKOpenID(static_cast<std::uint16_t>(c->callbackPos & 0xFFFFu));
    if (h == NVPK_NO_HANDLE) return;  // no handle free: again on a later pass
    pos = c->callbackPos >> 16;
    if (!NVPKSeek(h, pos, NVPK_SEEK_FORWARD)) {
      NVPKClose(h);
      c->callbackPos = 0;
      return;
    }
  }
  const std::uint32_t id = NVPKGetID(h);

  // As much as the transmit space takes; the position counts what the
  // socket accepted, so nothing is skipped when it takes less.
  std::uint8_t buf[kFileChunk];
  std::uint16_t room = TCPIsPutReady(c->socket);
  bool ended = false;
  while (room != 0) {
    const std::uint32_t got = NVPKGetArray(h, buf, room < kFileChunk ? room : kFileChunk);
    if (got == 0) {
      ended = true;  // the end (or a read that failed: the include ends there)
      break;
    }
    const std::uint16_t put = TCPPutArray(c->socket, buf, static_cast<std::uint16_t>(got));
    pos += put;
    room = put < room ? static_cast<std::uint16_t>(room - put) : 0;
    if (put < got) break;
  }
  ended = ended || pos >= NVPKGetSize(h);
  NVPKClose(h);
  c->callbackPos = ended ? 0 : (pos << 16) | (id & 0xFFFFu);
}

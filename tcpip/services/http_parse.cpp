// What the HTTP server reads: the request line (method, path, default file,
// type, access, index file, query), the three request headers it
// understands (Cookie, Authorization, Content-Length), and the text
// routines it shares with the application (URL decoding, the argument
// lookup, the form readers).
//
// Every line is read through a line view (http_line.h) whose end is found
// once: no search or read runs into the next line. Every limit below is
// fixed for the 100-byte data buffer of a record.
#include <cstring>

#include "common/helpers.h"
#include "tcpip/core/tcpip_helpers.h"
#include "tcpip/services/http_line.h"
#include "tcpip/services/http_private.h"

namespace {

// The request line's limits.
constexpr std::uint16_t kMethodMax = 5;          // method characters read before its space
constexpr std::uint16_t kPathMax = 90;           // a path of this many bytes is too long
constexpr std::uint16_t kQueryMax = 98;          // a query of this many bytes is too long
constexpr std::uint16_t kHeaderNameMax = 16;     // name, colon and the byte after it
constexpr std::uint16_t kContentLengthMax = 10;  // a value of this many bytes is refused
// Base64 characters of the longest credentials the parser decodes, and the
// bytes they give.
constexpr std::uint16_t kCredentialsB64Max = 36;
constexpr std::uint16_t kCredentialsMax = 27;
static_assert(kCredentialsB64Max / 4 * 3 == kCredentialsMax);

constexpr char kUploadName[] = "nvpkupload";
constexpr char kDefaultFile[] = "index.htm";
// 89 path characters, '/', the default file and its NUL fill the buffer.
static_assert(kPathMax - 1 + 1 + sizeof kDefaultFile == HTTP_DATA_LEN_MIN);

// The extensions of HTTP_FILE_TYPE, in its order.
constexpr const char* kFileExtensions[HTTP_UNKNOWN] = {"txt", "htm", "html", "cgi", "xml", "css",
                                                       "gif", "png", "jpg",  "cla", "wav"};

// The understood header names, matched exactly (case included) with their
// colon.
using HeaderParser = void (*)(HTTP_CONN* c, HttpLine& value);
void HTTPHeaderParseCookie(HTTP_CONN* c, HttpLine& value);
void HTTPHeaderParseAuthorization(HTTP_CONN* c, HttpLine& value);
void HTTPHeaderParseContentLength(HTTP_CONN* c, HttpLine& value);
struct HeaderRow {
  const char* name;
  HeaderParser parse;
};
constexpr HeaderRow kRequestHeaders[] = {
    {"Cookie:", HTTPHeaderParseCookie},
    {"Authorization:", HTTPHeaderParseAuthorization},
    {"Content-Length:", HTTPHeaderParseContentLength},
};

bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }

// A character of either Base64 alphabet (the decoder skips every other).
bool IsBase64Symbol(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '-' || c == '_';
}

void RefuseRequest(HTTP_CONN* c, HTTP_STATUS status, HttpLine& line) {
  c->httpStatus = status;
  c->sm = SM_HTTP_SERVE_HEADERS;
  line.Finish();
}

// The default file and the open: a path that does not end with '/' names
// a file; if it does, or that file is not there, the folder's index.htm.
void OpenRequestedFile(HTTP_CONN* c, std::size_t len) {
  char* path = reinterpret_cast<char*>(c->data);
  c->nvpkGeneration = NVPKGeneration();
  c->file = NVPK_NO_HANDLE;
  c->offsets = NVPK_NO_HANDLE;
  const bool folder = path[len - 1] == '/';
  if (!folder) c->file = NVPKOpen(path + 1);
  if (folder || c->file == NVPK_NO_HANDLE) {
    if (!folder) path[len++] = '/';
    std::memcpy(path + len, kDefaultFile, sizeof kDefaultFile);
    c->file = NVPKOpen(path + 1);
  }
}

// The type from the extension: the text after the name's last '.', or all
// of the name when it has none.
HTTP_FILE_TYPE TypeOfPath(const char* path) {
  const char* ext = path + 1;
  for (const char* p = path + std::strlen(path); p > path; --p) {
    if (*p == '.') {
      ext = p + 1;
      break;
    }
  }
  return HTTPFileTypeOf(ext);
}

// The path of the request line, decoded into the data buffer; its length.
// An empty path (no bytes before the space, or bytes that decode to
// nothing: "%00", "&x") counts as "/", so that the scans of the name below
// always have a first character to stop at.
std::size_t ReadPath(HTTP_CONN* c, HttpLine& line, std::uint16_t w) {
  const std::uint16_t got = line.Read(c->data, w);
  c->data[got] = '\0';
  (void)HTTPURLDecode(c->data);
  std::size_t len = std::strlen(reinterpret_cast<char*>(c->data));
  if (len == 0) {
    c->data[0] = '/';
    c->data[1] = '\0';
    len = 1;
  }
  return len;
}

void HTTPHeaderParseContentLength(HTTP_CONN* c, HttpLine& value) {
  // Only digits, after blanks (and before trailing ones, which RFC 7230,
  // 3.2, does not count as part of the value): "-1" or "12abc" is no
  // length, and taking what a lenient conversion makes of it would
  // announce a body that is not coming.
  const std::uint16_t n = value.Length();
  std::uint8_t text[kContentLengthMax];
  std::uint32_t length = 0;
  bool ok = n < kContentLengthMax;
  if (ok) {
    const std::uint16_t got = value.Read(text, n);
    std::uint16_t i = 0;
    while (i < got && IsBlank(text[i])) ++i;
    const std::uint16_t digits = i;
    while (i < got && text[i] >= '0' && text[i] <= '9') {
      length = length * 10u + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
    }
    ok = i > digits;
    while (i < got && IsBlank(text[i])) ++i;
    ok = ok && i == got;
  }
  if (!ok) {
    c->httpStatus = HTTP_BAD_REQUEST;
    length = 0;
  }
  c->byteCount = length;
}

void HTTPHeaderParseCookie(HTTP_CONN* c, HttpLine& value) {
  std::uint16_t len = value.Length();
  // Each value goes behind what the buffer already holds, with a '&' after
  // it; room is left for the list's NUL and its final NUL.
  const std::uint16_t used = static_cast<std::uint16_t>(c->ptrData - c->data);
  const std::uint16_t room = static_cast<std::uint16_t>(HTTP_DATA_LEN_MIN - used - 2);
  if (len >= room) {
    c->httpStatus = HTTP_OVERFLOW;
    c->sm = SM_HTTP_SERVE_HEADERS;
    return;
  }
  // "a=1; b=2" becomes "a=1&b=2&": the cookies join the argument list.
  while (len != 0) {
    const std::uint16_t s = value.Find(';');
    const std::uint16_t take = s < len ? s : len;
    c->ptrData += value.Read(c->ptrData, take);
    *c->ptrData++ = '&';
    if (s < len) {
      (void)value.Skip(1);
      value.SkipBlanks();
    }
    len = value.Length();
  }
}

void HTTPHeaderParseAuthorization(HTTP_CONN* c, HttpLine& value) {
  if ((c->isAuthorized & HTTP_AUTH_GRANTED) != 0) return;
  // RFC 7617, 2: credentials = "Basic" 1*SP token68; the scheme name is
  // case-insensitive (RFC 7235, 2.1). Any other scheme carries nothing this
  // server can check.
  std::uint8_t scheme[6];
  if (value.Read(scheme, sizeof scheme) != sizeof scheme || !IsBlank(scheme[5])) return;
  scheme[5] = '\0';
  if (stricmppgm2ram(reinterpret_cast<const char*>(scheme), "Basic") != 0) return;
  value.SkipBlanks();

  // Credentials longer than the decoder holds are refused rather than cut:
  // a password that merely starts with the right one must not pass.
  std::uint8_t token[kCredentialsB64Max + 1];
  const std::uint16_t got = value.Read(token, sizeof token);
  std::uint16_t len = got;
  while (len > 0 && IsBlank(token[len - 1])) --len;
  if (len > kCredentialsB64Max || value.Length() != 0) return;

  // Whole bytes only: the padding's leftover bits are no byte of the text.
  std::uint16_t symbols = 0;
  for (std::uint16_t i = 0; i < len; ++i) {
    if (IsBase64Symbol(token[i])) ++symbols;
  }
  std::uint8_t text[kCredentialsMax + 1];
  std::uint16_t n = TCPIP_Helper_Base64Decode(token, len, text, kCredentialsMax);
  const std::uint16_t whole = static_cast<std::uint16_t>(symbols * 3u / 4u);
  if (whole < n) n = whole;
  // A NUL inside would end the strings early and hide what follows it.
  if (std::memchr(text, '\0', n) != nullptr) return;
  text[n] = '\0';
  std::uint8_t* pass = text + n;
  std::uint8_t* colon = static_cast<std::uint8_t*>(std::memchr(text, ':', n));
  if (colon != nullptr) {
    *colon = '\0';
    pass = colon + 1;
  }
  c->isAuthorized = HTTPCheckAuth(c, text, pass);
}

}  // namespace

HTTP_FILE_TYPE HTTPFileTypeOf(const char* extension) {
  for (unsigned i = 0; i < HTTP_UNKNOWN; ++i) {
    if (stricmppgm2ram(extension, kFileExtensions[i]) == 0) return static_cast<HTTP_FILE_TYPE>(i);
  }
  return HTTP_UNKNOWN;
}

void HTTPParseRequestLine(HTTP_CONN* c) {
  HttpLine line;
  if (!HttpLine::Take(c->socket, &line)) return;
  std::uint8_t* data = c->data;

  // Method: the word before the first space, at most 5 characters of it
  // read; only its first three or four bytes are compared.
  std::uint16_t w = line.Find(' ');
  if (w > kMethodMax) w = kMethodMax;
  const std::uint16_t m = line.Read(data, static_cast<std::uint16_t>(w + 1));
  if (m >= 3 && std::memcmp(data, "GET", 3) == 0) {
    c->httpStatus = HTTP_GET;
  } else if (m >= 4 && std::memcmp(data, "POST", 4) == 0) {
    c->httpStatus = HTTP_POST;
  } else {
    RefuseRequest(c, HTTP_NOT_IMPLEMENTED, line);
    return;
  }

  // Path: up to the next space or '?', whichever comes first.
  const std::uint16_t s = line.Find(' ');
  const std::uint16_t q = line.Find('?');
  w = q < s ? q : s;
  if (w >= kPathMax) {
    RefuseRequest(c, HTTP_OVERFLOW, line);
    return;
  }
  const std::size_t len = ReadPath(c, line, w);
  char* path = reinterpret_cast<char*>(data);

  // The upload path: no file, no query (the rest of the line is dropped).
  if (std::strcmp(path + 1, kUploadName) == 0) {
    c->isAuthorized = HTTPNeedsAuth(c, data + 1);
    c->httpStatus = c->httpStatus == HTTP_GET ? HTTP_NVPK_FORM : HTTP_NVPK_UP;
    c->file = NVPK_NO_HANDLE;
    c->offsets = NVPK_NO_HANDLE;
    c->sm = SM_HTTP_PARSE_HEADERS;
    line.Finish();
    return;
  }

  OpenRequestedFile(c, len);
  c->fileType = TypeOfPath(path);
  c->isAuthorized = HTTPNeedsAuth(c, data + 1);
  // A page with dynamic variables is followed in the image by its index.
  if (c->file != NVPK_NO_HANDLE && (NVPKGetFlags(c->file) & NVPK_FLAG_HAS_INDEX) != 0) {
    c->offsets = NVPKOpenID(static_cast<std::uint16_t>(NVPKGetID(c->file) + 1u));
  }

  // Query: what follows the '?' up to the space before the version; a line
  // without that space is taken as a query too long to hold.
  const std::uint16_t v = line.Find(' ');
  if (v != 0) {
    c->hasArgs = 1;
    (void)line.Skip(1);
    const std::uint16_t n = static_cast<std::uint16_t>(v - 1);
    if (n >= kQueryMax) {
      RefuseRequest(c, HTTP_OVERFLOW, line);
      return;
    }
    c->ptrData = data + line.Read(data, n);
    *c->ptrData++ = '&';
  }
  line.Finish();
  c->sm = SM_HTTP_PARSE_HEADERS;
}

void HTTPParseHeaderLine(HTTP_CONN* c) {
  HttpLine line;
  if (!HttpLine::Take(c->socket, &line)) return;
  // The name with its colon, then the value after the blanks that RFC 7230,
  // 3.2, allows there: "Content-Length:12" is a length of 12, not of 2.
  const std::uint16_t colon = line.Find(':');
  if (colon == HttpLine::kNone || colon + 2u > kHeaderNameMax) {
    line.Finish();
    return;
  }
  char name[kHeaderNameMax];
  const std::uint16_t got =
      line.Read(reinterpret_cast<std::uint8_t*>(name), static_cast<std::uint16_t>(colon + 1));
  name[got] = '\0';
  line.SkipBlanks();
  for (const HeaderRow& h : kRequestHeaders) {
    if (std::strcmp(name, h.name) == 0) {
      h.parse(c, line);
      break;
    }
  }
  line.Finish();
}

std::uint8_t* HTTPURLDecode(std::uint8_t* cData) {
  const std::size_t len = std::strlen(reinterpret_cast<const char*>(cData));
  std::uint8_t* out = cData;
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t ch = cData[i];
    if (ch == '=' || ch == '&') {
      *out++ = '\0';
    } else if (ch == '+') {
      *out++ = ' ';
    } else if (ch == '%') {
      if (len - i < 3) break;
      *out++ = hexatob(static_cast<std::uint16_t>(cData[i + 1] << 8 | cData[i + 2]));
      i += 2;
    } else {
      *out++ = ch;
    }
  }
  *out++ = '\0';
  *out = '\0';
  return out;
}

const std::uint8_t* HTTPGetArg(const std::uint8_t* cData, const std::uint8_t* cArg) {
  const char* p = reinterpret_cast<const char*>(cData);
  const char* arg = reinterpret_cast<const char*>(cArg);
  while (*p != '\0') {
    const std::size_t nameLen = std::strlen(p);
    if (std::strcmp(p, arg) == 0) return reinterpret_cast<const std::uint8_t*>(p + nameLen + 1);
    p += nameLen + 1;
    p += std::strlen(p) + 1;
  }
  return nullptr;
}

HTTP_READ_STATUS HTTPReadTo(HTTP_CONN* c, std::uint8_t cDelim, std::uint8_t* cData,
                            std::uint16_t wLen) {
  std::uint16_t n;
  if (cDelim != 0) {
    n = TCPFind(c->socket, cDelim, 0, 0, false);
    if (n == TCP_FIND_NONE || n >= TCPIsGetReady(c->socket)) return HTTP_READ_INCOMPLETE;
  } else {
    n = TCPIsGetReady(c->socket);
  }
  HTTP_READ_STATUS result = HTTP_READ_OK;
  if (cData != nullptr && wLen < 2) {
    HTTPByteCountTake(c, TCPGetArray(c->socket, nullptr, n));
    result = HTTP_READ_TRUNCATED;
  } else if (cData == nullptr) {
    HTTPByteCountTake(c, TCPGetArray(c->socket, nullptr, n));
  } else if (n > wLen - 2) {
    const std::uint16_t keep = static_cast<std::uint16_t>(wLen - 2);
    const std::uint16_t got = TCPGetArray(c->socket, cData, keep);
    cData[got] = '\0';
    HTTPByteCountTake(c, got);
    HTTPByteCountTake(c, TCPGetArray(c->socket, nullptr, static_cast<std::uint16_t>(n - keep)));
    result = HTTP_READ_TRUNCATED;
  } else {
    const std::uint16_t got = TCPGetArray(c->socket, cData, n);
    cData[got] = '\0';
    HTTPByteCountTake(c, got);
  }
  if (cDelim != 0) HTTPByteCountTake(c, TCPGetArray(c->socket, nullptr, 1));
  return result;
}

namespace {

// Decodes what a read stored. A read that stored nothing (the delimiter has
// not arrived, or the buffer is too small to hold any text) leaves the
// buffer as it was: decoding it again would decode an earlier text twice,
// or read bytes that were never written.
void DecodeRead(HTTP_READ_STATUS r, std::uint8_t* cData, std::uint16_t wLen) {
  if (r == HTTP_READ_INCOMPLETE || cData == nullptr || wLen < 2) return;
  if (cData[0] != '\0') (void)HTTPURLDecode(cData);
}

}  // namespace

HTTP_READ_STATUS HTTPReadPostName(HTTP_CONN_HANDLE connHandle, std::uint8_t* cData,
                                  std::uint16_t wLen) {
  const HTTP_READ_STATUS r = HTTPReadTo(connHandle, '=', cData, wLen);
  DecodeRead(r, cData, wLen);
  return r;
}

HTTP_READ_STATUS HTTPReadPostValue(HTTP_CONN_HANDLE connHandle, std::uint8_t* cData,
                                   std::uint16_t wLen) {
  HTTP_READ_STATUS r = HTTPReadTo(connHandle, '&', cData, wLen);
  // The body's last value has no '&' after it: once all of the body is
  // there, the rest of it is the value.
  if (r == HTTP_READ_INCOMPLETE && connHandle->byteCount == TCPIsGetReady(connHandle->socket)) {
    r = HTTPReadTo(connHandle, 0, cData, wLen);
  }
  DecodeRead(r, cData, wLen);
  return r;
}

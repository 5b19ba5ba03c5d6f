// The HTTP server's records, its start and stop, its task and the request
// state machine; the accessors the application reaches a record through.
#include <cstring>

#include "system/sys_debug.h"
#include "tcpip/core/tcpip_heap.h"
#include "tcpip/services/http_line.h"
#include "tcpip/services/http_private.h"

const HTTP_MODULE_CONFIG httpConfigDefault = {
    4,    // nConnections
    100,  // dataLen
    0,    // sktTxBuffSize: TCP's own
    0,    // sktRxBuffSize: TCP's own
    0,    // configFlags
};

HTTP_CONN* httpConnCtrl;
std::uint8_t* httpConnData;
int httpConnNo;
int httpInitCount;
std::uint16_t httpConfigFlags;
std::uint16_t httpDataLen;

namespace {

TCPIP_HEAP_HANDLE httpHeapH;

// A socket option's parameter that is a value rather than an address.
void* OptionValue(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

bool AdjustFifos() { return (httpConfigFlags & HTTP_MODULE_FLAG_ADJUST_SKT_FIFOS) != 0; }

void FreeRecords() {
  if (httpConnData != nullptr)
    (void)_TCPIP_HEAP_FreeDebug(httpHeapH, httpConnData, TCPIP_MODULE_HTTP_SERVER);
  if (httpConnCtrl != nullptr)
    (void)_TCPIP_HEAP_FreeDebug(httpHeapH, httpConnCtrl, TCPIP_MODULE_HTTP_SERVER);
  httpConnData = nullptr;
  httpConnCtrl = nullptr;
  httpConnNo = 0;
}

// What a record holds of its request goes (its files, a held media
// client) and the record is idle; its socket stays.
void EndRecord(HTTP_CONN* c) {
  HTTPCloseRecordFiles(c);
  c->sm = SM_HTTP_IDLE;
}

// The first bytes of a request have arrived.
void StartRequest(HTTP_CONN* c) {
  c->ptrData = c->data;
  c->isAuthorized = HTTP_AUTH_UNDECIDED;
  c->hasArgs = 0;
  HTTPSetDeadline(c);
  c->callbackPos = HTTP_NO_CALLBACK_POS;
  c->byteCount = 0;
  c->smPost = 0;
  if (AdjustFifos()) {
    (void)TCPAdjustFIFOSize(c->socket, 1, 0, TCP_ADJUST_GIVE_REST_TO_RX | TCP_ADJUST_PRESERVE_RX);
  }
  c->sm = SM_HTTP_PARSE_REQUEST;
}

bool LineBuffered(TCP_SOCKET s) {
  const std::uint16_t unread = TCPIsGetReady(s);
  if (unread == 0) return false;
  const std::uint16_t lf = TCPFind(s, '\n', 0, 0, false);
  return lf != TCP_FIND_NONE && lf < unread;
}

// No complete line yet: a full receive FIFO can never complete it (414),
// and a line that does not end within the time-out closes the connection
// without a response (which wins). True when the state changed.
bool WaitForLine(HTTP_CONN* c) {
  bool changed = false;
  if (TCPGetRxFIFOFree(c->socket) == 0) {
    c->httpStatus = HTTP_OVERFLOW;
    c->sm = SM_HTTP_SERVE_HEADERS;
    changed = true;
  }
  if (HTTPDeadlinePassed(c)) {
    (void)TCPDisconnect(c->socket);
    c->sm = SM_HTTP_DISCONNECT;
    changed = true;
  }
  return changed;
}

// The request's header lines, as many as are buffered. A status that a
// header sets (400, or 414 from a Cookie header) does not stop the loop:
// when the blank line is already there the request goes on to the access
// check and the file lookup, which may replace it.
bool ParseHeaders(HTTP_CONN* c) {
  HttpLine line;
  while (LineBuffered(c->socket)) {
    HTTPSetDeadline(c);
    (void)HttpLine::Take(c->socket, &line);
    if (line.Length() == 0) {
      line.Finish();
      c->sm = SM_HTTP_AUTHENTICATE;
      return true;
    }
    HTTPParseHeaderLine(c);
  }
  if (c->sm != SM_HTTP_PARSE_HEADERS) return true;
  return WaitForLine(c);
}

// The POST step: the application's handler, or the upload's.
void ProcessPost(HTTP_CONN* c) {
  const std::uint16_t unread = TCPIsGetReady(c->socket);
  if (unread == c->callbackPos && HTTPDeadlinePassed(c)) {
    (void)TCPDisconnect(c->socket);
    c->sm = SM_HTTP_DISCONNECT;
    return;
  }
  HTTP_IO_RESULT r;
  switch (c->httpStatus) {
    case HTTP_POST:
      r = HTTPExecutePost(c);
      break;
    case HTTP_NVPK_UP:
    case HTTP_NVPK_OK:
    case HTTP_NVPK_ERROR:
      r = HTTPNVPKUpload(c);
      // The upload ends with the page of its final status.
      if (r == HTTP_IO_DONE) {
        c->sm = SM_HTTP_SERVE_HEADERS;
        return;
      }
      break;
    default:
      c->sm = SM_HTTP_PROCESS_REQUEST;
      return;
  }
  switch (r) {
    case HTTP_IO_WAITING:
      // One less than the unread count, so that the time-out of a handler
      // that waits for data does not apply to one that waits for itself.
      c->callbackPos = static_cast<std::uint32_t>(unread) - 1u;
      return;
    case HTTP_IO_NEED_DATA: {
      // The time-out runs from the last change: a new byte, or bytes the
      // handler took. Restarting it on every call would keep a handler
      // that waits for a body that never comes alive for ever. A handler
      // that takes every byte leaves the count where it was (none), so
      // both ends of the call are compared with the last one's.
      const std::uint16_t now = TCPIsGetReady(c->socket);
      if (unread != c->callbackPos || now != unread) HTTPSetDeadline(c);
      c->callbackPos = now;
      // The whole announced body is there and the handler still wants
      // more, or no more can be buffered: it can never be satisfied.
      if (c->byteCount <= now || TCPGetRxFIFOFree(c->socket) == 0) {
        c->httpStatus = HTTP_INTERNAL_SERVER_ERROR;
        c->sm = SM_HTTP_SERVE_HEADERS;
      }
      return;
    }
    case HTTP_IO_DONE:
      c->sm = SM_HTTP_PROCESS_REQUEST;
      return;
  }
}

// Runs the record's state machine: from state to state while each has
// finished its work; back as soon as one has to wait.
void HTTPProcess(HTTP_CONN* c) {
  for (;;) {
    switch (c->sm) {
      case SM_HTTP_IDLE:
        if (TCPIsGetReady(c->socket) == 0) return;
        StartRequest(c);
        break;

      case SM_HTTP_PARSE_REQUEST:
        if (!LineBuffered(c->socket)) {
          if (!WaitForLine(c)) return;
          break;
        }
        HTTPSetDeadline(c);
        HTTPParseRequestLine(c);
        break;

      case SM_HTTP_PARSE_HEADERS:
        if (!ParseHeaders(c)) return;
        break;

      case SM_HTTP_AUTHENTICATE:
        if ((c->isAuthorized & HTTP_AUTH_GRANTED) == 0) {
          c->httpStatus = HTTP_UNAUTHORIZED;
          c->sm = SM_HTTP_SERVE_HEADERS;
          break;
        }
        *c->ptrData = '\0';
        c->ptrData = HTTPURLDecode(c->data);
        if (c->httpStatus == HTTP_NVPK_FORM) {
          c->sm = SM_HTTP_SERVE_HEADERS;
        } else {
          c->sm = c->hasArgs != 0 ? SM_HTTP_PROCESS_GET : SM_HTTP_PROCESS_POST;
        }
        c->hasArgs = 0;
        break;

      case SM_HTTP_PROCESS_GET:
        if (HTTPExecuteGet(c) == HTTP_IO_WAITING) return;
        c->sm = SM_HTTP_PROCESS_POST;
        break;

      case SM_HTTP_PROCESS_POST:
        ProcessPost(c);
        if (c->sm == SM_HTTP_PROCESS_POST) return;
        break;

      case SM_HTTP_PROCESS_REQUEST:
        // A missing file wins over any status set before, a redirect too.
        if (HTTPRecordFile(c) == NVPK_NO_HANDLE) {
          c->httpStatus = HTTP_NOT_FOUND;
          c->sm = SM_HTTP_SERVE_HEADERS;
          break;
        }
        c->byteCount = 0;
        HTTPReadFirstCallback(c);
        c->sm = SM_HTTP_SERVE_HEADERS;
        break;

      case SM_HTTP_SERVE_HEADERS:
        if (AdjustFifos()) (void)TCPAdjustFIFOSize(c->socket, 1, 0, TCP_ADJUST_GIVE_REST_TO_TX);
        HTTPWriteHeaders(c);
        if (c->httpStatus != HTTP_GET && c->httpStatus != HTTP_POST) {
          c->sm = SM_HTTP_DISCONNECT;
          return;
        }
        c->sm = c->hasArgs != 0 ? SM_HTTP_SERVE_COOKIES : SM_HTTP_SERVE_BODY;
        break;

      case SM_HTTP_SERVE_COOKIES:
        HTTPWriteCookies(c);
        c->sm = SM_HTTP_SERVE_BODY;
        break;

      case SM_HTTP_SERVE_BODY:
        if (HTTPSendFile(c)) {
          HTTPCloseRecordFiles(c);
          c->sm = SM_HTTP_DISCONNECT;
          return;
        }
        if (TCPIsPutReady(c->socket) == 0) return;
        break;

      case SM_HTTP_SEND_FROM_CALLBACK:
        // The page went with a restarted image reader: the response ends
        // as at the end of the file.
        if (HTTPRecordFile(c) == NVPK_NO_HANDLE) {
          c->sm = SM_HTTP_DISCONNECT;
          return;
        }
        if (TCPIsPutReady(c->socket) < HTTP_PRINT_MIN_SPACE) return;
        HTTPPrint(c, c->callbackID);
        if (c->callbackPos != 0) return;
        c->sm = SM_HTTP_SERVE_BODY;
        break;

      case SM_HTTP_DISCONNECT:
        HTTPCloseRecordFiles(c);
        (void)TCPDisconnect(c->socket);
        c->closing = true;
        c->sm = SM_HTTP_IDLE;
        return;
    }
  }
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------------------------

void HTTPSetDeadline(HTTP_CONN* c) {
  c->httpTick = _SystemTickCount + HTTP_TIMEOUT_S * _SystemTickResolution;
}

bool HTTPDeadlinePassed(const HTTP_CONN* c) {
  // Elapsed since the deadline, as a signed difference: the tick count's
  // wrap does not matter while the two are within half its range.
  return static_cast<std::int32_t>(static_cast<SYS_TICK>(_SystemTickCount) - c->httpTick) > 0;
}

NVPK_HANDLE HTTPRecordFile(HTTP_CONN* c) {
  if (c->file != NVPK_NO_HANDLE && c->nvpkGeneration != NVPKGeneration()) {
    c->file = NVPK_NO_HANDLE;
    c->offsets = NVPK_NO_HANDLE;
  }
  return c->file;
}

NVPK_HANDLE HTTPRecordOffsets(HTTP_CONN* c) {
  if (c->offsets != NVPK_NO_HANDLE && c->nvpkGeneration != NVPKGeneration()) {
    c->file = NVPK_NO_HANDLE;
    c->offsets = NVPK_NO_HANDLE;
  }
  return c->offsets;
}

void HTTPCloseOffsets(HTTP_CONN* c) {
  const NVPK_HANDLE h = HTTPRecordOffsets(c);
  if (h != NVPK_NO_HANDLE) NVPKClose(h);
  c->offsets = NVPK_NO_HANDLE;
}

void HTTPCloseRecordFiles(HTTP_CONN* c) {
  HTTPCloseOffsets(c);
  const NVPK_HANDLE h = HTTPRecordFile(c);
  if (h != NVPK_NO_HANDLE) NVPKClose(h);
  c->file = NVPK_NO_HANDLE;
  if (c->mediaHndl != nullptr) HTTPReleaseMedia(c);
}

void HTTPByteCountTake(HTTP_CONN* c, std::uint32_t n) {
  c->byteCount = n < c->byteCount ? c->byteCount - n : 0;
}

// ---- Module entries -----------------------------------------------------------------------------

bool HTTPInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl, const HTTP_MODULE_CONFIG* httpInitData) {
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_IF_UP) return true;
  if (httpInitCount > 0) {
    ++httpInitCount;
    return true;
  }
  const HTTP_MODULE_CONFIG* cfg = httpInitData != nullptr ? httpInitData : &httpConfigDefault;
  httpConnNo = cfg->nConnections;
  httpConfigFlags = cfg->configFlags;
  httpHeapH = stackCtrl->memH;
  if (httpConnNo == 0) {
    httpInitCount = 1;
    return true;
  }

  httpDataLen = cfg->dataLen < HTTP_DATA_LEN_MIN ? HTTP_DATA_LEN_MIN : cfg->dataLen;
  const std::size_t stride = static_cast<std::size_t>(httpDataLen) + HTTP_DATA_GUARD_LEN;
  const std::size_t n = static_cast<std::size_t>(httpConnNo);
  bool ok = true;
  // Zeroed: the guard bytes behind every data buffer are never written, so
  // they stay 0.
  httpConnCtrl = static_cast<HTTP_CONN*>(
      _TCPIP_HEAP_CallocDebug(httpHeapH, n, sizeof(HTTP_CONN), TCPIP_MODULE_HTTP_SERVER, __LINE__));
  if (httpConnCtrl != nullptr) {
    httpConnData = static_cast<std::uint8_t*>(
        _TCPIP_HEAP_CallocDebug(httpHeapH, n, stride, TCPIP_MODULE_HTTP_SERVER, __LINE__));
  }
  if (httpConnCtrl == nullptr || httpConnData == nullptr) {
    _SYS_ERROR(__LINE__, __FILE__, " HTTP: Dynamic allocation failed");
    ok = false;
  }

  int opened = 0;
  for (int i = 0; ok && i < httpConnNo; ++i) {
    HTTP_CONN* c = &httpConnCtrl[i];
    c->sm = SM_HTTP_IDLE;
    c->socket = TCPOpenServer(IP_ADDRESS_TYPE_ANY, HTTP_SERVER_PORT, nullptr);
    if (c->socket == TCP_SOCKET_INVALID) {
      _SYS_ERROR(__LINE__, __FILE__, " HTTP: Socket creation failed");
      ok = false;
      break;
    }
    ++opened;
    // The option is on for any parameter but none.
    if ((httpConfigFlags & HTTP_MODULE_FLAG_NO_DELAY) != 0) {
      (void)TCPSetOptions(c->socket, TCP_OPTION_NODELAY, OptionValue(1));
    }
    if (cfg->sktTxBuffSize != 0) {
      (void)TCPSetOptions(c->socket, TCP_OPTION_TX_BUFF, OptionValue(cfg->sktTxBuffSize));
    }
    if (cfg->sktRxBuffSize != 0) {
      (void)TCPSetOptions(c->socket, TCP_OPTION_RX_BUFF, OptionValue(cfg->sktRxBuffSize));
    }
    c->file = NVPK_NO_HANDLE;
    c->offsets = NVPK_NO_HANDLE;
    c->data = httpConnData + static_cast<std::size_t>(i) * stride;
  }

  if (!ok) {
    for (int i = 0; i < opened; ++i) TCPClose(httpConnCtrl[i].socket);
    FreeRecords();
    return false;
  }
  httpInitCount = 1;
  return true;
}

void HTTPDeInit(const TCPIP_STACK_MODULE_CTRL* stackCtrl) {
  const bool last = stackCtrl->stackAction == TCPIP_STACK_ACTION_DEINIT && httpInitCount == 1;
  for (int i = 0; i < httpConnNo; ++i) {
    HTTP_CONN* c = &httpConnCtrl[i];
    if (c->socket == TCP_SOCKET_INVALID) continue;
    // A listening socket is bound to no interface: the last stop takes
    // every record's, whatever interface it served.
    if (!last && TCPSocketGetNet(c->socket) != stackCtrl->pNetIf) continue;
    TCPClose(c->socket);
    c->socket = TCP_SOCKET_INVALID;
    // What the end of a request does: files closed, a media client released.
    EndRecord(c);
  }
  if (stackCtrl->stackAction == TCPIP_STACK_ACTION_DEINIT && httpInitCount > 0) {
    if (--httpInitCount == 0) FreeRecords();
  }
}

bool HTTPServer(TCPIP_NET_IF* pNetIf) {
  (void)pNetIf;
  for (int i = 0; i < httpConnNo; ++i) {
    HTTP_CONN* c = &httpConnCtrl[i];
    if (c->socket == TCP_SOCKET_INVALID) continue;
    if (TCPWasReset(c->socket)) {
      EndRecord(c);
      c->closing = false;
      if (AdjustFifos()) (void)TCPAdjustFIFOSize(c->socket, 1, 0, TCP_ADJUST_PRESERVE_RX);
    }
    if (c->closing) {
      // One request per connection: the response is out, and what comes
      // after it until the connection ends would start a second request
      // whose answer could never be sent. Bring the close on (again, in
      // case a send failed) and drop it.
      (void)TCPDisconnect(c->socket);
      (void)TCPDiscard(c->socket);
      continue;
    }
    if (c->sm != SM_HTTP_IDLE || TCPIsGetReady(c->socket) != 0) HTTPProcess(c);
  }
  return true;
}

// ---- Accessors ----------------------------------------------------------------------------------

NVPK_HANDLE HTTPCurConnectionFileGet(HTTP_CONN_HANDLE c) { return HTTPRecordFile(c); }
int HTTPCurConnectionPostSmGet(HTTP_CONN_HANDLE c) { return c->smPost; }
void HTTPCurConnectionPostSmSet(HTTP_CONN_HANDLE c, int stat) {
  c->smPost = static_cast<std::uint8_t>(stat);
}
std::uint8_t* HTTPCurConnectionDataBufferGet(HTTP_CONN_HANDLE c) { return c->data; }
std::uint32_t HTTPCurConnectionCallbackPosGet(HTTP_CONN_HANDLE c) { return c->callbackPos; }
void HTTPCurConnectionCallbackPosSet(HTTP_CONN_HANDLE c, std::uint32_t pos) {
  c->callbackPos = pos;
}
void HTTPCurConnectionStatusSet(HTTP_CONN_HANDLE c, HTTP_STATUS stat) { c->httpStatus = stat; }
void HTTPCurConnectionHasArgsSet(HTTP_CONN_HANDLE c, bool args) { c->hasArgs = args ? 1 : 0; }
std::uint32_t HTTPCurConnectionByteCountGet(HTTP_CONN_HANDLE c) { return c->byteCount; }
void HTTPCurConnectionByteCountSet(HTTP_CONN_HANDLE c, std::uint32_t byteCount) {
  c->byteCount = byteCount;
}
void HTTPCurConnectionByteCountDec(HTTP_CONN_HANDLE c, std::uint32_t byteCount) {
  HTTPByteCountTake(c, byteCount);
}
TCP_SOCKET HTTPCurConnectionSocketGet(HTTP_CONN_HANDLE c) { return c->socket; }
std::uint8_t HTTPCurConnectionIsAuthorizedGet(HTTP_CONN_HANDLE c) { return c->isAuthorized; }
void HTTPCurConnectionIsAuthorizedSet(HTTP_CONN_HANDLE c, std::uint8_t auth) {
  c->isAuthorized = auth;
}
void HTTPCurConnectionUserDataSet(HTTP_CONN_HANDLE c, void* uData) { c->userData = uData; }
void* HTTPCurConnectionUserDataGet(HTTP_CONN_HANDLE c) { return c->userData; }

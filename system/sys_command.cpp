/*
 * Polls the registered devices for typed characters, edits one line per device, and runs that line
 * when a carriage return or line feed arrives. _SYS_COMMAND_TASK hands a waiting character to
 * ProcessChar, which changes the device's own buffer or escape state. A finished line goes to
 * ParseCmdBuffer, which splits a copy, stores the original in the history and calls the matching
 * handler. The history ring, the browse position, the group table and the running flag are shared
 * by all devices, so a line entered on one can be recalled on another. _SYS_COMMAND_INIT empties
 * the group table, so groups have to be registered after it.
 */
#include "system/sys_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "system/sys_debug.h"
#include "system/sys_reboot.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr char kBackspace = 0x08;
constexpr unsigned kPrintBufferSize = 100;  // the console device's formatted output

// ---- The console device --------------------------------------------------------

void ConsoleMsg(const void* cmdIoParam, const char* str) {
  (void)cmdIoParam;
  _SYS_CONSOLE_MESSAGE(str);
}

__attribute__((format(printf, 2, 3))) void ConsolePrint(const void* cmdIoParam,
                                                        const char* format, ...) {
  (void)cmdIoParam;
  // The text is cut at 99 characters plus the NUL. The unknown-command report has 47 characters of
  // its own, so a word of up to 52 characters still fits whole.
  char buff[kPrintBufferSize];
  va_list args;
  va_start(args, format);
  (void)std::vsnprintf(buff, sizeof buff, format, args);
  va_end(args);
  // The finished text goes out as a plain message, not as a format, so a percent sign typed by the
  // user is not interpreted a second time.
  _SYS_CONSOLE_MESSAGE(buff);
}

void ConsolePutc(const void* cmdIoParam, char c) {
  (void)cmdIoParam;
  _SYS_CONSOLE_PUTC(c);
}

bool ConsoleIsRdy(const void* cmdIoParam) {
  (void)cmdIoParam;
  return _SYS_CONSOLE_DATA_RDY();
}

char ConsoleGetc(const void* cmdIoParam) {
  (void)cmdIoParam;
  return _SYS_CONSOLE_GETC();
}

constexpr _CMDIO_DEV_API sysConsoleApi = {ConsoleMsg, ConsolePrint, ConsolePutc, ConsoleIsRdy,
                                          ConsoleGetc};

// ---- Module state ----------------------------------------------------------------

// History lines: a ring of COMMAND_HISTORY_DEPTH nodes; `next` leads to
// older lines, `prev` to newer ones, head is the most recent and tail (the
// head's prev) the oldest.
struct cmdNode {
  cmdNode* next;
  cmdNode* prev;
  char cmdBuff[SYS_CMD_MAX_LENGTH + 1];
};

struct cmdDlList {
  cmdNode* head;
  cmdNode* tail;
};

int CommandReset(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv);
int CommandQuit(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv);
int CommandHelp(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv);

// ParseCmdBuffer searches this table before the registered groups, so a group command with one of
// these three words is never reached by typing it.
constexpr _SYS_CMD_DCPT _builtinCmdTbl[] = {
    {"reset", CommandReset, ": Reset host"},
    {"q", CommandQuit, ": quit command processor"},
    {"help", CommandHelp, ": help"},
};

_CMDIO_DEV_LST cmdIODevList = {0, nullptr, nullptr};
_SYS_CMD_DCPT_TBL _usrCmdTbl[MAX_CMD_GROUP] = {};
cmdDlList _cmdList = {nullptr, nullptr};
// The history line last recalled with the arrow keys; null means no browsing is under way, and the
// next Up starts at the head.
cmdNode* _pCurrCmdN = nullptr;
// True only between a completed _SYS_COMMAND_INIT and the next cleanup. ProcessChar also reads it
// after running a line, to learn whether its device still exists.
bool _cmdAlive = false;

// The two characters after the escape character.
constexpr char _seqUpArrow[] = "[A";
constexpr char _seqDownArrow[] = "[B";
constexpr char _seqRightArrow[] = "[C";
constexpr char _seqLeftArrow[] = "[D";

// ---- Helpers -------------------------------------------------------------------------

void Msg(_CMDIO_DEV_NODE* pDev, const char* str) { pDev->pCmdApi->msg(pDev->cmdIoParam, str); }

void EmptyLine(_CMDIO_DEV_NODE* pDev) {
  pDev->cmdPnt = pDev->cmdEnd = pDev->cmdBuff;
  pDev->cmdBuff[0] = '\0';
}

// Copies at most a line's worth and fills the rest of the line with NULs,
// so no earlier text survives behind the new terminator.
void CopyLine(char* dst, const char* src) {
  // n stops at 100, so the fill below writes at least one NUL. For "reset" n is 5 and the
  // remaining 96 of the 101 bytes are cleared.
  std::size_t n = 0;
  while (n < SYS_CMD_MAX_LENGTH && src[n] != '\0') ++n;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, SYS_CMD_MAX_LENGTH + 1 - n);
}

void HistoryFree() {
  cmdNode* n = _cmdList.head;
  while (n != nullptr) {
    // The link is read before the node is freed. The ring has no null end, so arriving back at the
    // head is what ends the walk.
    cmdNode* next = n->next;
    std::free(n);
    n = next == _cmdList.head ? nullptr : next;
  }
  _cmdList.head = _cmdList.tail = nullptr;
}

// Adds an empty line as the oldest one.
bool HistoryAddNode() {
  cmdNode* n = static_cast<cmdNode*>(std::malloc(sizeof(cmdNode)));
  if (n == nullptr) return false;
  n->cmdBuff[0] = '\0';
  if (_cmdList.head == nullptr) {
    // A single node is its own neighbour in both directions, which keeps the ring closed from the
    // first entry on; later nodes go in between tail and head.
    n->next = n->prev = n;
    _cmdList.head = n;
  } else {
    n->prev = _cmdList.tail;
    n->next = _cmdList.head;
    _cmdList.tail->next = n;
    _cmdList.head->prev = n;
  }
  _cmdList.tail = n;
  return true;
}

// Drops the groups and the history but leaves the device list alone; CommandQuit empties that
// itself. The browse position must be cleared together with the ring, since it points into it.
void CommandCleanup() {
  for (_SYS_CMD_DCPT_TBL& g : _usrCmdTbl) g = _SYS_CMD_DCPT_TBL{};
  HistoryFree();
  _pCurrCmdN = nullptr;
  _cmdAlive = false;
}

void ListCommands(_CMDIO_DEV_NODE* pCmdIO, const _SYS_CMD_DCPT* pCmd, int nCmds) {
  for (int i = 0; i < nCmds; ++i) {
    Msg(pCmdIO, "\r\n *** ");
    Msg(pCmdIO, pCmd[i].cmdStr);
    Msg(pCmdIO, pCmd[i].cmdDescr);
    Msg(pCmdIO, " ***");
  }
}

// ---- Built-in commands -------------------------------------------------------------

int CommandReset(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  (void)argc;
  (void)argv;
  Msg(pCmdIO, "\r\n *** System Reboot ***\r\n");
  SYS_Reboot();
}

// Frees every device, the one the command came from among them: nothing may
// touch pCmdIO after this returns.
int CommandQuit(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  (void)argc;
  (void)argv;
  // The farewell has to be sent first, while the device it goes to still exists.
  Msg(pCmdIO, "\r\n *** Quitting the Command Processor. Bye ***\r\n");
  CommandCleanup();
  // Position 0 is asked for again after each deletion, because the next device has then moved up
  // to it; null means the list is empty.
  for (_CMDIO_DEV_NODE* p = _SYS_CMDIO_GET_HANDLE(0); p != nullptr; p = _SYS_CMDIO_GET_HANDLE(0))
    (void)_SYS_CMDIO_DELETE(p);
  return 0;
}

int CommandHelp(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv) {
  // The command word itself counts, so 1 means a bare "help". With more words only argv[1] is
  // used, and it must match a group name exactly, case included.
  if (argc == 1) {
    bool header = false;
    for (const _SYS_CMD_DCPT_TBL& g : _usrCmdTbl) {
      if (g.pCmd == nullptr) continue;
      if (!header) {
        Msg(pCmdIO, "\r\n------- Supported command groups ------");
        header = true;
      }
      Msg(pCmdIO, "\r\n *** ");
      Msg(pCmdIO, g.cmdGroupName);
      Msg(pCmdIO, g.cmdMenuStr);
      Msg(pCmdIO, " ***");
    }
    Msg(pCmdIO, "\r\n---------- Built in commands ----------");
    ListCommands(pCmdIO, _builtinCmdTbl, static_cast<int>(std::size(_builtinCmdTbl)));
    Msg(pCmdIO, "\r\n");
    return 0;
  }
  for (const _SYS_CMD_DCPT_TBL& g : _usrCmdTbl) {
    if (g.pCmd != nullptr && std::strcmp(g.cmdGroupName, argv[1]) == 0) {
      ListCommands(pCmdIO, g.pCmd, g.nCmds);
      Msg(pCmdIO, "\r\n");
      return 0;
    }
  }
  Msg(pCmdIO, "\r\nUnknown command group. Try help\r\n");
  return 0;
}

// ---- Running a line -----------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the text into words in place. Answers the count, or 0 when a word
// follows the MAX_CMD_ARGS-th (trailing blanks after it are fine).
int StringToArgs(char* pRawString, char* argv[]) {
  int argc = 0;
  char* p = pRawString;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return argc;
    // Tested only once a further word has been found, so exactly 15 words are accepted. The notice
    // goes to the console channel, whichever device the line came from, and the 0 makes
    // ParseCmdBuffer drop the line without running or remembering it.
    if (argc == static_cast<int>(MAX_CMD_ARGS)) {
      _SYS_CONSOLE_PRINT("\n\r Too many arguments. Maximum argus supported is %d!\r\n",
                         static_cast<int>(MAX_CMD_ARGS));
      return 0;
    }
    // The words are not copied: argv points into the caller's text and is valid only as long as
    // that buffer. " set  ip 5" gives "set", "ip" and "5", with a count of 3.
    argv[argc++] = p;
    while (*p != '\0' && !IsBlank(*p)) ++p;
    if (*p == '\0') return argc;
    *p++ = '\0';
  }
}

// The line becomes the most recent history entry: the oldest node takes it
// and moves to the head of the ring.
void HistoryRemember(const char* line) {
  cmdNode* n = _cmdList.tail;
  if (n == nullptr) return;
  CopyLine(n->cmdBuff, line);
  // No links change, because the old tail already sits just before the old head. With A, B, C from
  // newest to oldest, the new line overwrites C, and the order becomes C, A, B.
  _cmdList.head = n;
  _cmdList.tail = n->prev;
  _pCurrCmdN = nullptr;
}

int ParseCmdBuffer(_CMDIO_DEV_NODE* pCmdIO) {
  char cmdBuff[SYS_CMD_MAX_LENGTH + 1];
  char* argv[MAX_CMD_ARGS] = {};
  // Splitting writes NULs into the text, so it works on a copy and the device's buffer stays whole
  // for the history. The copy also keeps argv valid for a handler that frees the device, as "q"
  // does.
  std::memcpy(cmdBuff, pCmdIO->cmdBuff, sizeof cmdBuff);
  cmdBuff[SYS_CMD_MAX_LENGTH] = '\0';
  int argc = StringToArgs(cmdBuff, argv);
  if (argc == 0) {
    Msg(pCmdIO, " *** Command Processor: Please type in a command***\r\n");
    return 0;
  }
  HistoryRemember(pCmdIO->cmdBuff);

  for (const _SYS_CMD_DCPT& c : _builtinCmdTbl)
    if (std::strcmp(argv[0], c.cmdStr) == 0) return c.cmdFnc(pCmdIO, argc, argv);
  // Slots are searched from 0 upwards while _SYS_COMMAND_ADDGRP fills them from the top down, so
  // if two groups share a command word, the one registered later wins.
  for (const _SYS_CMD_DCPT_TBL& g : _usrCmdTbl) {
    if (g.pCmd == nullptr) continue;
    for (int i = 0; i < g.nCmds; ++i)
      if (std::strcmp(argv[0], g.pCmd[i].cmdStr) == 0) return g.pCmd[i].cmdFnc(pCmdIO, argc, argv);
  }
  pCmdIO->pCmdApi->print(pCmdIO->cmdIoParam, " *** Command Processor: unknown command: %s ***\r\n",
                         argv[0]);
  return 0;
}

// ---- Line editing ----------------------------------------------------------------------

void DisplayNodeMsg(_CMDIO_DEV_NODE* pCmdIO, cmdNode* pNext) {
  std::size_t len = std::strlen(pNext->cmdBuff);
  // A history node that has not been filled yet is skipped, and the browse position stays where it
  // was.
  if (len == 0) return;
  std::size_t k = static_cast<std::size_t>(pCmdIO->cmdEnd - pCmdIO->cmdBuff);
  // With 8 characters on the line and 5 in the recalled one, three are rubbed out here, and the
  // next loop steps back over the other five.
  for (; k > len; --k) Msg(pCmdIO, "\b \b");
  for (; k > 0; --k) Msg(pCmdIO, "\b");
  CopyLine(pCmdIO->cmdBuff, pNext->cmdBuff);
  Msg(pCmdIO, "\r\n>");
  Msg(pCmdIO, pCmdIO->cmdBuff);
  pCmdIO->cmdPnt = pCmdIO->cmdEnd = pCmdIO->cmdBuff + len;
  _pCurrCmdN = pNext;
}

void WriteEscape(_CMDIO_DEV_NODE* pCmdIO, const char* seq) {
  const char text[] = {kEsc, seq[0], seq[1], '\0'};
  Msg(pCmdIO, text);
}

void ProcessEscSequence(_CMDIO_DEV_NODE* pCmdIO, char first, char second) {
  const char seq[] = {first, second, '\0'};
  if (std::strcmp(seq, _seqUpArrow) == 0) {
    // `next` leads to older lines, and coming round to the head means the oldest has been passed.
    // With three stored lines, the fourth Up in a row does nothing.
    cmdNode* pNext = _pCurrCmdN == nullptr ? _cmdList.head : _pCurrCmdN->next;
    if (pNext != nullptr && (_pCurrCmdN == nullptr || pNext != _cmdList.head))
      DisplayNodeMsg(pCmdIO, pNext);
  } else if (std::strcmp(seq, _seqDownArrow) == 0) {
    if (_pCurrCmdN != nullptr && _pCurrCmdN != _cmdList.head)
      DisplayNodeMsg(pCmdIO, _pCurrCmdN->prev);
  } else if (std::strcmp(seq, _seqRightArrow) == 0) {
    if (pCmdIO->cmdPnt < pCmdIO->cmdEnd) {
      // The terminal's cursor moves only when the sequence is sent back to it, so it is sent just
      // when cmdPnt moves too; at either end of the line the key has no effect.
      WriteEscape(pCmdIO, _seqRightArrow);
      ++pCmdIO->cmdPnt;
    }
  } else if (std::strcmp(seq, _seqLeftArrow) == 0) {
    if (pCmdIO->cmdPnt > pCmdIO->cmdBuff) {
      --pCmdIO->cmdPnt;
      WriteEscape(pCmdIO, _seqLeftArrow);
    }
  } else {
    // The terminal's idea of the line is lost: start a fresh one.
    Msg(pCmdIO, " *** Command Processor: unknown command. ***\r\n");
    EmptyLine(pCmdIO);
    Msg(pCmdIO, ">");
  }
}

// Handles one character. False when the call must end (a line was
// completed, or the processor stopped and the device may be gone).
bool ProcessChar(_CMDIO_DEV_NODE* pCmdIO, char c) {
  // An escape sequence is awaited a character per call, so a lone escape
  // never holds up the main loop.
  switch (pCmdIO->escState) {
    case CMD_ESC_GOT_ESC:
      pCmdIO->escFirst = c;
      pCmdIO->escState = CMD_ESC_GOT_FIRST;
      return true;
    case CMD_ESC_GOT_FIRST:
      pCmdIO->escState = CMD_ESC_NONE;
      ProcessEscSequence(pCmdIO, pCmdIO->escFirst, c);
      return true;
    case CMD_ESC_NONE: break;
  }

  // Either character ends a line. Of a CR LF pair, the CR runs the line, and the LF then finds an
  // empty one and just draws another prompt.
  if (c == '\r' || c == '\n') {
    if (pCmdIO->cmdPnt == pCmdIO->cmdBuff) {
      // Whatever lay past the cursor is not on the new line either.
      EmptyLine(pCmdIO);
      Msg(pCmdIO, "\r\n>");
      return false;
    }
    // The line ends at the cursor, so text to its right is not run. The cursor is at most 100
    // places in, which leaves room for the NUL.
    Msg(pCmdIO, "\r\n");
    *pCmdIO->cmdPnt = '\0';
    // Done before the line runs, because the device may be gone afterwards. Only the pointers go
    // back; the text stays in the buffer for ParseCmdBuffer to copy.
    pCmdIO->cmdPnt = pCmdIO->cmdEnd = pCmdIO->cmdBuff;
    (void)ParseCmdBuffer(pCmdIO);
    // "q" has freed every device, this one included.
    if (_cmdAlive) Msg(pCmdIO, ">");
    return false;
  }
  if (c == kBackspace) {
    if (pCmdIO->cmdPnt > pCmdIO->cmdBuff) {
      Msg(pCmdIO, "\b \b");
      --pCmdIO->cmdPnt;
      --pCmdIO->cmdEnd;
    }
    return true;
  }
  if (c == kEsc) {
    pCmdIO->escState = CMD_ESC_GOT_ESC;
    return true;
  }
  // The limit applies to the line's length, not the cursor, so once 100 characters are stored even
  // overwriting one in the middle is refused and the line is discarded.
  if (pCmdIO->cmdEnd - pCmdIO->cmdBuff < static_cast<std::ptrdiff_t>(SYS_CMD_MAX_LENGTH)) {
    pCmdIO->pCmdApi->putc(pCmdIO->cmdIoParam, c);
    *pCmdIO->cmdPnt++ = c;
    // Typing inside the line overwrites and leaves its length alone: in "abc" with the cursor
    // after "a", an "x" gives "axc", and the end stays at 3.
    if (pCmdIO->cmdPnt > pCmdIO->cmdEnd) pCmdIO->cmdEnd = pCmdIO->cmdPnt;
  } else {
    Msg(pCmdIO, " *** Command Processor buffer exceeded. Retry. ***\r\n");
    EmptyLine(pCmdIO);
    Msg(pCmdIO, ">");
  }
  return true;
}

}  // namespace

// ---- Interface ---------------------------------------------------------------------

bool _SYS_COMMAND_INIT() {
  CommandCleanup();
  // If memory runs out, _cmdAlive is still false and the task does nothing; the nodes already
  // obtained stay in the ring until the next cleanup.
  for (unsigned i = 0; i < COMMAND_HISTORY_DEPTH; ++i)
    if (!HistoryAddNode()) return false;
  _pCurrCmdN = nullptr;
  (void)_SYS_CMDIO_ADD(&sysConsoleApi, nullptr);
  _cmdAlive = true;
  return true;
}

bool _SYS_COMMAND_TASK() {
  if (!_cmdAlive) return false;
  for (_CMDIO_DEV_NODE* p = cmdIODevList.head; p != nullptr; p = p->next) {
    if (!p->pCmdApi->isRdy(p->cmdIoParam)) continue;
    char c = p->pCmdApi->getc(p->cmdIoParam);
    // After a completed line the list may have been freed, so p->next must not be read. Devices
    // further down the list get their turn on a later call.
    if (!ProcessChar(p, c)) break;
  }
  return true;
}

_CMDIO_DEV_NODE* _SYS_CMDIO_ADD(const _CMDIO_DEV_API* opApi, const void* cmdIoParam) {
  _CMDIO_DEV_NODE* n = static_cast<_CMDIO_DEV_NODE*>(std::malloc(sizeof(_CMDIO_DEV_NODE)));
  if (n == nullptr) return nullptr;
  // The list owns the node until _SYS_CMDIO_DELETE frees it. Only the pointers to the operations
  // and the parameter are stored, so both must outlive the device.
  n->cmdPnt = n->cmdEnd = n->cmdBuff;
  n->cmdBuff[0] = '\0';
  n->pCmdApi = opApi;
  n->cmdIoParam = cmdIoParam;
  n->next = nullptr;
  n->escState = CMD_ESC_NONE;
  n->escFirst = '\0';
  if (cmdIODevList.tail == nullptr)
    cmdIODevList.head = n;
  else
    cmdIODevList.tail->next = n;
  cmdIODevList.tail = n;
  ++cmdIODevList.num;
  return n;
}

_CMDIO_DEV_NODE* _SYS_CMDIO_GET_HANDLE(short num) {
  if (num < 0) return nullptr;
  _CMDIO_DEV_NODE* p = cmdIODevList.head;
  for (short i = 0; p != nullptr && i < num; ++i) p = p->next;
  return p;
}

bool _SYS_CMDIO_DELETE(_CMDIO_DEV_NODE* pDevNode) {
  if (cmdIODevList.head == nullptr || pDevNode == nullptr) return false;
  _CMDIO_DEV_NODE* prev = nullptr;
  _CMDIO_DEV_NODE* p = cmdIODevList.head;
  while (p != nullptr && p != pDevNode) {
    prev = p;
    p = p->next;
  }
  if (p == nullptr) return false;
  if (prev == nullptr)
    cmdIODevList.head = p->next;
  else
    prev->next = p->next;
  // Removing the only device sets head and tail both to null, which _SYS_CMDIO_ADD relies on when
  // it tests the tail to recognise an empty list.
  if (cmdIODevList.tail == p) cmdIODevList.tail = prev;
  --cmdIODevList.num;
  std::free(p);
  return true;
}

bool _SYS_COMMAND_ADDGRP(const _SYS_CMD_DCPT* pCmdTbl, int nCmds, const char* groupName,
                         const char* menuStr) {
  // A null array is what marks a free slot: it would match one below and
  // be taken for a group already registered.
  if (pCmdTbl == nullptr) return false;
  // All slots are checked for this array before a free one is taken, so the same array never
  // occupies two.
  for (_SYS_CMD_DCPT_TBL& g : _usrCmdTbl) {
    if (g.pCmd != pCmdTbl) continue;
    if (std::strcmp(g.cmdGroupName, groupName) != 0) return false;
    g.nCmds = nCmds;
    g.cmdMenuStr = menuStr;
    return true;
  }
  for (unsigned i = MAX_CMD_GROUP; i-- > 0;) {
    if (_usrCmdTbl[i].pCmd == nullptr) {
      // The array and both strings are kept by address, so the caller must leave them in place for
      // as long as the group is registered.
      _usrCmdTbl[i] = {nCmds, pCmdTbl, groupName, menuStr};
      return true;
    }
  }
  return false;
}

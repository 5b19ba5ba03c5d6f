// The console command processor: a line editor (backspace, cursor keys,
// overwrite, three lines of history) and a small interpreter whose first
// word selects a built-in command ("reset", "q", "help") or one of up to
// four registered command groups.
//
// It reads and writes through command I/O devices, each a table of five
// operations; the system adds one, the console. Main loop only: the task
// handles at most one character per device and call, so it never waits.
#pragma once

#include <cstdint>

inline constexpr unsigned SYS_CMD_MAX_LENGTH = 100;  // characters on a line
inline constexpr unsigned MAX_CMD_ARGS = 15;         // words on a line
inline constexpr unsigned MAX_CMD_GROUP = 4;         // registered groups
inline constexpr unsigned COMMAND_HISTORY_DEPTH = 3; // remembered lines

// Operations of a command I/O device. Each receives the device's
// cmdIoParam as given to _SYS_CMDIO_ADD.
struct _CMDIO_DEV_API {
  // Writes a NUL-terminated text as it is.
  void (*msg)(const void* cmdIoParam, const char* str);
  // Formatted write.
  void (*print)(const void* cmdIoParam, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  void (*putc)(const void* cmdIoParam, char c);
  // True when a character is waiting.
  bool (*isRdy)(const void* cmdIoParam);
  // The next character (called only after isRdy said one is waiting).
  char (*getc)(const void* cmdIoParam);
};

// Where a device stands in an escape sequence (ESC, then two characters).
enum CMD_ESC_STATE : std::uint8_t {
  CMD_ESC_NONE = 0,
  CMD_ESC_GOT_ESC = 1,    // the escape character came
  CMD_ESC_GOT_FIRST = 2,  // and the first character after it
};

// One device: its line being edited and how to reach it.
struct _CMDIO_DEV_NODE {
  char* cmdPnt;  // cursor: where the next typed character goes
  char* cmdEnd;  // end of the line
  char cmdBuff[SYS_CMD_MAX_LENGTH + 1];
  const _CMDIO_DEV_API* pCmdApi;
  const void* cmdIoParam;
  _CMDIO_DEV_NODE* next;
  CMD_ESC_STATE escState;
  char escFirst;  // the first character after the escape character
};

struct _CMDIO_DEV_LST {
  int num;
  _CMDIO_DEV_NODE* head;
  _CMDIO_DEV_NODE* tail;
};

// A command handler: the device it was typed on, the word count and the
// words (argv[0] is the command word). The result is handed back to the
// task and not used further.
using _SYS_CMD_FNC = int (*)(_CMDIO_DEV_NODE* pCmdIO, int argc, char** argv);

struct _SYS_CMD_DCPT {
  const char* cmdStr;    // the command word
  _SYS_CMD_FNC cmdFnc;
  const char* cmdDescr;  // help text, shown right after the word
};

// A registered command group; pCmd null marks a free slot.
struct _SYS_CMD_DCPT_TBL {
  int nCmds;
  const _SYS_CMD_DCPT* pCmd;
  const char* cmdGroupName;
  const char* cmdMenuStr;
};

// Cleans up, takes three empty history lines from the heap (false when one
// cannot be had), adds the console as a device and starts the processor.
[[nodiscard]] bool _SYS_COMMAND_INIT();
// Serves each device once. False while the processor does not run.
bool _SYS_COMMAND_TASK();

// Appends a device; null when there is no memory for it.
_CMDIO_DEV_NODE* _SYS_CMDIO_ADD(const _CMDIO_DEV_API* opApi, const void* cmdIoParam);
// The device at position num (0 = first), or null.
[[nodiscard]] _CMDIO_DEV_NODE* _SYS_CMDIO_GET_HANDLE(short num);
// Unlinks and frees the device. False for an empty list, a null node or a
// node that is not in the list.
bool _SYS_CMDIO_DELETE(_CMDIO_DEV_NODE* pDevNode);

// Registers a command group, or updates the slot that already holds this
// same command array when its group name is the same text. False for a
// null array, when the array is registered under another name, or when all
// slots are taken.
bool _SYS_COMMAND_ADDGRP(const _SYS_CMD_DCPT* pCmdTbl, int nCmds, const char* groupName,
                         const char* menuStr);

// The WRX700 driver's register access and core: one chip-select frame per
// register call, the bit-banged path to the module's analog registers, the
// module's reset and hardware start, and the two levels of its interrupt
// service. Interrupt level only records causes and, while the main loop
// waits for a buffer move, ends that wait; the work runs in the main loop
// as the interrupt-service job of the Wi-Fi async task (wf_event_handler.h).
#pragma once

#include <cstdint>

// ---- Register calls (one frame each; main loop, or interrupt level during
// a move wait only) ------------------------------------------------------------------------
[[nodiscard]] std::uint8_t Read8BitWFRegister(std::uint8_t regId);
void Write8BitWFRegister(std::uint8_t regId, std::uint8_t value);
[[nodiscard]] std::uint16_t Read16BitWFRegister(std::uint8_t regId);
void Write16BitWFRegister(std::uint8_t regId, std::uint16_t value);
// Stream `length` bytes through a data register at its window's index. A
// length of 0 makes no frame at all: any clocked byte would move the index.
void ReadWFArray(std::uint8_t regId, std::uint8_t* p_Buf, std::uint16_t length);
void WriteWFArray(std::uint8_t regId, const std::uint8_t* p_Buf, std::uint16_t length);

// ---- Analog registers -------------------------------------------------------------------
// A 16-bit value written to an analog register through the bit-bang bits of
// the host control register.
void WriteAnalogRegisterBitBang(std::uint8_t regType, std::uint16_t address, std::uint16_t value);
// The analog port of a register type (8 -> 3, 9 -> 2, 10 -> 1, 11 -> 0),
// WF_ANALOG_PORT_NONE for any other.
[[nodiscard]] std::uint8_t GetSpiPortWithBitBang(std::uint8_t regType);
void ResetPll();

// ---- Move state, shared with interrupt level ---------------------------------------------
// Written by the main loop before a move wait and by interrupt level when
// the move completes; read on every pass of the wait.
struct tRawMoveState {
  volatile std::uint8_t rawInterrupt;                  // interrupt bits seen during the move
  volatile bool waitingForRawMoveCompleteInterrupt;
};
extern tRawMoveState RawMoveState;

// Causes that interrupt level acknowledged at the module during a move and
// that are still to be serviced. Written at interrupt level only during a
// move wait; read by the main loop only outside one.
extern volatile std::uint8_t g_HostIntSaved;
// A management message is waiting in the module.
extern bool g_MgmtReadMsgReady;
// Length of the management message mounted in window 2: every read of the
// message stays inside it.
extern std::uint16_t g_MgmtRxMsgLength;

// ---- Hardware start and reset ------------------------------------------------------------
// Waits for the system tick to move on. The driver's retries that wait for
// the module over milliseconds (its boot, room in a pool) poll once a tick:
// the module needs that long, and polling at the bus's full rate would
// only keep the bus and the loop busy.
void WaitForNextTick();
// SPI set-up, the module's pins, PLL and chip reset, every interrupt source
// off and cleared, the line set up and enabled, the sources the driver uses
// enabled, and the module woken. False when the SPI channel cannot be set
// up.
[[nodiscard]] bool WFHardwareInit();
// The SPI channel was set up by a hardware start: the module can be
// reached (and reset).
[[nodiscard]] bool WFHardwareReachable();
// Resets the module and waits (at most 3 s each) for its reset status and
// for transmit space; a module that does not answer stops the firmware.
void WRX700_ChipReset();
// Enable (state true) or disable the sources of the mask, then clear their
// pending bits: the 8-bit host interrupt registers, or the 16-bit
// second-level ones.
void HostInterruptRegInit(std::uint8_t hostIntrMaskRegMask, bool state);
void HostInterrupt2RegInit(std::uint16_t hostIntMaskRegMask, bool state);

// ---- Interrupt service ----------------------------------------------------------------------
// Interrupt level, called with the line already masked and its flag
// cleared (WRX700_ISR).
void WFEintHandler();
// The interrupt-service job: one cause serviced, a waiting management
// message mounted and routed.
void WiFi_EintTask();
// Reads and acknowledges one cause: a management message or a data packet
// is recorded for its consumer (the line stays masked until it is taken);
// anything else is acknowledged and the line enabled again.
void ProcessInterruptServiceResult();
// Mounts the waiting management message in window 2 and stores its length.
void RawGetMgmtRxBuffer(std::uint16_t* p_numBytes);
// Routes the mounted message: a confirm to the management exchange, an
// indication to its decoder. Any other type stops the firmware.
void ProcessMgmtRxMsg();

// ---- Signals for the power-save task ------------------------------------------------------
// All false at start. Written in the main loop.
extern bool g_DhcpSuccessful;         // DHCP reported a lease since the last use
extern bool g_dhcpInProgress;         // a DHCP renewal was started and not yet reported
extern bool g_WiFiConnectionChanged;  // a connection change waits for the power-save task
extern bool g_WiFiConnection;         // the last reported connection state

void SignalDHCPSuccessful();
void SetDhcpProgressState();
[[nodiscard]] bool isDhcpInProgress();
void SignalWiFiConnectionChanged(bool state);
void InitPowerSaveTask();

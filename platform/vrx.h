// What the firmware sees of the VRX microcontroller: peripheral registers
// with their SET/CLR/INV write aliases, the CPU's core timer, interrupt
// enable, exception state, debug break, halt and the idle hint.
//
// The firmware includes only headers from platform/. On the simulated board
// sim/ implements the functions declared here; on the chip they would be a
// handful of instructions each. Every register access and every read of a
// polled word is a poll point: the simulated board delivers pending
// interrupts and advances time there, and only there.
#pragma once

#include <cstdint>

namespace vrx {

using Addr = std::uint32_t;

// Plain 32-bit register access. An address may name a register or one of
// its aliases (base + 4 clears, base + 8 sets, base + 12 inverts the bits
// written as 1).
[[nodiscard]] std::uint32_t RegRead(Addr addr);
void RegWrite(Addr addr, std::uint32_t value);

// A word shared between interrupt routines and the main loop that the main
// loop busy-waits on (the tick count). Reading it is a poll point, so a loop
// that waits for it lets time pass and interrupts happen.
void Poll();

template <typename T>
class Polled {
 public:
  constexpr Polled() = default;
  constexpr explicit Polled(T v) : v_(v) {}
  operator T() const { Poll(); return v_; }
  Polled& operator=(T v) { v_ = v; return *this; }
  Polled& operator++() { v_ = static_cast<T>(v_ + 1); return *this; }
  T operator++(int) { T old = v_; v_ = static_cast<T>(v_ + 1); return old; }
  Polled& operator+=(T d) { v_ = static_cast<T>(v_ + d); return *this; }

 private:
  volatile T v_{};
};

}  // namespace vrx

// A peripheral register. Objects are address constants; assignment and the
// compound operators go through the platform (a compound operator is a read
// followed by a write, as on the chip; use the aliases for atomic changes).
struct VrxReg {
  vrx::Addr addr;
  operator std::uint32_t() const { return vrx::RegRead(addr); }
  const VrxReg& operator=(std::uint32_t v) const { vrx::RegWrite(addr, v); return *this; }
  const VrxReg& operator|=(std::uint32_t v) const { vrx::RegWrite(addr, vrx::RegRead(addr) | v); return *this; }
  const VrxReg& operator&=(std::uint32_t v) const { vrx::RegWrite(addr, vrx::RegRead(addr) & v); return *this; }
  const VrxReg& operator^=(std::uint32_t v) const { vrx::RegWrite(addr, vrx::RegRead(addr) ^ v); return *this; }
};

// Every register with write aliases occupies 16 bytes: the register, then
// its CLR, SET and INV aliases. Writing to an alias clears, sets or inverts
// the bits written as 1 and leaves the others, in one bus write, so that a
// change cannot lose a bit that an interrupt routine changed in between.
enum VRX_ALIAS : vrx::Addr {
  VRX_ALIAS_NONE = 0x0u,
  VRX_ALIAS_CLR = 0x4u,
  VRX_ALIAS_SET = 0x8u,
  VRX_ALIAS_INV = 0xCu,
};
// The alias bits of an address.
inline constexpr vrx::Addr VRX_ALIAS_MASK = 0xCu;

// The aliases of a register given by its base address (for tables of
// registers and registers chosen by index).
constexpr VrxReg VRX_CLR(VrxReg reg) { return VrxReg{reg.addr + VRX_ALIAS_CLR}; }
constexpr VrxReg VRX_SET(VrxReg reg) { return VrxReg{reg.addr + VRX_ALIAS_SET}; }
constexpr VrxReg VRX_INV(VrxReg reg) { return VrxReg{reg.addr + VRX_ALIAS_INV}; }

// Declares NAME, NAMECLR, NAMESET and NAMEINV for a register at ADDR.
#define VRX_REG(NAME, ADDR)                                  \
  inline constexpr VrxReg NAME{(ADDR)};                      \
  inline constexpr VrxReg NAME##CLR{VRX_CLR(VrxReg{(ADDR)})}; \
  inline constexpr VrxReg NAME##SET{VRX_SET(VrxReg{(ADDR)})}; \
  inline constexpr VrxReg NAME##INV{VRX_INV(VrxReg{(ADDR)})}

// A register without aliases (buffers, read-only words).
#define VRX_REG1(NAME, ADDR) inline constexpr VrxReg NAME{(ADDR)}

constexpr std::uint32_t VRX_BIT(unsigned n) { return 1u << n; }

// ---- CPU (coprocessor 0) -------------------------------------------------

// The core timer counts at half the system clock.
[[nodiscard]] std::uint32_t PLAT_CoreTimerGet();
void PLAT_CoreTimerSet(std::uint32_t count);
[[nodiscard]] std::uint32_t PLAT_CoreCompareGet();
// Writing the compare value arms the core-timer interrupt: its flag (IFS0
// bit 0) is raised once the count has reached or passed the value.
void PLAT_CoreCompareSet(std::uint32_t compare);

// Global interrupt enable. Disable returns the previous status word, which
// Restore takes back; a non-zero value means interrupts were enabled.
[[nodiscard]] std::uint32_t PLAT_IntDisable();
void PLAT_IntRestore(std::uint32_t status);
void PLAT_IntEnable();

// Exception state: the cause register (exception code in bits 2..6) and the
// address of the instruction that raised the exception.
[[nodiscard]] std::uint32_t PLAT_ExceptionCause();
[[nodiscard]] std::uint32_t PLAT_ExceptionAddress();

// Software debug breakpoint: stops under an attached debugger, otherwise
// does nothing.
void PLAT_DebugBreak();

// Stops the firmware for good. Interrupts that are enabled keep being
// served (so a watchdog, if enabled, can still reset the board).
[[noreturn]] void PLAT_Halt();

// The main loop has finished a pass. When nothing happened since the last
// pass, the board may let time run on to the next timer or input.
void PLAT_Idle();
// Something in the main loop has work for its next pass that no interrupt
// or input will announce (a state machine that moves on by itself, a
// receive buffer read a byte per pass): the pass's PLAT_Idle returns at
// once, as the chip's loop would simply go round again.
void PLAT_WorkPending();

// Makes the KSEG0 segment cacheable (start-up).
void PLAT_CacheKseg0Enable();

// ---- Entry points the firmware provides ------------------------------------
// Interrupt vector N is the function __vector_dispatch_N; a vector the image
// does not define leads to the platform's default handler, which breaks into
// the debugger and resets the processor. The general exception entry calls
// _general_exception_handler.
extern "C" void _general_exception_handler(void);

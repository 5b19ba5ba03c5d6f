// The real-time clock and calendar: RTCCON, RTCALRM, RTCTIME and RTCDATE at
// the register level the firmware uses.
//
// Time (hours, minutes, seconds) and date (year 00..99 in 2000..2099,
// month, day, weekday 0..6) are packed BCD, as platform/regs/rtcc.h lays
// them out. While the module is on and its clock runs, the registers
// advance once a second of simulated time, with the calendar's month
// lengths and leap years; RTCCLKON shows that the clock runs and RTCSYNC is
// set in the last 32 clock cycles before each rollover. Time and date take
// writes only while RTCWREN is set, and so does the ON bit; anything else
// is misuse. The alarm register is kept but raises nothing (nothing on this
// board uses it), and the calibration field is kept but does not change
// the pace.
//
// The clock's source is the secondary oscillator, which the oscillator model
// owns (OSCCON SOSCEN/SOSCRDY, sim::SetSecondaryOscillator). This model
// cannot see that oscillator, so a test that wants the clock itself to stay
// off holds it here.
#pragma once

namespace sim::rtcc {

// Tests: while held, the clock does not run even when the module is on
// (RTCCLKON stays 0, the registers do not advance). A board reset lets go.
void HoldClock(bool held);

}  // namespace sim::rtcc

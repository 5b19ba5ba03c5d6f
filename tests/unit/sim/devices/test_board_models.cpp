// The board's I/O models at the register and pin level: GPIO ports with
// their aliases, pull-ups and listeners, the debug-port control, the
// buttons, LEDs and potentiometer of the board, the ADC and Timer 1.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/regs/adc.h"
#include "platform/regs/gpio.h"
#include "platform/regs/intc.h"
#include "platform/regs/osc.h"
#include "platform/regs/timer1.h"
#include "sim/core/pins.h"
#include "sim/core/sim.h"
#include "sim/devices/adc.h"
#include "sim/devices/board.h"
#include "sim/devices/gpio.h"
#include "sim/devices/timer1.h"
#include "tests/unit/support/board_test.h"

namespace {

namespace board = sim::board;
namespace pins = sim::pins;

// Adds a recorder for the status output to the board fixture. Tests that don't call CaptureStatus
// get the plain board.
class BoardModelTest : public smtest::BoardTest {
 protected:
  void TearDown() override {
    // The sink that CaptureStatus installs holds a pointer to this fixture, so it has to go before
    // status_ is destroyed, and first, so that nothing the base tear-down prints still reaches it.
    sim::SetStatusSink(nullptr);
    BoardTest::TearDown();
  }

  // Status output from now on.
  void CaptureStatus() {
    status_.clear();
    sim::SetStatusSink([this](const std::string& line) { status_.push_back(line); });
  }

  std::vector<std::string> status_;
};

// ---- GPIO ------------------------------------------------------------------

TEST_F(BoardModelTest, PortsComeOutOfResetAsInputsWithClearLatches) {
  // Index 0 is port A and 6 is port G in all three arrays, so the trace number of a failure names
  // the port.
  const VrxReg tris[] = {TRISA, TRISB, TRISC, TRISD, TRISE, TRISF, TRISG};
  const VrxReg lat[] = {LATA, LATB, LATC, LATD, LATE, LATF, LATG};
  const VrxReg odc[] = {ODCA, ODCB, ODCC, ODCD, ODCE, ODCF, ODCG};
  for (unsigned p = 0; p < 7; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(tris[p], 0xFFFFu);
    EXPECT_EQ(lat[p], 0u);
    EXPECT_EQ(odc[p], 0u);
  }
  EXPECT_EQ(CNPUE, 0u);
  EXPECT_EQ(DDPCON, DDPCON_JTAGEN);
}

TEST_F(BoardModelTest, ResetPutsRegistersBackButKeepsWhatIsOutsideTheChip) {
  // Each register is moved off its reset value first, so that the reset has something to undo.
  TRISBCLR = 0x00FF;
  LATB = 0x1234;
  CNPUESET = 0x3FFFFF;
  DDPCONCLR = DDPCON_JTAGEN;
  pins::Drive(pins::B, 9, true);
  // TRISB goes back to all inputs here, which is why RB9 then shows the outside drive and not its
  // latch.
  sim::ResetBoard();
  EXPECT_EQ(TRISB, 0xFFFFu);
  EXPECT_EQ(LATB, 0u);
  EXPECT_EQ(CNPUE, 0u);
  EXPECT_EQ(DDPCON, DDPCON_JTAGEN);
  EXPECT_TRUE(pins::Level(pins::B, 9));  // still driven from outside
  // The drive has just been shown to outlive a reset, so it has to be taken off by hand.
  pins::Drive(pins::B, 9, std::nullopt);
}

TEST_F(BoardModelTest, AliasesChangeOnlyTheBitsWritten) {
  LATE = 0x0F0F;
  // Set ORs its bits in (0x0F0F | 0x00F0 = 0x0FFF), clear removes them (0x0FFF without 0x0F00 =
  // 0x00FF) and invert flips them (0x00FF ^ 0x0101 = 0x01FE).
  LATESET = 0x00F0;
  EXPECT_EQ(LATE, 0x0FFFu);
  LATECLR = 0x0F00;
  EXPECT_EQ(LATE, 0x00FFu);
  LATEINV = 0x0101;
  EXPECT_EQ(LATE, 0x01FEu);
  // The registers are 16 bits wide.
  LATE = 0xFFFFFFFFu;
  EXPECT_EQ(LATE, 0xFFFFu);
}

TEST_F(BoardModelTest, PortWritesGoToTheLatchAndPortReadsThePins) {
  TRISECLR = 0x000F;  // RE0..RE3 outputs
  // 0xA5 sets latch bits 0, 2, 5 and 7. Bits 0 and 2 are on outputs and read back as 0x05, while 5
  // and 7 reach the latch only.
  PORTE = 0x00A5;
  EXPECT_EQ(LATE, 0x00A5u);
  // RE0..RE3 show the latch; RE5 and RE7 are floating inputs.
  EXPECT_EQ(PORTE, 0x0005u);
  // RE7 now reads 1 because of the drive, not because of its latch bit: 0x05 + 0x80 = 0x85.
  pins::Drive(pins::E, 7, true);
  EXPECT_EQ(PORTE, 0x0085u);
  pins::Drive(pins::E, 7, std::nullopt);
}

// One set of conditions on a pin and the level it must give. An output shows its latch, except
// that an open-drain output with a 1 in the latch lets go. A pin that is let go or is an input
// follows the outside drive, then either pull-up, and reads 0 when nothing holds it.
struct LevelCase {
  const char* name;
  bool output;
  bool latch;
  bool openDrain;
  int drive;  // -1 none, 0 low, 1 high
  bool chipPullUp;
  bool boardPullUp;
  bool level;
};

// RD6 is change-notice input 15.
constexpr LevelCase kLevelCases[] = {
    {"output high", true, true, false, -1, false, false, true},
    {"output low", true, false, false, -1, true, false, false},
    {"output wins over an outside drive", true, false, false, 1, false, false, false},
    {"floating input", false, true, false, -1, false, false, false},
    {"input with the chip's pull-up", false, false, false, -1, true, false, true},
    {"input with the board's pull-up", false, false, false, -1, false, true, true},
    {"input pulled low against the pull-up", false, false, false, 0, true, true, false},
    {"input driven high", false, false, false, 1, false, false, true},
    {"open drain low", true, false, true, -1, true, false, false},
    {"open drain released, floating", true, true, true, -1, false, false, false},
    {"open drain released, pulled up", true, true, true, -1, true, false, true},
};

TEST_F(BoardModelTest, PinLevelFollowsDirectionLatchDriveAndPullUps) {
  for (const LevelCase& c : kLevelCases) {
    SCOPED_TRACE(c.name);
    // The reset returns direction, latch, open drain and chip pull-up to their defaults, so a case
    // needs to write only the settings it has as true.
    sim::ResetBoard();
    if (c.latch) LATDSET = VRX_BIT(6);
    if (c.openDrain) ODCDSET = VRX_BIT(6);
    if (c.output) TRISDCLR = VRX_BIT(6);
    if (c.chipPullUp) CNPUESET = VRX_BIT(CN_RD6);
    pins::SetExternalPullUp(pins::D, 6, c.boardPullUp);
    // Maps -1 to no drive, 0 to driven low and 1 to driven high.
    pins::Drive(pins::D, 6, c.drive < 0 ? std::nullopt : std::optional<bool>(c.drive == 1));
    EXPECT_EQ(pins::Level(pins::D, 6), c.level);
    // The port register must agree with the pin-level view, since firmware sees only the former.
    EXPECT_EQ((PORTD >> 6) & 1u, c.level ? 1u : 0u);
    EXPECT_EQ(pins::IsOutput(pins::D, 6), c.output);
    // The outside drive is not undone by the reset at the top of the loop, so the pin is released
    // here.
    pins::Drive(pins::D, 6, std::nullopt);
    pins::SetExternalPullUp(pins::D, 6, false);
  }
}

TEST_F(BoardModelTest, ListenersHearEveryLevelChangeOfTheirPinAtTheWrite) {
  // A chip select, as the EEPROM and Ethernet models watch theirs.
  std::vector<bool> heard;
  // The callback keeps a reference to the local vector, so it has to be removed before the test
  // returns.
  const int id = pins::Listen(pins::D, 12, [&](bool level) { heard.push_back(level); });
  LATDSET = VRX_BIT(12);           // an input still: no change
  EXPECT_TRUE(heard.empty());
  // Only the direction is written, yet the level goes from a floating 0 to the latched 1.
  // Listeners must therefore be told on direction writes as well as on latch writes.
  TRISDCLR = VRX_BIT(12);          // now driving its latch, 1
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard.back());
  LATDSET = VRX_BIT(12);           // no change
  LATDCLR = VRX_BIT(11);           // another pin
  EXPECT_EQ(heard.size(), 1u);
  LATDCLR = VRX_BIT(12);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_FALSE(heard.back());
  pins::Unlisten(id);
  // This is a real rise from 0 to 1, so the unchanged count proves that the listener is gone.
  LATDSET = VRX_BIT(12);
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(BoardModelTest, ListenersWorkOnEveryPort) {
  struct Pin {
    pins::Port port;
    unsigned bit;
    // These refer to the registers themselves and not to values read from them, so the loop can
    // write through them.
    VrxReg tris, lat;
  };
  const Pin chipSelects[] = {{pins::D, 14, TRISD, LATD}, {pins::D, 15, TRISD, LATD},
                             {pins::E, 9, TRISE, LATE},  {pins::B, 3, TRISB, LATB},
                             {pins::G, 15, TRISG, LATG}};
  for (const Pin& p : chipSelects) {
    SCOPED_TRACE(p.bit);
    unsigned calls = 0;
    const int id = pins::Listen(p.port, p.bit, [&](bool) { ++calls; });
    // The latch goes high while the pin is still an input, which is silent. The direction write
    // then gives the rise and the clear gives the fall, hence two calls.
    VRX_SET(p.lat) = VRX_BIT(p.bit);
    VRX_CLR(p.tris) = VRX_BIT(p.bit);
    EXPECT_TRUE(pins::Level(p.port, p.bit));
    VRX_CLR(p.lat) = VRX_BIT(p.bit);
    EXPECT_FALSE(pins::Level(p.port, p.bit));
    EXPECT_EQ(calls, 2u);
    pins::Unlisten(id);
  }
}

TEST_F(BoardModelTest, DebugPortKeepsOnlyItsBits) {
  DDPCON = 0xFFFFFFFFu;
  // Bits 2 and 3 are the ones kept. JTAGEN is bit 3, so clearing it leaves 0x04.
  EXPECT_EQ(DDPCON, 0x0Cu);
  DDPCONCLR = DDPCON_JTAGEN;
  EXPECT_EQ(DDPCON, 0x04u);
}

// ---- Buttons, LEDs, potentiometer ---------------------------------------------

TEST_F(BoardModelTest, ButtonsReadOneWhenReleasedOnlyWhereAPullUpHoldsThem) {
  struct Button {
    VrxReg port;
    unsigned bit;
    unsigned cn;  // change-notice input; 0 for RA7 (its pull-up is on the board)
  };
  // The position in the table is the button number that the board functions take. Each read of
  // port below fetches the current pin levels.
  const Button buttons[board::kButtons] = {
      {PORTD, 13, CN_RD13}, {PORTA, 7, 0}, {PORTD, 7, CN_RD7}, {PORTD, 6, CN_RD6}};
  for (unsigned n = 0; n < board::kButtons; ++n) {
    SCOPED_TRACE(n);
    const Button& b = buttons[n];
    const bool boardPullUp = n == 1;
    // A released button leaves its pin floating, which reads 0 just like a pressed one. Firmware
    // can tell the two apart only with a pull-up on.
    EXPECT_EQ((b.port >> b.bit) & 1u, boardPullUp ? 1u : 0u) << "released, no chip pull-up";
    // RA7 has to be left out: its cn of 0 would switch on the pull-up of change-notice input 0, an
    // unrelated pin.
    if (!boardPullUp) CNPUESET = VRX_BIT(b.cn);
    EXPECT_EQ((b.port >> b.bit) & 1u, 1u) << "released";
    ASSERT_TRUE(board::PressButton(n));
    EXPECT_TRUE(board::ButtonPressed(n));
    // A pressed button pulls the pin low against the pull-up.
    EXPECT_EQ((b.port >> b.bit) & 1u, 0u) << "pressed";
    ASSERT_TRUE(board::ReleaseButton(n));
    EXPECT_FALSE(board::ButtonPressed(n));
    EXPECT_EQ((b.port >> b.bit) & 1u, 1u) << "released again";
  }
  // Valid numbers run from 0 to kButtons - 1, and the first one beyond is refused with false.
  EXPECT_FALSE(board::PressButton(board::kButtons));
  EXPECT_FALSE(board::ReleaseButton(board::kButtons));
}

TEST_F(BoardModelTest, BoardResetReleasesButtonsAndCentresThePotentiometer) {
  ASSERT_TRUE(board::PressButton(2));
  ASSERT_TRUE(board::SetPotentiometer(77));
  // Buttons and potentiometer go back to their power-on state, unlike a level put on a pin with
  // pins::Drive, which stays through the same call.
  sim::ResetBoard();
  EXPECT_FALSE(board::ButtonPressed(2));
  EXPECT_EQ(board::Potentiometer(), board::kPotentiometerAtPowerOn);
}

TEST_F(BoardModelTest, LedsLightWhereTheirPinDrivesHigh) {
  LATA = 0xFF;
  // RA7 reads 1 here through the board's pull-up, yet its LED counts as dark: an LED needs its pin
  // to be an output as well as high.
  EXPECT_EQ(board::Leds(), 0x00u) << "all pins inputs";
  EXPECT_EQ(board::LedLatch(), 0xFFu);
  TRISACLR = 0x7F;
  EXPECT_EQ(board::Leds(), 0x7Fu) << "LED 7's pin is the button's input";
  // Clearing bits 1 and 4 turns 0x7F into 0x6D on the LEDs and 0xFF into 0xED in the latch. The
  // two differ by bit 7, whose pin is still an input.
  LATACLR = 0x12;
  EXPECT_EQ(board::Leds(), 0x6Du);
  EXPECT_EQ(board::LedLatch(), 0xEDu);
  TRISACLR = 0x80;
  EXPECT_EQ(board::Leds(), 0xEDu);
}

// The change hook (the board follows its LEDs through it) runs when a level
// or a direction moved, and not for a write that changes neither: chip
// selects toggle thousands of times a second.
TEST_F(BoardModelTest, ChangeHookRunsWhenALevelOrADirectionMoves) {
  // A separate instance, so that only the calls made here reach the hook and nothing the board
  // does is counted.
  sim::Gpio gpio;
  unsigned calls = 0;
  gpio.SetChangeHook([&] { ++calls; });
  // A register's address is the GPIO base, plus the port number times the port stride, plus the
  // register's offset within the port.
  const std::uint32_t tris = vrx::map::kGpio + pins::A * vrx::map::kGpioPortStride + GPIO_TRIS_OFF;
  const std::uint32_t lat = vrx::map::kGpio + pins::A * vrx::map::kGpioPortStride + GPIO_LAT_OFF;
  // Write takes the new register value and then the one it replaces. The model finds what moved
  // from the two, so the second must be the value of the previous write.
  gpio.Write(lat, 0x0000, 0x0000);
  EXPECT_EQ(calls, 0u) << "nothing moved";
  gpio.Write(tris, 0xFFFE, 0xFFFF);
  EXPECT_EQ(calls, 1u) << "pin 0 an output, its level (low) as it was";
  gpio.Write(lat, 0x0001, 0x0000);
  EXPECT_EQ(calls, 2u) << "pin 0 high";
  gpio.Write(lat, 0x0003, 0x0001);
  EXPECT_EQ(calls, 2u) << "pin 1's latch, but it is an input";
  gpio.Write(tris, 0xFFFE, 0xFFFE);
  EXPECT_EQ(calls, 2u) << "the same directions";
  gpio.Drive(pins::A, 1, true);
  EXPECT_EQ(calls, 3u) << "driven from outside";
}

TEST_F(BoardModelTest, LedChangesAppearOnTheStatusOutputOnceSettled) {
  TRISACLR = 0xFF;
  // Gives anything still waiting for the status output time to be printed before the capture
  // starts.
  AdvanceMs(5);
  CaptureStatus();
  LATASET = 0x01;
  LATASET = 0x04;  // right after: one line for both
  AdvanceMs(5);
  LATASET = 0x04;  // no change: no line
  AdvanceMs(5);
  LATACLR = 0x05;
  AdvanceMs(5);
  // Bit 7 is on the left of the picture, so 0x05 lights the last position and the third from last.
  const std::vector<std::string> expected = {"leds: 0x05 [.....*.*]\n", "leds: 0x00 [........]\n"};
  EXPECT_EQ(status_, expected);
}

TEST_F(BoardModelTest, PotentiometerTakesZeroToFullScale) {
  for (unsigned v : {0u, 1u, 512u, 1023u}) {
    EXPECT_TRUE(board::SetPotentiometer(v));
    EXPECT_EQ(board::Potentiometer(), v);
  }
  // 1023 is full scale. A larger value is refused and the last good setting stays.
  EXPECT_FALSE(board::SetPotentiometer(1024));
  EXPECT_EQ(board::Potentiometer(), 1023u);
}

// ---- ADC -------------------------------------------------------------------------

// The board support's scan of AN2, as named bits.
void ScanPotentiometer(unsigned form) {
  AD1PCFGCLR = VRX_BIT(2);
  AD1CON1 = AD1CON1_ON | (form << AD1CON1_FORM_SHIFT) | (7u << AD1CON1_SSRC_SHIFT) | AD1CON1_ASAM;
  // SMPI holds one less than the conversions per interrupt, so 1 means two, and the results fill
  // buffer slots 0 and 1.
  AD1CON2 = AD1CON2_CSCNA | (1u << AD1CON2_SMPI_SHIFT);
  AD1CON3 = (16u << AD1CON3_SAMC_SHIFT) | 3u;
  AD1CSSL = VRX_BIT(2);
}

TEST_F(BoardModelTest, AdcResultsAreZeroUntilTheConverterScansThePotentiometer) {
  ASSERT_TRUE(board::SetPotentiometer(700));
  EXPECT_EQ(ADC1BUF0, 0u) << "after reset";
  // Converter, automatic sampling and scan are all on from here, but no input is selected yet, so
  // the buffer stays 0. The steps after this change one condition at a time.
  AD1CON1 = AD1CON1_ON | (4u << AD1CON1_FORM_SHIFT) | (7u << AD1CON1_SSRC_SHIFT) | AD1CON1_ASAM;
  AD1CON2 = AD1CON2_CSCNA;
  EXPECT_EQ(ADC1BUF0, 0u) << "nothing selected to scan";
  AD1CSSL = VRX_BIT(2);
  EXPECT_EQ(ADC1BUF0, 700u) << "AN2 scanned (analog after reset)";
  AD1PCFGSET = VRX_BIT(2);
  EXPECT_EQ(ADC1BUF0, 0u) << "AN2 made digital";
  // AN2 is made analog again first, so that the 0 after the next write can come only from the end
  // of automatic sampling.
  AD1PCFGCLR = VRX_BIT(2);
  AD1CON1CLR = AD1CON1_ASAM;
  EXPECT_EQ(ADC1BUF0, 0u) << "manual sampling is not a scan";
}

TEST_F(BoardModelTest, AdcFirstBufferFollowsThePotentiometerWithoutFurtherCalls) {
  ScanPotentiometer(4);
  for (unsigned v : {0u, 1023u, 321u}) {
    // No converter register is written inside the loop: the new setting has to reach the buffer
    // through the scan that is already running.
    ASSERT_TRUE(board::SetPotentiometer(v));
    AdvanceUs(10);
    EXPECT_EQ(ADC1BUF0, v);
    EXPECT_EQ(VRX_ADC1BUF(1), v) << "the second slot of the pair";
    EXPECT_EQ(VRX_ADC1BUF(2), 0u) << "beyond SMPI";
  }
}

TEST_F(BoardModelTest, AdcResultFormats) {
  struct FormCase {
    unsigned form;
    std::uint32_t value;  // for a sample of 700 (512 + 188)
  };
  // Odd forms subtract mid-scale, 700 - 512 = 188. Forms 2 and 3 move the ten bits to the top of
  // 16 bits, a shift of 6, and forms 6 and 7 to the top of 32 bits, a shift of 22.
  constexpr FormCase kForms[] = {
      {0, 700},         {1, 188},         {2, 700u << 6},   {3, 188u << 6},
      {4, 700},         {5, 188},         {6, 700u << 22},  {7, 188u << 22},
  };
  ASSERT_TRUE(board::SetPotentiometer(700));
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.form);
    ScanPotentiometer(c.form);
    EXPECT_EQ(ADC1BUF0, c.value);
  }
  ASSERT_TRUE(board::SetPotentiometer(100));  // below mid-scale: negative
  ScanPotentiometer(1);
  // 100 - 512 = -412. Form 1 keeps it as 16 bits, 65536 - 412 = 0xFE64, and form 5 extends the
  // sign through all 32.
  EXPECT_EQ(ADC1BUF0, 0xFE64u);
  ScanPotentiometer(5);
  EXPECT_EQ(ADC1BUF0, 0xFFFFFE64u);
}

// The random service's set-up: RC clock, sample time 31, flag every 16.
void RcTimedConversions() {
  // The converter is off while it is set up, and the last write switches it on. The tests time
  // their first batch from that point.
  AD1CON1 = 0;
  AD1CON3 = AD1CON3_ADRC | (31u << AD1CON3_SAMC_SHIFT);
  AD1CON2 = (15u << AD1CON2_SMPI_SHIFT) | 3u;
  AD1CON1 = AD1CON1_ON | (7u << AD1CON1_SSRC_SHIFT) | AD1CON1_ASAM;
}

// 16 conversions of 31 + 12 RC clock periods of 200 ns.
constexpr sim::Nanos kBatchNs = 16u * 43u * 200u;

TEST_F(BoardModelTest, RcClockedConverterFlagsEverySixteenConversions) {
  // Jitter would blur the flag times, and this test checks them to the nanosecond.
  board::AdcDevice().SetJitterCounts(0);
  RcTimedConversions();
  const sim::Nanos start = sim::Now();
  sim::RunUntil(start + kBatchNs - 1);
  EXPECT_FALSE(sim::IrqFlag(IRQ_AD1));
  sim::RunUntil(start + kBatchNs);
  EXPECT_TRUE(sim::IrqFlag(IRQ_AD1));
  // The flag registers hold 32 interrupts each, so the ADC's bit in IFS1 is its number less 32.
  IFS1CLR = VRX_BIT(IRQ_AD1 - 32u);
  sim::RunUntil(start + 100u * kBatchNs);
  // The flag bit was cleared only once, so this counts how often the converter raised it and not
  // how often firmware saw it go from 0 to 1.
  EXPECT_EQ(board::AdcDevice().FlagsRaised(), 100u);
  AD1CON1 = 0;
  AdvanceMs(1);
  EXPECT_EQ(board::AdcDevice().FlagsRaised(), 100u) << "stopped with the converter";
}

TEST_F(BoardModelTest, RcClockJitterIsAFewTimerCountsAndRepeatsWithItsSeed) {
  // Integer division rounds down: at 80 MHz a count is 12.5 ns and this gives 12. The upper bound
  // below allows one count more than the jitter setting.
  const sim::Nanos countNs = 1000000000u / sim::PeripheralClockHz();
  // Runs the converter with the given seed and answers the 20 gaps between its flags. Gaps, unlike
  // absolute times, can be compared between runs that start at different moments.
  auto flagTimes = [&](std::uint64_t seed) {
    board::AdcDevice().SetJitterSeed(seed);
    RcTimedConversions();
    std::vector<sim::Nanos> times;
    sim::Nanos last = sim::Now();
    while (times.size() < 20) {
      // Polling in 5 ns steps means that a flag is seen slightly late, which the 30 ns of slack in
      // the checks covers.
      sim::RunUntil(sim::Now() + 5);
      if (!sim::IrqFlag(IRQ_AD1)) continue;
      times.push_back(sim::Now() - last);
      last = sim::Now();
      IFS1CLR = VRX_BIT(IRQ_AD1 - 32u);
    }
    // Stops the converter so that the next run starts a fresh batch.
    AD1CON1 = 0;
    return times;
  };
  const std::vector<sim::Nanos> a = flagTimes(1);
  bool varies = false;
  for (sim::Nanos t : a) {
    EXPECT_GE(t + 30u, kBatchNs);  // the clearing write itself takes a poll
    EXPECT_LE(t, kBatchNs + (sim::Adc::kDefaultJitterCounts + 1u) * countNs + 30u);
    varies = varies || t != a.front();
  }
  EXPECT_TRUE(varies);
  EXPECT_EQ(flagTimes(1), a);
  EXPECT_NE(flagTimes(2), a);
}

TEST_F(BoardModelTest, TheLargestJitterSettingStillFlags) {
  // This is the edge of the range: adding 1 to this value in unsigned arithmetic gives 0.
  board::AdcDevice().SetJitterCounts(std::numeric_limits<unsigned>::max());
  RcTimedConversions();
  // A batch and at most 2^32 - 1 counts of the 80 MHz bus: under 54 s.
  AdvanceMs(54000);
  EXPECT_GE(board::AdcDevice().FlagsRaised(), 1u);
  AD1CON1 = 0;
}

TEST_F(BoardModelTest, HeldConverterNeverFlags) {
  board::AdcDevice().HoldInterrupt(true);
  RcTimedConversions();
  // Time for about 72 batches, none of which may raise the flag.
  AdvanceMs(10);
  EXPECT_FALSE(sim::IrqFlag(IRQ_AD1));
  // The converter was not set up again, so letting go of the hold alone must bring the flag back;
  // 1 ms is time for seven batches.
  board::AdcDevice().HoldInterrupt(false);
  AdvanceMs(1);
  EXPECT_TRUE(sim::IrqFlag(IRQ_AD1));
  AD1CON1 = 0;
}

// ---- Timer 1 -----------------------------------------------------------------------

TEST_F(BoardModelTest, TimerCountsTheBusClockThroughItsPrescaler) {
  struct PrescaleCase {
    unsigned tckps;
    unsigned divide;
  };
  constexpr PrescaleCase kCases[] = {{0, 1}, {1, 8}, {2, 64}, {3, 256}};
  const std::uint64_t pb = sim::PeripheralClockHz();
  for (const PrescaleCase& c : kCases) {
    SCOPED_TRACE(c.divide);
    // The timer is stopped while count and period are set, so each case starts at exactly 0.
    T1CON = 0;
    TMR1 = 0;
    PR1 = 0xFFFF;
    T1CON = T1CON_ON | (c.tckps << T1CON_TCKPS_SHIFT);
    const sim::Nanos start = sim::Now();
    sim::RunUntil(start + 500000);  // 0.5 ms
    // Half a millisecond is pb / 2000 bus clocks. At 80 MHz that is 40000 counts at 1:1, 5000 at
    // 1:8, 625 at 1:64 and 156 at 1:256, where the fraction is dropped. A period of 0xFFFF wraps
    // the count at 0x10000.
    EXPECT_EQ(board::Timer1Device().Count(), (pb / 2000u / c.divide) % 0x10000u);
  }
  T1CON = 0;
  const std::uint16_t stopped = board::Timer1Device().Count();
  AdvanceMs(1);
  EXPECT_EQ(board::Timer1Device().Count(), stopped) << "off: the count stands";
  EXPECT_EQ(TMR1, stopped);
}

TEST_F(BoardModelTest, TimerMatchesItsPeriodClearsAndFlags) {
  const std::uint64_t pb = sim::PeripheralClockHz();
  // 1000 counts at 1:64.
  const sim::Nanos periodNs = 1000ull * 64u * 1000000000u / pb;
  // The match comes at the end of count 999, so a period takes PR1 + 1 = 1000 counts, or 800 us at
  // 80 MHz.
  PR1 = 999;
  TMR1 = 0;
  T1CON = T1CON_ON | (2u << T1CON_TCKPS_SHIFT);
  const sim::Nanos start = sim::Now();
  sim::RunUntil(start + periodNs - 1);
  EXPECT_FALSE(sim::IrqFlag(IRQ_T1));
  EXPECT_EQ(board::Timer1Device().Count(), 999u);
  sim::RunUntil(start + periodNs);
  EXPECT_TRUE(sim::IrqFlag(IRQ_T1));
  EXPECT_EQ(board::Timer1Device().Count(), 0u);
  // Ten and a half periods after the start, the count is half way through its 1000.
  sim::RunUntil(start + periodNs * 10 + periodNs / 2);
  EXPECT_EQ(board::Timer1Device().Count(), 500u);
  // A count above a new, smaller period runs on to the roll-over first.
  TMR1 = 0xFFF0;
  PR1 = 100;
  // From 0xFFF0, 16 counts reach the roll-over to 0 and the other 4 of the 20 leave the count at
  // 4. Had the new period of 100 matched at once, the count would differ.
  sim::RunUntil(sim::Now() + 20ull * 64u * 1000000000u / pb);
  EXPECT_EQ(board::Timer1Device().Count(), 4u);
  T1CON = 0;
}

TEST_F(BoardModelTest, TimerRegistersHoldSixteenBits) {
  T1CON = 0xFFFF0010u;
  EXPECT_EQ(T1CON, 0xFFFF0010u & 0xFFFFu);
  // Bits above the sixteenth are dropped, not clamped: 0x12345 becomes 0x2345.
  PR1 = 0x12345u;
  EXPECT_EQ(PR1, 0x2345u);
  T1CON = 0;
  TMR1 = 0xABCDEu;
  EXPECT_EQ(TMR1, 0xBCDEu);
}

}  // namespace

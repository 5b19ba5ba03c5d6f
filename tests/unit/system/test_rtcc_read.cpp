// The real-time clock's reads settle: the time and the date registers are
// read until two reads in a row agree, since a single read can catch a
// rollover half done. The clock model cannot be made to roll over between
// two reads on demand, so a script takes its place for the whole of this
// executable (the clock on the model is tested in reboot_test): each read
// of RTCTIME or RTCDATE answers the next value the case gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/regs/map.h"
#include "platform/regs/rtcc.h"
#include "sim/core/sim.h"
#include "system/sys_rtcc.h"
#include "tests/unit/support/board_test.h"

namespace {

constexpr std::uint32_t kRtccSize = 0x40;

class ScriptedClock : public sim::Device {
 public:
  const char* Name() const override { return "scripted real-time clock"; }
  std::uint32_t Read(std::uint32_t addr) override {
    std::vector<std::uint32_t>* script = addr == RTCTIME.addr ? &time : addr == RTCDATE.addr ? &date : nullptr;
    if (script == nullptr) return 0;
    ++reads;
    if (script->empty()) {
      ADD_FAILURE() << "read past the script";
      return 0;
    }
    const std::uint32_t v = script->front();
    script->erase(script->begin());
    return v;
  }
  std::uint32_t Peek(std::uint32_t) override { return 0; }
  void Write(std::uint32_t, std::uint32_t, std::uint32_t) override {}

  std::vector<std::uint32_t> time;
  std::vector<std::uint32_t> date;
  unsigned reads = 0;
};

ScriptedClock scripted;

class RtccReadTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    sim::MapDevice(vrx::map::kRtcc, kRtccSize, &scripted);
    scripted = ScriptedClock{};
  }
};

struct ReadCase {
  const char* name;
  std::vector<std::uint32_t> reads;
  std::uint32_t settled;
};

// Times (hours, minutes, seconds in BCD) and dates (year, month, day,
// weekday) around a rollover.
const ReadCase kTimeCases[] = {
    {"two reads agree at once", {0x12345600u, 0x12345600u}, 0x12345600u},
    {"the second read is past a rollover", {0x23595900u, 0x00000000u, 0x00000000u}, 0x00000000u},
    {"a rollover half done, then done", {0x12355900u, 0x12360000u, 0x12355900u, 0x12360000u, 0x12360000u},
     0x12360000u},
};
const ReadCase kDateCases[] = {
    {"two reads agree at once", {0x24022904u, 0x24022904u}, 0x24022904u},
    {"the second read is past midnight", {0x99123105u, 0x00010106u, 0x00010106u}, 0x00010106u},
};

TEST_F(RtccReadTest, TheTimeIsReadUntilTwoReadsInARowAgree) {
  for (const ReadCase& c : kTimeCases) {
    SCOPED_TRACE(c.name);
    scripted = ScriptedClock{};
    scripted.time = c.reads;
    EXPECT_EQ(SYS_RTCC_TimeGet(), c.settled);
    EXPECT_EQ(scripted.reads, c.reads.size()) << "stops at the first two that agree";
  }
}

TEST_F(RtccReadTest, TheDateIsReadUntilTwoReadsInARowAgree) {
  for (const ReadCase& c : kDateCases) {
    SCOPED_TRACE(c.name);
    scripted = ScriptedClock{};
    scripted.date = c.reads;
    EXPECT_EQ(SYS_RTCC_DateGet(), c.settled);
    EXPECT_EQ(scripted.reads, c.reads.size()) << "stops at the first two that agree";
  }
}

}  // namespace

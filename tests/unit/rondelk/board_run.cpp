#include "tests/unit/rondelk/board_run.h"

#include <memory>
#include <string>

#include "rondelk/app_settings.h"
#include "sim/devices/board.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/uart.h"
#include "tests/unit/rondelk/child_run.h"
#include "tests/unit/rondelk/realloc_fail.h"
#include "tests/unit/support/seed_recorder.h"
#include "tests/unit/support/testmac/testmac.h"

namespace rondelktest {
namespace {

constexpr unsigned kConsolePort = 1;

struct ChildState {
  std::string console;
  std::string lcd0, lcd1;
  std::vector<std::string> hooks;
  Observations leds;
  bool lastLed = false;
  Observations lcdShown;
};

void SampleLed(ChildState* st) {
  const bool lit = (sim::board::LedLatch() & 1u) != 0;
  if (lit != st->lastLed) {
    st->lastLed = lit;
    st->leds.push_back(std::to_string(sim::Now()) + (lit ? "1" : "0"));
  }
  (void)sim::Schedule(sim::Now() + kMs / 4, [st] { SampleLed(st); });
}

Observations Child(const Scenario& sc) {
  sim::PowerOn();
  sim::SetStrict(true);
  auto* st = new ChildState();
  sim::SetStatusSink([st](const std::string& line) {
    const std::string lcd = "lcd: ";
    if (line.rfind(lcd, 0) == 0) st->lcdShown.push_back(line.substr(lcd.size(), line.find('\n') - lcd.size()));
  });
  sim::uart::SetSink(kConsolePort, [st](std::uint8_t b) { st->console.push_back(static_cast<char>(b)); });
  sim::uart::SetSink(0, [](std::uint8_t) {});
  (void)sim::TakeMisuse();

  auto* eeprom = new sim::Eeprom();
  std::string error;
  if (sc.pageImage &&
      !eeprom->ProgramImageFile(SM_DEMO_NVPK, sim::Eeprom::kImageOffsetEthernet, sim::Eeprom::kImageSizeEthernet,
                                &error)) {
    return {"setup: " + error};
  }
  const std::uint8_t spoilt = 0;
  if (sc.brokenImage && !eeprom->Program(sim::Eeprom::kImageOffsetEthernet, &spoilt, 1, &error)) {
    return {"setup: " + error};
  }
  smtest::seeds::Erasable("eeprom", eeprom->Contents().data(), eeprom->Contents().size());
  testmac::Reset(testmac::Flavour::kEthernet);
  testmac::script().link = true;
  for (const auto& kv : sc.settings) {
    if (APP_SETTINGS_Set(kv.first.c_str(), kv.second.c_str()) != APP_SETTING_OK) return {"setup: " + kv.first};
  }
  for (const auto& hook : sc.at) {
    (void)sim::Schedule(hook.first, [st, fn = hook.second] { st->hooks.push_back(fn()); });
  }
  if (sc.sampleLed0) (void)sim::Schedule(0, [st] { SampleLed(st); });
  (void)sim::Schedule(sc.runFor, [st] {
    st->lcd0 = sim::board::LcdLine(0);
    st->lcd1 = sim::board::LcdLine(1);
    sim::RequestReset();
  });

  if (sc.mountOutOfMemory) FailNextRealloc();
  const sim::Stop stop = sim::RunGuarded([] { (void)rondelk_main(); });
  Observations out = {st->console, st->lcd0, st->lcd1, sim::TakeMisuse(),
                      stop == sim::Stop::kReturned ? "returned" : stop == sim::Stop::kHalted ? "halted" : "ran"};
  out.push_back(std::to_string(st->hooks.size()));
  for (const std::string& h : st->hooks) out.push_back(h);
  out.push_back(std::to_string(st->lcdShown.size()));
  for (const std::string& l : st->lcdShown) out.push_back(l);
  for (const std::string& l : st->leds) out.push_back(l);
  return out;
}

}  // namespace

Result RunBoard(const Scenario& sc) {
  const Observations o = InChild([&sc] { return Child(sc); });
  Result r;
  if (o.size() == 1) {
    r.misuse = o[0];
    return r;
  }
  if (o.size() < 6) return r;
  r.console = o[0];
  r.lcd0 = o[1];
  r.lcd1 = o[2];
  r.misuse = o[3];
  r.stop = o[4];
  const std::size_t hooks = std::stoul(o[5]);
  std::size_t i = 6;
  for (std::size_t k = 0; k < hooks && i < o.size(); ++k) r.hooks.push_back(o[i++]);
  const std::size_t shown = i < o.size() ? std::stoul(o[i++]) : 0;
  for (std::size_t k = 0; k < shown && i < o.size(); ++k) r.lcdShown.push_back(o[i++]);
  for (; i < o.size(); ++i) {
    r.led0Changes.push_back(std::stoull(o[i].substr(0, o[i].size() - 1)));
    r.led0Levels.push_back(o[i].back());
  }
  return r;
}

}  // namespace rondelktest

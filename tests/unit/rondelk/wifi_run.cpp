/*
 * Powers up the simulated board, runs the firmware's main on it until it returns, halts or reaches
 * the time limit, and hands back what was seen as a flat list of strings. Child builds that list
 * in the child process; RunWifiBoard unpacks it by position in the caller's.
 */
#include "tests/unit/rondelk/wifi_run.h"

#include <string>

#include "bsp/trellisk/vrxq/bsp_wifi.h"
#include "rondelk/app_settings.h"
#include "sim/devices/eeprom.h"
#include "sim/devices/uart.h"
#include "tests/unit/rondelk/child_run.h"

namespace rondelktest {
namespace {

constexpr unsigned kConsolePort = 1;

// Set by Child before it schedules the hooks, so the accessors below may be dereferenced only from
// a hook, in the child process.
sim::Wrx700* module = nullptr;
sim::AccessPoints* air = nullptr;

struct ChildState {
  std::string console;
  std::vector<std::string> hooks;
};

Observations Child(const WifiScenario& sc) {
  sim::PowerOn();
  sim::SetStrict(true);
  sim::SetStatusSink([](const std::string&) {});
  auto* st = new ChildState();
  sim::uart::SetSink(kConsolePort, [st](std::uint8_t b) { st->console.push_back(static_cast<char>(b)); });
  sim::uart::SetSink(0, [](std::uint8_t) {});
  (void)sim::TakeMisuse();

  auto* eeprom = new sim::Eeprom();
  std::string error;
  // A lone string marks a failed setup; a finished run gives at least three.
  if (!sc.record.empty() && !eeprom->Program(0, sc.record.data(), sc.record.size(), &error)) return {"setup: " + error};
  for (const auto& kv : sc.settings) {
    if (APP_SETTINGS_Set(kv.first.c_str(), kv.second.c_str()) != APP_SETTING_OK) return {"setup: " + kv.first};
  }
  module = new sim::Wrx700(WRX700_WIRING{BSP_WIFI.spiChannel, BSP_WIFI.chipSelect, BSP_WIFI.reset, BSP_WIFI.hibernate});
  module->SetReportEveryFailure(sc.reportEveryFailure);
  air = new sim::AccessPoints(module);
  for (const sim::AccessPointConfig& ap : sc.aps) air->Add(ap);

  for (const auto& hook : sc.at) {
    (void)sim::Schedule(hook.first, [st, fn = hook.second] { st->hooks.push_back(fn()); });
  }
  (void)sim::Schedule(sc.runFor, [] { sim::RequestReset(); });
  const sim::Stop stop = sim::RunGuarded([] { (void)rondelk_main(); });
  // "ran" covers the reset requested at runFor, which ends firmware that loops forever.
  Observations out = {st->console, sim::TakeMisuse(),
                      stop == sim::Stop::kReturned ? "returned" : stop == sim::Stop::kHalted ? "halted" : "ran"};
  // Hooks add their strings in the order they ran, and one not reached before the stop adds none.
  for (const std::string& h : st->hooks) out.push_back(h);
  return out;
}

}  // namespace

sim::AccessPoints& WifiAir() { return *air; }
sim::Wrx700& WifiModule() { return *module; }

WifiResult RunWifiBoard(const WifiScenario& sc) {
  const Observations o = InChild([&sc] { return Child(sc); });
  WifiResult r;
  // The setup error is passed on as misuse, with stop left empty.
  if (o.size() == 1) {
    r.misuse = o[0];
    return r;
  }
  if (o.size() < 3) return r;
  r.console = o[0];
  r.misuse = o[1];
  r.stop = o[2];
  // Five strings, for example, mean two hooks ran.
  r.hooks.assign(o.begin() + 3, o.end());
  return r;
}

}  // namespace rondelktest

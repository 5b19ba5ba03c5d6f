// The simulator's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host/options.h"

namespace sim::host {
namespace {

// Runs argument lists through ParseOptions and checks the options, the help flag and the error
// that come back together in a Parsed. Parse puts a program name in front, so the tests list only
// what a user would type after it. Besides the parsed values the tests pin the carried list, the
// arguments a restarted simulator is given again: it keeps their order and spelling, but leaves
// out the exit time and what one restart hands to the next. The last test goes through command
// lines that must be refused with a message.
struct Parsed {
  bool ok = false;
  bool help = false;
  Options opt;
  std::string error;
};

// Takes the list by value because it inserts the program name. The pointers in argv point into
// these strings, so args must not change once they are collected.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "rondelk");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  p.ok = ParseOptions(static_cast<int>(argv.size()), argv.data(), &p.opt, &p.help, &p.error);
  return p;
}

TEST(Options, Defaults) {
  const Parsed p = Parse({});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.opt.net, NetBackend::kUser);
  EXPECT_TRUE(p.opt.liveTime);
  // Negative stands for no exit time given. It cannot be mistaken for a user's value, since
  // "--exit-after -1" is refused.
  EXPECT_LT(p.opt.exitAfter, 0);
  EXPECT_FALSE(p.opt.consoleGiven);
  ASSERT_EQ(p.opt.forwards.size(), 3u);
  // Host port first, then the board's: 8080 on the host leads to 80 on the board.
  EXPECT_EQ(net::ForwardText(p.opt.forwards[0]), "tcp:8080:80");
  EXPECT_EQ(p.opt.restarts, 0u);
  EXPECT_TRUE(p.opt.carried.empty());
}

TEST(Options, EveryOption) {
  // Both spellings are mixed on purpose: "--eeprom=e.bin" is one argument, the other options take
  // their value from the next one.
  const Parsed p = Parse({"--net", "tap:smtap0", "--eeprom=e.bin", "--page-image", "p.nvpk", "--settings", "s.conf",
                          "--control", "c.sock", "--pcap", "w.pcap", "--mac", "02:00:00:00:00:01", "--time",
                          "virtual", "--exit-after", "2.5", "--console", "pipe"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.opt.net, NetBackend::kTap);
  EXPECT_EQ(p.opt.tap, "smtap0");
  EXPECT_EQ(p.opt.eeprom, "e.bin");
  EXPECT_EQ(p.opt.pageImage, "p.nvpk");
  EXPECT_EQ(p.opt.settings, "s.conf");
  EXPECT_EQ(p.opt.control, "c.sock");
  EXPECT_EQ(p.opt.pcap, "w.pcap");
  EXPECT_EQ(p.opt.mac, "02:00:00:00:00:01");
  EXPECT_FALSE(p.opt.liveTime);
  EXPECT_DOUBLE_EQ(p.opt.exitAfter, 2.5);
  EXPECT_EQ(p.opt.console, console::Backend::kPipe);
  // What a restart passes on: everything but the exit time, which it
  // works out again.
  const std::vector<std::string> carried = {"--net",    "tap:smtap0", "--eeprom=e.bin", "--page-image",
                                            "p.nvpk",   "--settings", "s.conf",         "--control",
                                            "c.sock",   "--pcap",     "w.pcap",         "--mac",
                                            "02:00:00:00:00:01", "--time", "virtual",  "--console",
                                            "pipe"};
  // 19 arguments went in and 17 are carried, as --exit-after and its value are dropped.
  // "--eeprom=e.bin" stays a single item, because the arguments are passed on as typed and not
  // rebuilt from the parsed values.
  EXPECT_EQ(p.opt.carried, carried);
}

TEST(Options, ConsoleStatusAndWire) {
  const Parsed p = Parse({"--raw-console", "--status", "none", "--impair", "loss=5%,seed=7",
                          "--impair=from-board.delay=20ms"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.opt.rawConsole);
  EXPECT_EQ(p.opt.status, StatusLevel::kNone);
  // A name without a direction applies to both, so loss=5% appears twice; the second --impair adds
  // its delay from the board only and leaves the loss and the seed as they were.
  EXPECT_EQ(wire::FormatImpairments(p.opt.impairments), "seed=7,to-board.loss=5%,from-board.loss=5%,from-board.delay=20ms")
      << "each --impair on top of the one before";
  EXPECT_EQ(p.opt.carried, (std::vector<std::string>{"--raw-console", "--status", "none", "--impair",
                                                     "loss=5%,seed=7", "--impair=from-board.delay=20ms"}));
  const Parsed d = Parse({});
  EXPECT_EQ(d.opt.status, StatusLevel::kNoHeartbeat);
  EXPECT_FALSE(d.opt.rawConsole);
  EXPECT_TRUE(d.opt.impairments.Off());
}

TEST(Options, ForwardsReplaceTheDefaults) {
  const Parsed p = Parse({"--forward", "tcp:18080:80", "--forward=udp:40000:30303"});
  ASSERT_TRUE(p.ok) << p.error;
  // The first --forward drops the three defaults and the second is added to it: two in all, not
  // five.
  ASSERT_EQ(p.opt.forwards.size(), 2u);
  EXPECT_EQ(net::ForwardText(p.opt.forwards[0]), "tcp:18080:80");
  EXPECT_TRUE(p.opt.forwards[1].udp);
  EXPECT_EQ(p.opt.forwards[1].hostPort, 40000);
  EXPECT_EQ(p.opt.forwards[1].boardPort, 30303);
}

// Settings given one by one follow the file's lines; guest forwards lead
// the board's connections to services on the host. Both outlive a restart.
TEST(Options, SettingsAndGuestForwards) {
  const Parsed p = Parse({"--setting", "cloud.host=10.0.2.100", "--setting=cloud.password=a=b",
                          "--guest-forward", "10.0.2.100:80=.run/cloud.sock"});
  ASSERT_TRUE(p.ok) << p.error;
  // The name ends at the first equals sign, so "cloud.password=a=b" has the value "a=b". Each
  // setting becomes a line of its own with spaces around that sign, in the order given.
  EXPECT_EQ(p.opt.settingLines, "cloud.host = 10.0.2.100\ncloud.password = a=b\n");
  ASSERT_EQ(p.opt.guestForwards.size(), 1u);
  EXPECT_EQ(net::GuestForwardText(p.opt.guestForwards[0]), "10.0.2.100:80=.run/cloud.sock");
  // Two for the first --setting, one for the second with its value attached, and two for
  // --guest-forward.
  EXPECT_EQ(p.opt.carried.size(), 5u);
}

TEST(Options, RestartDescriptorsAreNotCarried) {
  // Descriptor numbers and saved state belong to a single restart. Were they carried, the next one
  // would get outdated numbers along with its own.
  const Parsed p = Parse({"--pcap", "w.pcap", "--restarts", "2", "--fd-tap", "5", "--fd-control", "6",
                          "--fd-control-client", "7", "--fd-control-client", "8", "--fd-pcap", "9",
                          "--fd-pty-master", "10", "--fd-pty-slave", "11", "--fd-eeprom", "12",
                          "--fd-control-state", "13", "--fd-eeprom-lock", "14", "--wire-state", "seed=1,off 0"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.opt.restarts, 2u);
  EXPECT_EQ(p.opt.fdTap, 5);
  EXPECT_EQ(p.opt.fdControl, 6);
  // The one descriptor option here that may be repeated: each adds a connection, in the order
  // given.
  EXPECT_EQ(p.opt.fdControlClients, (std::vector<int>{7, 8}));
  EXPECT_EQ(p.opt.fdPcap, 9);
  EXPECT_EQ(p.opt.fdPtyMaster, 10);
  EXPECT_EQ(p.opt.fdPtySlave, 11);
  EXPECT_EQ(p.opt.fdEeprom, 12);
  EXPECT_EQ(p.opt.fdControlState, 13);
  EXPECT_EQ(p.opt.fdEepromLock, 14);
  // Kept as text, with the space inside it; its content is not taken apart at this stage.
  EXPECT_EQ(p.opt.wireState, "seed=1,off 0");
  EXPECT_EQ(p.opt.carried, (std::vector<std::string>{"--pcap", "w.pcap"}));
}

TEST(Options, Help) {
  const Parsed p = Parse({"--time", "live", "--help"});
  // Asking for help is not an error: ok and help are both true, also when other options come
  // first.
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.help);
  const std::string usage = Usage("rondelk");
  // Options for the user only; --restarts, --wire-state and the --fd- options are not looked for.
  for (const char* option : {"--net", "--forward", "--guest-forward", "--eeprom", "--page-image", "--settings",
                             "--setting", "--control", "--pcap", "--mac", "--time", "--exit-after", "--console",
                             "--impair", "--status", "--raw-console"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

TEST(Options, Refused) {
  // Each row breaks one rule. Ports must be whole numbers from 1 to 65535, so 0, 70000 and "80a"
  // fail; "tap:" and "--eeprom=" have an empty value, and --raw-console takes none. Some rows are
  // wrong only in combination: a forward or a guest forward is well formed by itself, but not
  // together with "--net none".
  const std::vector<std::vector<std::string>> bad = {
      {"--net"},
      {"--net", "wifi"},
      {"--net", "tap:"},
      {"--forward", "tcp:8080"},
      {"--forward", "sctp:1:2"},
      {"--forward", "tcp:0:80"},
      {"--forward", "tcp:70000:80"},
      {"--forward", "tcp:80a:80"},
      {"--net", "none", "--forward", "tcp:1:2"},
      {"--time", "fast"},
      {"--exit-after", "-1"},
      {"--exit-after", "soon"},
      {"--console", "serial"},
      {"--impair", "loss=200%"},
      {"--impair"},
      {"--status", "some"},
      {"--raw-console=yes"},
      {"--eeprom"},
      {"--eeprom="},
      {"--fd-tap", "x"},
      {"--setting", "cloud.host"},
      {"--setting", "=value"},
      {"--guest-forward", "10.0.2.2:80=/tmp/s"},
      {"--net", "none", "--guest-forward", "10.0.2.100:80=/tmp/s"},
      {"--verbose"},
      {"positional"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // Names the command line in a failure message, since every row runs through the same two
    // checks.
    SCOPED_TRACE(joined);
    const Parsed p = Parse(args);
    EXPECT_FALSE(p.ok);
    // A refusal without a text would leave the user with no reason; the wording itself is not
    // pinned.
    EXPECT_FALSE(p.error.empty());
  }
}

}  // namespace
}  // namespace sim::host

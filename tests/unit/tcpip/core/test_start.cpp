// Start and tear-down of the stack: the order of the modules and the
// driver, the failure points and what each leaves behind, the low-memory
// warning and the stack tick.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "tests/unit/tcpip/core/stack_fixture.h"

namespace stacktest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Starts and stops the stack on fake modules and a test driver that record their calls as text,
// then compares that trace and the console output with expected lists. Rows, Concat, UpTo and
// UpAndDown build those lists, so the expected order can be read off the arguments. Points
// describes the places where a start can fail, and one parameterised test arms each of them,
// checks that nothing is left behind and starts again with good settings. The remaining tests
// cover repeated starts, the low-memory warning and the rate and life of the stack's timer.
std::vector<std::string> Rows(const char* what, std::initializer_list<int> rows) {
  std::vector<std::string> out;
  for (int r : rows) out.push_back(std::string(what) + ":" + std::to_string(r));
  return out;
}

// Joins the parts in argument order, so the phases of a start or tear-down stay in the order they
// are given.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Free bytes after an allocation of n bytes, as the heap counts them: whole
// 8-byte units plus a header unit.
std::size_t Taken(std::size_t n) { return ((n + 7) / 8 + 1) * 8; }

// The heap after the start: 18256 free bytes less the interface record.
std::size_t FreeAfterStart() { return 18256 - Taken(sizeof(TCPIP_NET_IF)); }

const std::string kUp = "connect";  // Wi-Fi: the connection starts last

using StartTest = StackTest;

// ---- Order -------------------------------------------------------------------------------

TEST_F(StartTest, ModulesStartInTableOrderAfterTheDriverAndStopInReverseBeforeIt) {
  ASSERT_TRUE(Start());
  // The driver has to be initialised and open before the first module starts, since modules are
  // handed a working interface.
  std::vector<std::string> up = Concat({{"macInit:ok", "open"},
                                        Rows("init", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
  if (kWifi) up.push_back(kUp);
  // The whole trace is compared, so an extra, missing or misplaced call fails as well.
  EXPECT_THAT(fakes::TraceList(), ElementsAreArray(up));
  EXPECT_EQ(Sent(), std::string(kStarted) + kEnded);

  for (int i = 0; i < fakes::kModules; ++i) {
    SCOPED_TRACE(i);
    const TCPIP_STACK_MODULE_CTRL& c = fakes::module(i).lastInit;
    EXPECT_EQ(c.stackAction, TCPIP_STACK_ACTION_INIT);
    EXPECT_EQ(c.powerMode, TCPIP_MAC_POWER_FULL);
    // The control block describes the one interface: its record, index 0 and a count of 1.
    EXPECT_EQ(c.pNetIf, If0());
    EXPECT_EQ(c.netIx, 0);
    EXPECT_EQ(c.nIfs, 1);
    // Eleven configuration rows: the ten modules and the driver.
    EXPECT_EQ(c.nMdls, 11);
    EXPECT_NE(c.memH, nullptr);
    // Pointers are compared, so a module that was handed another row's data is noticed.
    EXPECT_EQ(fakes::module(i).lastConfig, &moduleData_[i]);
  }
  EXPECT_TRUE(If0()->Flags.bInterfaceEnabled);
  EXPECT_EQ(If0()->Flags.powerMode, TCPIP_MAC_POWER_FULL);
  EXPECT_EQ(TCPIP_STACK_GetDefaultNet(), If0());

  // Drops the start's entries so that the list below holds the tear-down alone.
  fakes::TraceReset();
  TCPIP_STACK_DeInit();
  // Reverse order lets a module still use those started before it, and the driver closes only when
  // no module is left running.
  EXPECT_THAT(fakes::TraceList(),
              ElementsAreArray(Concat(
                  {Rows("deinit", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}), {"close", "macDeinit"}})));
  for (int i = 0; i < fakes::kModules; ++i) {
    EXPECT_EQ(fakes::module(i).lastDeinit.stackAction, TCPIP_STACK_ACTION_DEINIT);
    EXPECT_EQ(fakes::module(i).lastDeinit.powerMode, TCPIP_MAC_POWER_DOWN);
  }
  EXPECT_FALSE(testmac::isOpen());
  EXPECT_FALSE(testmac::initialised());
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 0);
  // The default interface must be forgotten too, or it would point to a record that is gone.
  EXPECT_EQ(TCPIP_STACK_GetDefaultNet(), nullptr);
  EXPECT_EQ(fakes::tick().live, 0u);
  EXPECT_EQ(Sent(), "");
}

TEST_F(StartTest, DriverAnsweringPendingIsCalledAgainUntilReady) {
  // Three pending answers and the final success make the four calls expected below.
  testmac::script().pendingInits = 3;
  ASSERT_TRUE(Start());
  EXPECT_EQ(testmac::stats().initCalls, 4u);
  const auto trace = fakes::TraceList();
  ASSERT_GE(trace.size(), 6u);
  // Six entries reach just past the driver into the first module, enough to show that nothing
  // starts while the driver is pending.
  EXPECT_THAT(std::vector<std::string>(trace.begin(), trace.begin() + 6),
              ElementsAre("macInit:pending", "macInit:pending", "macInit:pending", "macInit:ok",
                          "open", "init:1"));
  // Opening is not part of the repetition; it happens once, after the driver is ready.
  EXPECT_EQ(testmac::stats().openCalls, 1u);
}

TEST_F(StartTest, ConfigurationRowsReachTheirModulesAndMissingRowsGiveNone) {
  // Only IPv4, TCP and the driver have rows; the driver's row comes first.
  TCPIP_STACK_MODULE_CONFIG rows[] = {
      {kMacId, &moduleData_[10]},
      {TCPIP_MODULE_TCP, &moduleData_[4]},
      {TCPIP_MODULE_IPV4, &moduleData_[0]},
      {TCPIP_MODULE_TCP, &moduleData_[7]},  // a second row for TCP is not looked at
  };
  // Rows are matched by module id and not by position, and the first match wins: TCP gets element
  // 4, not element 7.
  ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, rows, 4));
  EXPECT_EQ(fakes::module(0).lastConfig, &moduleData_[0]);
  EXPECT_EQ(fakes::module(4).lastConfig, &moduleData_[4]);
  // A module without a row is still started, with a null configuration.
  for (int i : {1, 2, 3, 5, 6, 7, 8, 9}) EXPECT_EQ(fakes::module(i).lastConfig, nullptr) << i;

  TCPIP_STACK_DeInit();
  // A null table with no rows is valid: the start succeeds and no module is given a configuration.
  ASSERT_TRUE(TCPIP_STACK_Init(&netConfig_, 1, nullptr, 0));
  for (int i = 0; i < fakes::kModules; ++i) EXPECT_EQ(fakes::module(i).lastConfig, nullptr) << i;
}

TEST_F(StartTest, SecondInitAnswersTrueAndChangesNothing) {
  ASSERT_TRUE(Start());
  (void)Sent();
  const TCPIP_NET_IF* first = If0();
  fakes::TraceReset();
  // The arguments differ from those of the first start on purpose; a running stack must not look
  // at them.
  EXPECT_TRUE(TCPIP_STACK_Init(nullptr, 3, nullptr, 0));
  EXPECT_TRUE(fakes::TraceList().empty());
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(If0(), first);
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 1);
  // A second timer here would count every tick twice.
  EXPECT_EQ(fakes::tick().creates, 1u);
}

// These counts are refused before the start message is printed and before the driver is called.
TEST_F(StartTest, TableWithNoRowsOrANegativeCountIsRefusedSilently) {
  for (int n : {0, -1, -1000}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(TCPIP_STACK_Init(&netConfig_, n, modConfig_, 11));
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(testmac::stats().initCalls, 0u);
    EXPECT_EQ(TCPIP_STACK_NetworksNo(), 0);
  }
}

TEST_F(StartTest, NoTableStartsOneInterfaceFromTheBuiltInConfiguration) {
  // Whatever the count says: the built-in table has one row.
  ASSERT_TRUE(TCPIP_STACK_Init(nullptr, 4, modConfig_, 11));
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 1);
  EXPECT_EQ(TCPIP_STACK_IxToNet(1), nullptr);
  TCPIP_NET_HANDLE h = TCPIP_STACK_NetHandle(kIfName);
  ASSERT_EQ(h, TCPIP_STACK_IxToNet(0));
  // Eleven characters of host name are padded with four spaces to fifteen.
  EXPECT_STREQ(TCPIP_STACK_NetBIOSName(h), kWifi ? "DUREDUZUR_W    " : "DUREDUZUR_E    ");
  // The DHCP client is on: no address until its lease.
  EXPECT_TRUE(If0()->Flags.bIsDHCPEnabled);
  EXPECT_EQ(TCPIP_STACK_NetAddress(h), 0u);
  // The configured address is read from the default field, because the current address is still 0
  // under DHCP.
  IPV4_ADDR def = If0()->DefaultIPAddr;
  EXPECT_EQ(def.v[0], 192);
  EXPECT_EQ(def.v[2], 100);
  EXPECT_EQ(def.v[3], 115);
  // The driver found no own address configured and gave its own.
  EXPECT_EQ(std::memcmp(TCPIP_STACK_NetMacAddress(h), testmac::kOwnAddress.v, 6), 0);
}

// ---- Failure points ------------------------------------------------------------------------

struct FailurePoint {
  // Names the test and also picks the special cases in StartAt and in the timer count, so a
  // renamed row needs those comparisons changed too.
  const char* name;
  // Receives the running fixture, since some points are reached by changing its netConfig_ and
  // others through the fakes.
  std::function<void(StackTest&)> arm;  // makes the next start fail here
  // A function and not a finished list: Points also runs while the suite is being registered, and
  // the texts are then built only inside the test that needs them.
  std::function<std::vector<std::string>()> messages;
  // What the driver and the modules went through, in order.
  std::function<std::vector<std::string>()> trace;
};

// The parameter is an index into Points, as the rows hold functions and are built anew for each
// test.
class FailurePointTest : public StackTest, public ::testing::WithParamInterface<int> {};

// Rows count from 1 as in the trace, hence the step back by one into the id table.
std::string ModuleFailed(int row) {
  return ErrorPrint("Module no: " + std::to_string(fakes::kModuleIds[row - 1]) +
                    " Initialization failed\r\n");
}

// Row k is the one that fails: it shows an init but no deinit. For k = 3 the modules give init:1,
// init:2, init:3, deinit:2, deinit:1, and for k = 1 no deinit at all.
std::vector<std::string> UpTo(int k) {
  std::vector<std::string> t = {"macInit:ok", "open"};
  for (int r = 1; r <= k; ++r) t.push_back("init:" + std::to_string(r));
  for (int r = k - 1; r >= 1; --r) t.push_back("deinit:" + std::to_string(r));
  t.push_back("close");
  t.push_back("macDeinit");
  return t;
}

// Everything up (and the Wi-Fi connection started when `connected`), then
// everything down again.
std::vector<std::string> UpAndDown(bool connected) {
  std::vector<std::string> t = {"macInit:ok", "open"};
  for (int r = 1; r <= 10; ++r) t.push_back("init:" + std::to_string(r));
  if (connected) t.push_back("connect");
  for (int r = 10; r >= 1; --r) t.push_back("deinit:" + std::to_string(r));
  t.push_back("close");
  t.push_back("macDeinit");
  return t;
}

const std::size_t kRecords = 2000;  // far more interface records than the heap holds

std::vector<FailurePoint> Points() {
  // The lambdas capture this string by value, because they are called after Points has returned.
  const std::string name = kIfName;
  std::vector<FailurePoint> p = {
      {"heap",
       [](StackTest&) { fakes::FailNextMalloc(TCPIP_STACK_HEAP_SIZE); },
       [] { return std::vector<std::string>{ErrorPrint("Heap creation failed, size: 18288\r\n")}; },
       [] { return std::vector<std::string>{}; }},
      {"interface_records", [](StackTest&) {},
       [] {
         // The byte count is computed from the record's size, so the expected text follows a
         // change of the structure.
         return std::vector<std::string>{
             ErrorPrint("Heap allocation of " + std::to_string(kRecords * sizeof(TCPIP_NET_IF)) +
                        " bytes failed in module 31 line L\r\n"),
             Error("Network configuration allocation failed\r\n")};
       },
       [] { return std::vector<std::string>{}; }},
      {"unknown_interface_name",
       [](StackTest& t) { t.netConfig_.interface = kWifi ? "wrx700" : "qel9000"; },
       [] {
         // One failure reports twice, first for the load of the configuration and then for the
         // initialisation that needed it; both lines must appear in this order.
         return std::vector<std::string>{
             Error("Default Flash Network configuration load failed\r\n"),
             Error("Network configuration initialization failed\r\n")};
       },
       [] { return std::vector<std::string>{}; }},
      {"power_low", [](StackTest& t) { t.netConfig_.powerMode = "low"; },
       [] { return std::vector<std::string>{Error("Stack Power Mode initialization fail\r\n")}; },
       [] { return std::vector<std::string>{}; }},
      {"power_FULL", [](StackTest& t) { t.netConfig_.powerMode = "FULL"; },
       [] { return std::vector<std::string>{Error("Stack Power Mode initialization fail\r\n")}; },
       [] { return std::vector<std::string>{}; }},
      {"power_empty", [](StackTest& t) { t.netConfig_.powerMode = ""; },
       [] { return std::vector<std::string>{Error("Stack Power Mode initialization fail\r\n")}; },
       [] { return std::vector<std::string>{}; }},
      {"power_none", [](StackTest& t) { t.netConfig_.powerMode = nullptr; },
       [] { return std::vector<std::string>{Error("Stack Power Mode initialization fail\r\n")}; },
       [] { return std::vector<std::string>{}; }},
      {"mac_init_error",
       [](StackTest&) { testmac::script().initResult = TCPIP_MAC_RES_INIT_FAIL; },
       [name] { return std::vector<std::string>{ErrorPrint(name + " MAC initialization failed\r\n")}; },
       [] { return std::vector<std::string>{"macInit:error"}; }},
      {"mac_open_none", [](StackTest&) { testmac::script().openFails = true; },
       [name] { return std::vector<std::string>{ErrorPrint(name + " MAC Open failed\r\n")}; },
       [] { return std::vector<std::string>{"macInit:ok", "macDeinit"}; }},
      {"module_1", [](StackTest&) { fakes::module(0).failInit = true; },
       [] { return std::vector<std::string>{ModuleFailed(1)}; }, [] { return UpTo(1); }},
      {"module_5", [](StackTest&) { fakes::module(4).failInit = true; },
       [] { return std::vector<std::string>{ModuleFailed(5)}; }, [] { return UpTo(5); }},
      {"module_10", [](StackTest&) { fakes::module(9).failInit = true; },
       [] { return std::vector<std::string>{ModuleFailed(10)}; }, [] { return UpTo(10); }},
      {"tick_timer", [](StackTest&) { fakes::tick().failCreate = true; },
       [] { return std::vector<std::string>{Error("Stack tick registration failed\r\n")}; },
       // The bring-up completed: the tear-down stops every module.
       [] { return UpAndDown(kWifi); }},
  };
  if (kWifi) {
    // The event set-up comes after the modules: all of them are stopped
    // again, and the connection is never started.
    p.push_back({"event_handler",
                 [](StackTest&) {
                   // Fails the registration of the handler, the first of the two event steps.
                   testmac::script().notifyHandlerResult = TCPIP_MAC_EVRES_GROUP_ERR;
                 },
                 [name] {
                   return std::vector<std::string>{
                       ErrorPrint(name + " MAC event notification registration failed\r\n")};
                 },
                 [] { return UpAndDown(false); }});
    p.push_back({"event_mask",
                 [](StackTest&) {
                   testmac::script().notifyEventsResult = TCPIP_MAC_EVRES_GROUP_ERR;
                 },
                 [name] {
                   // Both event failures leave the same trace, so this message is what tells them
                   // apart.
                   return std::vector<std::string>{
                       ErrorPrint(name + " MAC event notification setting failed\r\n")};
                 },
                 [] { return UpAndDown(false); }});
  }
  return p;
}

// One point needs a different call: it passes a huge row count with a single configuration. That
// works only as long as the allocation of the records fails before a second row is read.
bool StartAt(StackTest& t, const FailurePoint& p) {
  // The name is turned into a string because == on two character pointers would compare addresses.
  if (std::string(p.name) == "interface_records") {
    return TCPIP_STACK_Init(&t.netConfig_, static_cast<int>(kRecords), t.modConfig_, 11);
  }
  return t.Start();
}

TEST_P(FailurePointTest, FailureReportsUndoesEverythingAndALaterStartSucceeds) {
  const FailurePoint p = Points()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(p.name);
  // Taken before arm runs, since several points overwrite fields of netConfig_.
  const TCPIP_NETWORK_CONFIG good = netConfig_;

  p.arm(*this);
  EXPECT_FALSE(StartAt(*this, p));
  // The points differ only in the middle part; the start message and the abort message frame all
  // of them.
  std::string expected = kStarted;
  for (const std::string& m : p.messages()) expected += m;
  expected += kAborting;
  EXPECT_EQ(Sent(), expected);
  EXPECT_THAT(fakes::TraceList(), ElementsAreArray(p.trace()));

  // Nothing of the stack is left: no interfaces, no default interface, no
  // timer, the driver closed and free, every module stopped as often as it
  // started.
  EXPECT_EQ(TCPIP_STACK_NetworksNo(), 0);
  EXPECT_EQ(TCPIP_STACK_IxToNet(0), nullptr);
  EXPECT_EQ(TCPIP_STACK_GetDefaultNet(), nullptr);
  EXPECT_EQ(fakes::tick().live, 0u);
  // A refused creation is counted as well, so for tick_timer 1 creation and 0 deletions are right.
  // At the other points the two counts must be equal, which includes 0 and 0 when the start failed
  // before the timer.
  EXPECT_EQ(fakes::tick().deletes, fakes::tick().creates - (p.name == std::string("tick_timer") ? 1 : 0));
  EXPECT_FALSE(testmac::isOpen());
  EXPECT_FALSE(testmac::initialised());
  for (int i = 0; i < fakes::kModules; ++i) {
    // The failing module's own init is counted but must not be undone. With module_5 armed, rows 1
    // to 4 have one init and one deinit, row 5 has one init and none, and the later rows have
    // neither.
    const unsigned ok = fakes::module(i).inits - (fakes::module(i).failInit ? 1 : 0);
    EXPECT_EQ(fakes::module(i).deinits, ok) << "module row " << i + 1;
  }

  // The same failure once more with the channels quiet: the general heap
  // ends as it was.
  p.arm(*this);
  // A change of 0 means that the aborted start returned everything it had taken from the general
  // heap.
  EXPECT_EQ(HeapChangeOf([&] { (void)StartAt(*this, p); }), 0);

  // Put right, the next start succeeds.
  netConfig_ = good;
  // A point may have changed the configuration, the fakes, a module or the driver's script, so all
  // four are put back whichever point ran.
  fakes::Reset();
  fakes::ResetModules();
  testmac::script() = testmac::Script{};
  ASSERT_TRUE(Start());
  EXPECT_EQ(Sent(), std::string(kStarted) + kEnded);
  EXPECT_TRUE(If0()->Flags.bInterfaceEnabled);
  EXPECT_EQ(TCPIP_STACK_GetDefaultNet(), If0());
}

// The upper bound is excluded and comes from the table itself, so a new row is tested without a
// change here.
INSTANTIATE_TEST_SUITE_P(Points, FailurePointTest,
                         ::testing::Range(0, static_cast<int>(Points().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(Points()[static_cast<std::size_t>(info.param)].name);
                         });

TEST_F(StartTest, FailingSecondInterfaceTearsDownTheFirst) {
  // Two rows for the one driver: the second finds it open and busy.
  TCPIP_NETWORK_CONFIG two[2] = {netConfig_, netConfig_};
  // The first row brings its interface up completely; the second fails at the driver, before any
  // module sees it.
  EXPECT_FALSE(TCPIP_STACK_Init(two, 2, modConfig_, 11));
  EXPECT_EQ(Sent(), std::string(kStarted) +
                        ErrorPrint(std::string(kIfName) + " MAC initialization failed\r\n") +
                        kAborting);
  // One init and one deinit, both for index 0, show that the modules never started on the second
  // interface.
  for (int i = 0; i < fakes::kModules; ++i) {
    EXPECT_EQ(fakes::module(i).inits, 1u);
    EXPECT_EQ(fakes::module(i).deinits, 1u);
    EXPECT_EQ(fakes::module(i).lastDeinit.netIx, 0);
  }
  EXPECT_FALSE(testmac::isOpen());
  EXPECT_FALSE(testmac::initialised());
}

// ---- The heap left after the start ------------------------------------------------------------

struct LowMemoryCase {
  // Has to be a multiple of 8, because the heap counts in 8-byte units and the test demands an
  // exact match.
  std::size_t freeAfter;  // free bytes wanted after the start
  bool warned;
};

class LowMemoryTest : public StackTest, public ::testing::WithParamInterface<LowMemoryCase> {};

TEST_P(LowMemoryTest, WarningBelow2048FreeBytesWithTheExactCount) {
  // The 8 subtracted below is the header unit of the module's own allocation. With freeAfter 2040,
  // a request of n bytes, itself a multiple of 8, takes n + 8 and leaves exactly 2040.
  const LowMemoryCase c = GetParam();
  // Module 3 takes whatever leaves `freeAfter` bytes.
  fakes::module(2).allocBytes = FreeAfterStart() - c.freeAfter - 8;
  ASSERT_TRUE(Start());
  // Checks the arithmetic first, so that a wrong allocation is not mistaken for a wrong warning.
  ASSERT_EQ(TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH), c.freeAfter);
  std::string expected = std::string(kStarted) + kEnded;
  // The warning follows the success message, because low memory does not make the start fail.
  if (c.warned) {
    expected += ErrorPrint("Dynamic memory is low: " + std::to_string(c.freeAfter) + "\r\n");
  }
  EXPECT_EQ(Sent(), expected);
}

// 2048 is still enough and 2040 is the next lower amount the heap can have, so these two rows pin
// the limit from both sides.
INSTANTIATE_TEST_SUITE_P(Boundary, LowMemoryTest,
                         ::testing::Values(LowMemoryCase{4096, false}, LowMemoryCase{2048, false},
                                           LowMemoryCase{2040, true}, LowMemoryCase{800, true},
                                           LowMemoryCase{24, true}));

TEST_F(StartTest, UntouchedHeapAfterTheStartHoldsAllButTheInterfaceRecord) {
  ASSERT_TRUE(Start());
  // The record costs more than its size: 100 bytes, for example, would round up to 13 units and
  // one header unit, 112 bytes in all.
  EXPECT_EQ(TCPIP_HEAP_FreeSize(tcpip_stack_ctrl_data.memH), FreeAfterStart());
}

// ---- The stack tick -----------------------------------------------------------------------------

TEST(TickRateTest, HundredMillisecondsRoundedUpToWholeTicks) {
  struct Case {
    std::uint32_t ticksPerSecond;
    std::uint32_t rate;
  };
  // The rate is a tenth of the ticks per second, rounded up: 11 gives 2 and 3 gives 1, while 0
  // stays 0. The largest value guards against overflow: adding 9 in 32 bits before dividing would
  // wrap 4294967295 to 8 and give 0 instead of 429496730.
  const Case cases[] = {{500, 50}, {1000, 100}, {3, 1}, {1, 1}, {10, 1}, {11, 2}, {0, 0},
                        {4294967295u, 429496730u}};
  for (const Case& c : cases) {
    EXPECT_EQ(TCPIP_STACK_TickRate(c.ticksPerSecond), c.rate) << c.ticksPerSecond;
  }
}

TEST_F(StartTest, StackTimerRunsAtTheRateForTheTickResolution) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(fakes::tick().live, 1u);
  // At 500 ticks per second, 100 milliseconds are 50 ticks.
  EXPECT_EQ(fakes::tick().rate, 50u);
  EXPECT_EQ(fakes::tick().fn, &TCPIP_STACK_TickHandler);
  TCPIP_STACK_DeInit();
  EXPECT_EQ(fakes::tick().live, 0u);

  // Changed while the stack is stopped, because the rate is worked out when the timer is created;
  // 1000 ticks per second then give 100.
  _SystemTickResolution = 1000;
  ASSERT_TRUE(Start());
  EXPECT_EQ(fakes::tick().rate, 100u);
}

TEST_F(StartTest, TearDownForgetsTicksThatWereNotProcessed) {
  ASSERT_TRUE(Start());
  // No pass of the task runs between the two ticks, so both stay counted.
  fakes::FireTick();
  fakes::FireTick();
  EXPECT_EQ(newTcpipTickAvlbl, 2u);
  TCPIP_STACK_DeInit();
  // Ticks left in the count would make the next pass do timer work for a stack that no longer
  // exists.
  EXPECT_EQ(newTcpipTickAvlbl, 0u);
  // Nothing polls a driver that is gone.
  Pass();
  EXPECT_EQ(testmac::stats().checkLinkCalls, 0u);
}

TEST_F(StartTest, DeInitWhenNotRunningDoesNothing) {
  TCPIP_STACK_DeInit();
  EXPECT_EQ(Sent(), "");
  EXPECT_TRUE(fakes::TraceList().empty());
  // No timer was created, so there is none to delete and the call must not try.
  EXPECT_EQ(fakes::tick().deletes, 0u);
}

}  // namespace
}  // namespace stacktest

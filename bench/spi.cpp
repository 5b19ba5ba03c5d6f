// What the Ethernet controller's SPI costs in live time against its bound:
// the driver's register reads and memory-window reads and writes on the
// controller model, each timed on the host's clock and compared with the
// time their bytes take at the SPI clock the driver sets. What is over the
// bound is the simulator's and the driver's own time per byte and frame.
//
//   bench_spi [register reads, default 20000] [1500-byte window transfers, default 400]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bsp/trellisk/vrxq/bsp_ethernet.h"
#include "platform/plib_int.h"
#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "sim/core/wire.h"
#include "sim/devices/qel9000.h"
#include "sim/devices/spi.h"
#include "system/sys_clk.h"
#include "system/sys_tick.h"
#include "tcpip/drivers/qel9000/qel9000.h"
#include "tcpip/drivers/qel9000/qel9000_private.h"

namespace {

constexpr QEL9000_WIRING kWiring = {
    BSP_ETHERNET.spiChannel, BSP_ETHERNET.interrupt, BSP_ETHERNET.chipSelect,
    BSP_ETHERNET.reset,      BSP_ETHERNET.strap,     BSP_ETHERNET.crossover,
};

using Clock = std::chrono::steady_clock;

template <typename Fn>
double Time(Fn fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void Report(const char* what, unsigned count, std::uint64_t bytes, double ns, double byteNs) {
  const double bound = static_cast<double>(bytes) * byteNs;
  std::printf("%-34s %7u x: %6.1f SPI bytes each, %8.0f ns each (bound %7.0f ns): %.2f x the bound, %.0f ns a byte over\n",
              what, count, static_cast<double>(bytes) / count, ns / count, bound / count, ns / bound,
              (ns - bound) / static_cast<double>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned reads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 20000u;
  const unsigned transfers = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 400u;

  sim::PowerOn();
  PLIB_INT_MultiVectorSelect();
  PLAT_IntEnable();
  if (!SYS_TICK_Initialize(SYS_CLK_ClockGet(), 500)) return 1;
  sim::wire::SetCable(true);
  std::optional<sim::Qel9000> model;
  model.emplace(kWiring);
  TCPIP_NET_IF netIf{};
  netIf.macId = TCPIP_MODULE_MAC_QEL9000;
  netIf.netMACAddr = MAC_ADDR{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
  if (QEL9000_MACInit(&netIf, &kWiring) != TCPIP_MAC_RES_OK) {
    std::fprintf(stderr, "the controller did not start\n");
    return 1;
  }
  const double byteNs = static_cast<double>(sim::spi::ByteTime(kWiring.spiChannel));
  std::printf("live time; SPI byte %.0f ns\n", byteNs);
  sim::SetTimeMode(sim::TimeMode::kLive);

  std::uint64_t b0 = model->counters().spiBytes;
  double ns = Time([&] {
    for (unsigned i = 0; i < reads; ++i) (void)qel9000::ReadReg(qel9000::FLAGS);
  });
  Report("register read (flags)", reads, model->counters().spiBytes - b0, ns, byteNs);

  std::vector<std::uint8_t> buf(1500, 0x5A);
  b0 = model->counters().spiBytes;
  ns = Time([&] {
    for (unsigned i = 0; i < transfers; ++i) {
      QEL9000_MACSetWritePtr(0);
      QEL9000_MACPutArray(buf.data(), static_cast<std::uint16_t>(buf.size()));
    }
  });
  Report("1500-byte write (transmit area)", transfers, model->counters().spiBytes - b0, ns, byteNs);

  b0 = model->counters().spiBytes;
  ns = Time([&] {
    for (unsigned i = 0; i < transfers; ++i) {
      qel9000::WriteReg(qel9000::GP_READ_PTR, 0);
      qel9000::ReadMemoryWindow(qel9000::GP_WINDOW, buf.data(), static_cast<std::uint16_t>(buf.size()));
    }
  });
  Report("1500-byte read (general window)", transfers, model->counters().spiBytes - b0, ns, byteNs);
  return 0;
}

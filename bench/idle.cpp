// How fast an idle firmware main loop runs on the board: simulated seconds
// per host second in virtual time, and the host CPU it uses in live time.
// The loop is the firmware's at rest: the system tick running at 500 per
// second, each pass reading the tick count and giving the idle hint.
//
//   bench_idle [virtual seconds, default 600] [live seconds, default 3]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/plib_int.h"
#include "platform/vrx.h"
#include "sim/core/sim.h"
#include "system/sys_tick.h"

namespace {

constexpr std::uint32_t kTicksPerSecond = 500;

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void StartFirmware() {
  sim::PowerOn();
  PLIB_INT_MultiVectorSelect();
  PLAT_IntEnable();
  if (!SYS_TICK_Initialize(sim::SystemClockHz(), kTicksPerSecond)) {
    std::fprintf(stderr, "the tick did not start\n");
    std::exit(1);
  }
}

// Runs the idle loop until `done` answers true; answers the passes made.
template <typename Done>
std::uint64_t IdleLoop(Done done) {
  std::uint64_t passes = 0;
  while (!done()) {
    (void)static_cast<SYS_TICK>(_SystemTickCount);
    PLAT_Idle();
    ++passes;
  }
  return passes;
}

}  // namespace

int main(int argc, char** argv) {
  const double virtualSeconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  const double liveSeconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  using Clock = std::chrono::steady_clock;

  StartFirmware();
  const SYS_TICK t0 = _SystemTickCount;
  const sim::Nanos until = static_cast<sim::Nanos>(virtualSeconds * 1e9);
  const auto h0 = Clock::now();
  const std::uint64_t passes = IdleLoop([&] { return sim::Now() >= until; });
  const double host = std::chrono::duration<double>(Clock::now() - h0).count();
  const SYS_TICK ticks = static_cast<SYS_TICK>(_SystemTickCount - t0);
  std::printf("virtual: %.0f simulated s in %.3f host s: %.0f simulated s per host s (%u ticks, %llu passes)\n",
              virtualSeconds, host, virtualSeconds / host, static_cast<unsigned>(ticks),
              static_cast<unsigned long long>(passes));

  StartFirmware();
  sim::SetTimeMode(sim::TimeMode::kLive);
  const SYS_TICK l0 = _SystemTickCount;
  const double c0 = CpuSeconds();
  const auto w0 = Clock::now();
  const auto wEnd = w0 + std::chrono::duration<double>(liveSeconds);
  (void)IdleLoop([&] { return Clock::now() >= wEnd; });
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const double cpu = CpuSeconds() - c0;
  const SYS_TICK liveTicks = static_cast<SYS_TICK>(_SystemTickCount - l0);
  std::printf("live: %.2f s idle used %.3f s of host CPU (%.2f%%), %u ticks (%.0f per second)\n", wall, cpu,
              100.0 * cpu / wall, static_cast<unsigned>(liveTicks), liveTicks / wall);
  return 0;
}

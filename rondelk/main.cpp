// The program: it starts the system services and the network stack,
// reports what came up, and then runs the cooperative main loop forever.
#include <cstdint>
#include <cstring>

#include "common/helpers.h"
#include "platform/vrx.h"
#include "rondelk/app_config.h"
#include "rondelk/app_settings.h"
#include "rondelk/app_tasks.h"
#include "rondelk/web_app.h"
#include "system/sys_debug.h"
#include "system/sys_init.h"
#include "system/sys_tick.h"
#include "system/sys_userio.h"
#include "tcpip/core/tcpip_stack.h"

namespace {

constexpr std::size_t kIpTextSize = 20;

// Main-loop state.
SYS_TICK startTick;       // tick count of the last LED toggle
std::uint32_t dwLastIP;   // last interface address reported

// Shows an address in dotted decimal on the second LCD line and on the
// console, without a line end.
void DisplayIPValue(IPV4_ADDR IPVal) {
  char message[kIpTextSize];
  char* end = message;
  for (unsigned i = 0; i < 4; ++i) {
    uitoa(IPVal.v[i], end);
    end += std::strlen(end);
    if (i < 3) *end++ = '.';
  }
  *end = '\0';
  _SYS_OUT_MESSAGE_LINE(message, 1);
  _SYS_CONSOLE_MESSAGE(message);
}

// The heartbeat: LED 0 flips every half second. It flips what the latch
// holds now rather than a copy of its own, since the web form and the
// application set the LEDs too.
void BlinkLed() {
  const SYS_TICK now = _SystemTickCount;
  if (now - startTick < _SystemTickResolution / 2) return;
  startTick = now;
  const bool lit = SYS_USERIO_GetLED(SYS_USERIO_LED_0) == SYS_USERIO_LED_ASSERTED;
  SYS_USERIO_SetLED(SYS_USERIO_LED_0, lit ? SYS_USERIO_LED_DEASSERTED : SYS_USERIO_LED_ASSERTED);
}

void ReportAddressChange() {
  IPV4_ADDR address{};
  address.Val = TCPIP_STACK_NetAddress(TCPIP_STACK_NetHandle(APP_INTERFACE_NAME));
  if (address.Val == dwLastIP) return;
  dwLastIP = address.Val;
  _SYS_CONSOLE_PRINT("Interface Name is: %s\r\n", APP_INTERFACE_NAME);
  _SYS_CONSOLE_MESSAGE("New IP Address is: ");
  DisplayIPValue(address);
  _SYS_CONSOLE_MESSAGE("\r\n");
}

}  // namespace

int main(void) {
  if (!SYS_Initialize()) return 0;

  _SYS_CONSOLE_MESSAGE("\r\n\n\n ---  TCPIP Demo Starts!  --- \r\n");
  _SYS_OUT_MESSAGE("Strandmesh v6.0.04-Beta                  ");

  if (!TCPIP_STACK_Init(APP_SETTINGS_NetworkConfig(TCPIP_HOSTS_CONFIGURATION),
                        TCPIP_HOSTS_CONFIGURATION_COUNT, TCPIP_STACK_MODULE_CONFIG_TBL,
                        TCPIP_STACK_MODULE_CONFIG_TBL_COUNT)) {
    return 0;
  }

  for (int i = 0; i < TCPIP_STACK_NetworksNo(); ++i) {
    const TCPIP_NET_HANDLE hNet = TCPIP_STACK_IxToNet(i);
    _SYS_CONSOLE_PRINT("    Interface %s on host %s - NBNS enabled\r\n", TCPIP_STACK_NetName(hNet),
                       TCPIP_STACK_NetBIOSName(hNet));
  }
  APP_StackEventsRegister();

  for (;;) {
    SYS_Tasks();
    BlinkLed();
    TCPIP_STACK_Task();
    rondelk_tasks(TCPIP_STACK_GetDefaultNet());
    ReportAddressChange();
    // A reboot the reboot page asked for, once its page is out.
    WEBAPP_Tasks();
    APP_StackEventsProcess();
    // The pass is over: with nothing new to do the board may sleep until
    // the next tick or input.
    PLAT_Idle();
  }
}

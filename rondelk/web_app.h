// The board's side of the web server, shared by its request callbacks
// (web_app.cpp: access, queries and forms) and its dynamic variables
// (web_vars.cpp), and the one step the main loop runs for them.
#pragma once

#include "tcpip/transport/tcp.h"

// The settings form was refused: set by its handler, shown once and
// cleared by the settings page's status variable.
extern bool lastFailure;

// The reboot page has been sent up to its reboot variable on `socket`,
// which is closing: the board restarts once that connection has ended (TCP
// has delivered the page and the close), or a second from now at the
// latest, whichever comes first.
void WEBAPP_RebootWhenSent(TCP_SOCKET socket);
// A reboot asked for is due: its connection has ended, or its second is
// over.
[[nodiscard]] bool WEBAPP_RebootDue();
// The main loop's step: carries out a reboot that is due. Returns only
// when none is.
void WEBAPP_Tasks();

// TCP under the frame targets: the scenes that put a socket in each state
// before the input's frames arrive, the peer's part the harness plays in
// them, and what every segment the board sends must be.
//
// The harness is the peer at 192.168.77.10, port 40000; the board serves
// port 80 or connects to the peer's port 7. A scene's set-up gets its
// socket to its state through the exchanges a peer would make (checking
// that it got there), its observer follows the board's sequence numbers,
// and its fix-up writes into a record's segment, when the record asks for
// fixed checksums, the connection's addresses and ports, the sequence
// number the board expects next and an acknowledgement of all it sent: the
// fuzzer's flags, window, options, urgent pointer and data then meet a
// live connection. Its tear-down aborts what is left open.
#pragma once

#include "tests/fuzz/support/net_answers.h"
#include "tests/fuzz/support/net_harness.h"

namespace fuzztcp {

// A listening socket on port 80.
void SetUpListen();
// A client socket to the peer whose SYN is out, unanswered.
void SetUpSynSent();
// The peer's SYN answered, its ACK not sent.
void SetUpSynReceived();
// The three-way handshake done, from the peer to the listener or from
// the board's client.
void SetUpEstablished();
void SetUpEstablishedClient();
// The board closed first: its FIN out (FIN-WAIT-1), then acknowledged
// (FIN-WAIT-2).
void SetUpFinWait1();
void SetUpFinWait2();
// The peer closed first: its FIN acknowledged (CLOSE-WAIT), then the
// board's own FIN out (LAST-ACK).
void SetUpCloseWait();
void SetUpLastAck();
// Both closed at once: the peer's FIN crossed the board's (CLOSING).
void SetUpClosing();

void FixUp(fuzznet::Bytes& frame);
void Observe(const fuzznet::Bytes& sent);
void TearDown();

// The answer check of the segments the board sends (net_answers.cpp).
void CheckSegment(const fuzznet::Sent& s);

}  // namespace fuzztcp

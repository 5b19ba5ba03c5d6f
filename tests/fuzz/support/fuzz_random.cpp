// A link-time double of the random word (system/sys_random.h) for the
// targets that start the network stack for every input: the stack seeds
// its number generator from it at start. The real word samples the
// board's clock jitter through the converter for a good part of a virtual
// second, most of an input's cost, and in virtual time it is the same word
// every start anyway. Linked ahead of the system services, it keeps their
// random-service object out of the executable (should something pull that
// object in, the duplicate definition fails the link, never a silent mix).
#include "system/sys_random.h"

std::uint32_t SYS_GENERATE_RANDOM_DWORD() { return 0x5EED1234u; }

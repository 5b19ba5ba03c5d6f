/* Calls into the C library stand-in's own strupr and stricmppgm2ram. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

char* CLibraryStrupr(char* s);
int CLibraryStricmppgm2ram(const char* a, const char* b);

#ifdef __cplusplus
}
#endif

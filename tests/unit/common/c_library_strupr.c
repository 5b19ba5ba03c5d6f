/* Stands in for a C library that has strupr and stricmppgm2ram of its own
 * (some toolchains' libraries carry such extensions): the helpers must be
 * able to live in one program with it, which links only while they keep
 * symbols of their own. Its versions answer what the helpers never do. */
#include "tests/unit/common/c_library_strupr.h"

char* strupr(char* s) {
  (void)s;
  return 0;
}

signed char stricmppgm2ram(const char* a, const char* b) {
  (void)a;
  (void)b;
  return 42;
}

char* CLibraryStrupr(char* s) { return strupr(s); }

int CLibraryStricmppgm2ram(const char* a, const char* b) { return stricmppgm2ram(a, b); }

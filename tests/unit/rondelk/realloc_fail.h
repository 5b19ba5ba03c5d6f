// A failure of the firmware's next realloc, on demand. The test binary
// links with the linker's --wrap=realloc; every other call goes through.
// The file-system layer's mount record is the only block start-up grows,
// so this is how a test makes the mount run out of memory.
#pragma once

namespace rondelktest {

// The next realloc answers null (and leaves the caller's block alone).
void FailNextRealloc();

}  // namespace rondelktest

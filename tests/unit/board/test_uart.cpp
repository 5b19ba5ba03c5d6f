#include "tests/unit/support/board_test.h"

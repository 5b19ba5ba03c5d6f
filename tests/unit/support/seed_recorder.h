// The unit tests' cases as seeds for the fuzz targets (tests/fuzz). When
// SM_FUZZ_SEEDS names a folder, what the tests hand the board's inputs is
// written there, one file per case and kind of input:
//
//   frames/    the frames a case injected through the test MAC, with the
//              virtual time between them (tests/unit/support/frame_records.h)
//   console/   the bytes a case typed on the console
//   <kind>/    a whole input a case gave a parser: the EEPROM's contents
//              and its page image partition (eeprom/, nvpk/), a settings
//              file (settings/), control socket lines (control/), a
//              message the Wi-Fi module offers the driver (wifi/)
//
// tests/fuzz/seeds.sh runs the unit tests this way and keeps, per target,
// the files that add coverage to its committed corpus. Without the
// variable nothing is recorded and nothing is allocated.
//
// No GoogleTest here: the test MAC records through it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace smtest::seeds {

// Whether recording is on.
[[nodiscard]] bool On();

// A case starts (the board fixture's set-up) and ends (its tear-down): the
// frames and console bytes in between make its seeds.
void BeginCase();
void EndCase();

// A frame arrives at the board at virtual time `nowNs`.
void Frame(const std::uint8_t* frame, std::size_t len, std::uint64_t nowNs);
// Bytes arrive on the console.
void Console(std::string_view bytes);
// One whole input of the kind, a file of its own; storage contents lose
// their erased (0xFF) tail, which the targets put back.
void Whole(const char* kind, const void* data, std::size_t len);
void Erasable(const char* kind, const std::uint8_t* data, std::size_t len);

}  // namespace smtest::seeds

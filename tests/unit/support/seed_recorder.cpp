/*
 * Gathers test input in one recorder per process and writes it as files below the folder named by
 * SM_FUZZ_SEEDS. Frame and Console add to buffers that Flush turns into files at both ends of a
 * case, while Whole and Erasable write straight away. With the variable unset or empty, nothing is
 * stored or written.
 */
#include "tests/unit/support/seed_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/unit/support/frame_records.h"

namespace smtest::seeds {
namespace {

struct Recorder {
  // The environment is read on the first call of R() only; a later change of the variable has no
  // effect.
  bool looked = false;
  std::string dir;  // empty: recording is off
  unsigned files = 0;
  std::vector<std::uint8_t> frames;  // the case's records, behind the scene byte
  std::uint64_t lastFrameNs = 0;
  bool anyFrame = false;
  std::string console;
};

Recorder& R() {
  static Recorder r;
  if (!r.looked) {
    r.looked = true;
    const char* d = std::getenv("SM_FUZZ_SEEDS");
    if (d != nullptr) r.dir = d;
  }
  return r;
}

// Files are named by process and count: CTest runs the cases of one
// binary in processes of their own, side by side.
void Write(const char* kind, const void* data, std::size_t len) {
  Recorder& r = R();
  if (r.dir.empty() || len == 0) return;
  const std::string folder = r.dir + "/" + kind;
  (void)::mkdir(r.dir.c_str(), 0755);
  (void)::mkdir(folder.c_str(), 0755);
  const std::string path =
      folder + "/" + std::to_string(::getpid()) + "-" + std::to_string(r.files++);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    (void)std::fwrite(data, 1, len, f);
    (void)std::fclose(f);
  }
}

void Flush() {
  Recorder& r = R();
  if (!r.frames.empty()) {
    std::vector<std::uint8_t> input;
    input.push_back(0);  // the scene of the unit tests' fixture
    input.insert(input.end(), r.frames.begin(), r.frames.end());
    Write("frames", input.data(), input.size());
  }
  if (!r.console.empty()) Write("console", r.console.data(), r.console.size());
  r.frames.clear();
  r.console.clear();
  // Makes the next case's first frame start at gap 0 instead of counting from this case's last
  // one.
  r.anyFrame = false;
}

}  // namespace

bool On() { return !R().dir.empty(); }

void BeginCase() {
  if (On()) Flush();
}

void EndCase() {
  if (On()) Flush();
}

void Frame(const std::uint8_t* frame, std::size_t len, std::uint64_t nowNs) {
  if (!On() || len > 0xFFFFu) return;
  Recorder& r = R();
  // The first frame of a case, or a clock that stepped back, gives 0: times 1000, 1500, 200 record
  // gaps 0, 500, 0.
  const std::uint64_t gap = r.anyFrame && nowNs > r.lastFrameNs ? nowNs - r.lastFrameNs : 0;
  r.anyFrame = true;
  r.lastFrameNs = nowNs;
  frame_records::Append(r.frames, gap, frame, len);
}

void Console(std::string_view bytes) {
  if (On()) R().console.append(bytes);
}

void Whole(const char* kind, const void* data, std::size_t len) {
  if (On()) Write(kind, data, len);
}

// Contents that are 0xFF throughout shrink to length 0, which Write skips, so a blank chip leaves
// no file.
void Erasable(const char* kind, const std::uint8_t* data, std::size_t len) {
  while (len > 0 && data[len - 1] == 0xFF) --len;
  Whole(kind, data, len);
}

}  // namespace smtest::seeds

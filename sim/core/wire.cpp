// The board's network segment: one device port, one backend, recorders and
// the cable. Frames towards the board are queued and handed to the device
// at the next poll point, as device work; frames from the board go to the
// backend at once. With the cable pulled nothing crosses in either
// direction and the recorders see nothing, as on a real segment.
#include "sim/core/wire.h"

#include <utility>
#include <vector>

#include "sim/core/sim.h"

namespace sim::wire {
namespace {

struct Entry {
  int id;
  Recorder fn;
};

struct State {
  DevicePort* device = nullptr;
  Backend* backend = nullptr;
  bool cable = true;
  std::vector<Entry> recorders;
  int nextId = 1;
};

State& S() {
  static State s;
  return s;
}

void Record(Direction dir, const std::uint8_t* frame, std::size_t len) {
  // A recorder may remove itself: walk a copy.
  const std::vector<Entry> recorders = S().recorders;
  for (const Entry& e : recorders) e.fn(dir, frame, len);
}

}  // namespace

void AttachDevice(DevicePort* device) { S().device = device; }
void SetBackend(Backend* backend) { S().backend = backend; }

void Transmit(const std::uint8_t* frame, std::size_t len) {
  State& s = S();
  if (!s.cable) return;
  Record(Direction::kFromBoard, frame, len);
  if (s.backend != nullptr) s.backend->Send(frame, len);
}

void Receive(const std::uint8_t* frame, std::size_t len) {
  std::vector<std::uint8_t> copy(frame, frame + len);
  (void)Schedule(Now(), [copy = std::move(copy)] {
    State& s = S();
    if (!s.cable || s.device == nullptr) return;
    Record(Direction::kToBoard, copy.data(), copy.size());
    s.device->Deliver(copy.data(), copy.size());
    NoteActivity();
  });
}

void SetCable(bool connected) {
  State& s = S();
  if (s.cable == connected) return;
  s.cable = connected;
  if (s.device != nullptr) s.device->CableChanged(connected);
}

bool Cable() { return S().cable; }

int AddRecorder(Recorder recorder) {
  State& s = S();
  const int id = s.nextId++;
  s.recorders.push_back({id, std::move(recorder)});
  return id;
}

void RemoveRecorder(int id) {
  auto& r = S().recorders;
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (it->id == id) {
      r.erase(it);
      return;
    }
  }
}

}  // namespace sim::wire

// The board's network segment: one device port, one backend, recorders,
// the cable and the impairment stage. Frames towards the board are queued
// and handed to the device at the next poll point (or later, when delayed),
// as device work; frames from the board go to the backend at once unless
// the stage holds them back. With the cable pulled nothing crosses in
// either direction and the recorders see nothing, as on a real segment.
#include "sim/core/wire.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace sim::wire {
namespace {

struct Entry {
  int id;
  Recorder fn;
};

// splitmix64: small, fast, and its output is the same on every host, which
// is what a replayable sequence needs.
struct Generator {
  std::uint64_t state = 0;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // True with probability rate / kRateScale: a 32-bit draw against the
  // rate scaled to 2^32, in integers (a rate of kRateScale always hits).
  bool Chance(std::uint32_t rate) {
    const std::uint64_t draw = Next() >> 32;
    return draw * kRateScale < (static_cast<std::uint64_t>(rate) << 32);
  }
};

// One direction of the stage.
struct Way {
  Impairment cfg;
  Generator gen;
  Counters count;
  Nanos lastAt = 0;       // when the latest frame scheduled this way arrives
  unsigned inFlight = 0;  // frames scheduled and not yet delivered, the held one too
  // The frame held back for reordering, until a later one overtakes it.
  bool holding = false;
  bool heldTwice = false;  // it was also chosen for duplication
  Nanos heldAt = 0;
  std::vector<std::uint8_t> held;
  EventId holdEvent = 0;
};

struct State {
  DevicePort* device = nullptr;
  Backend* backend = nullptr;
  bool cable = true;
  std::vector<Entry> recorders;
  int nextId = 1;
  std::uint64_t seed = 1;
  Way ways[2];
};

State& S() {
  static State s;
  return s;
}

Way& WayOf(Direction d) { return S().ways[d == Direction::kToBoard ? 0 : 1]; }

void Record(Direction dir, const std::uint8_t* frame, std::size_t len) {
  // A recorder may remove itself: walk a copy.
  const std::vector<Entry> recorders = S().recorders;
  for (const Entry& e : recorders) e.fn(dir, frame, len);
}

// The frame reaches the receiving end.
void Arrive(Direction d, const std::uint8_t* frame, std::size_t len) {
  State& s = S();
  if (!s.cable) return;
  if (d == Direction::kToBoard) {
    if (s.device == nullptr) return;
    Record(d, frame, len);
    s.device->Deliver(frame, len);
    NoteActivity();
  } else {
    Record(d, frame, len);
    if (s.backend != nullptr) s.backend->Send(frame, len);
  }
  ++WayOf(d).count.delivered;
}

// Sends the frame on to arrive at `at`. A frame from the board that is due
// now with nothing ahead of it reaches the backend within the device's own
// transmit, as without the stage; a frame towards the board always waits
// for the next poll point, so that the device never runs inside the
// backend's call.
void Dispatch(Direction d, std::vector<std::uint8_t> frame, Nanos at) {
  Way& w = WayOf(d);
  if (at > w.lastAt) w.lastAt = at;
  if (d == Direction::kFromBoard && at <= Now() && w.inFlight == 0) {
    Arrive(d, frame.data(), frame.size());
    return;
  }
  ++w.inFlight;
  (void)Schedule(at, [d, frame = std::move(frame)] {
    --WayOf(d).inFlight;
    Arrive(d, frame.data(), frame.size());
  });
}

void Release(Direction d, Nanos at) {
  Way& w = WayOf(d);
  w.holding = false;
  w.holdEvent = 0;
  --w.inFlight;  // Dispatch counts it again
  std::vector<std::uint8_t> frame = std::move(w.held);
  w.held.clear();
  if (w.heldTwice) Dispatch(d, frame, at);
  Dispatch(d, std::move(frame), at);
}

// A bit past the Ethernet header, so that the frame still reaches the
// layer whose checksum must catch it (a frame too short for that has any
// of its bits flipped).
void FlipBit(std::vector<std::uint8_t>& frame, std::uint64_t draw) {
  constexpr std::size_t kEthernetHeader = 14;
  const std::size_t first = frame.size() > kEthernetHeader ? kEthernetHeader : 0;
  const std::uint64_t bits = static_cast<std::uint64_t>(frame.size() - first) * 8u;
  const std::uint64_t bit = draw % bits;
  frame[first + static_cast<std::size_t>(bit / 8u)] ^= static_cast<std::uint8_t>(1u << (bit % 8u));
}

// A frame that overtakes a held one cannot be held itself, so the chance
// of holding a frame that may be held is raised to make the rate of frames
// overtaken the rate asked for: with f the share held, f = (1 - f) x q
// gives q = f / (1 - f). At 50 % every other frame is held.
std::uint32_t HoldRate(std::uint32_t reorder) {
  if (reorder >= kRateScale / 2) return kRateScale;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(reorder) * kRateScale / (kRateScale - reorder));
}

void Enter(Direction d, const std::uint8_t* frame, std::size_t len) {
  Way& w = WayOf(d);
  ++w.count.frames;
  std::vector<std::uint8_t> copy(frame, frame + len);
  const Nanos now = Now();
  if (w.cfg.Off() && w.inFlight == 0) {
    Dispatch(d, std::move(copy), now);
    return;
  }
  // Every decision is drawn for every frame, whichever impairments are on,
  // so that changing one rate leaves the others' sequences as they were.
  const bool lose = w.gen.Chance(w.cfg.loss);
  const bool twice = w.gen.Chance(w.cfg.duplicate);
  const bool hold = w.gen.Chance(HoldRate(w.cfg.reorder));
  const bool flip = w.gen.Chance(w.cfg.corrupt);
  const std::uint64_t bitDraw = w.gen.Next();
  const std::uint64_t jitterDraw = w.gen.Next();
  if (lose) {
    ++w.count.lost;
    return;
  }
  if (flip && len > 0) {
    FlipBit(copy, bitDraw);
    ++w.count.corrupted;
  }
  Nanos at = now + w.cfg.delay;
  if (w.cfg.jitter > 0) {
    const Nanos span = 2u * w.cfg.jitter + 1u;
    const Nanos offset = jitterDraw % span;  // 0 .. 2 x jitter, jitter meaning none
    at = offset >= w.cfg.jitter ? at + (offset - w.cfg.jitter)
                                : (w.cfg.jitter - offset > at - now ? now : at - (w.cfg.jitter - offset));
  }
  // Delay keeps the order of a direction: reordering is its own impairment.
  if (at < w.lastAt) at = w.lastAt;
  if (at > now) ++w.count.delayed;
  if (twice) ++w.count.duplicated;

  if (w.holding) {
    // This frame overtakes the one held back, which follows right after.
    Cancel(w.holdEvent);
    Dispatch(d, copy, at);
    if (twice) Dispatch(d, std::move(copy), at);
    ++w.count.reordered;
    Release(d, at);
    return;
  }
  if (hold) {
    if (at > w.lastAt) w.lastAt = at;
    w.holding = true;
    w.heldTwice = twice;
    w.heldAt = at;
    w.held = std::move(copy);
    ++w.inFlight;
    w.holdEvent = Schedule(now + kReorderHoldNs, [d] {
      // Nothing came to overtake it: it goes on in its place.
      const Nanos due = WayOf(d).heldAt;
      Release(d, due > Now() ? due : Now());
    });
    return;
  }
  if (twice) Dispatch(d, copy, at);
  Dispatch(d, std::move(copy), at);
}

void Reseed(State& s) {
  // Two streams from one seed, one per direction.
  s.ways[0].gen.state = s.seed ^ 0x746F2D626F617264ull;  // "to-board"
  s.ways[1].gen.state = s.seed ^ 0x66726F6D2D626F61ull;  // "from-boa"
}

// ---- Text ----------------------------------------------------------------------

// A decimal number with at most `fractionDigits` digits after the point,
// as an integer scaled by 10^fractionDigits. False on anything else or on
// overflow.
bool ParseScaled(const std::string& s, unsigned fractionDigits, std::uint64_t* out) {
  std::uint64_t v = 0;
  bool digits = false;
  bool point = false;
  unsigned fraction = 0;
  for (char c : s) {
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (point && ++fraction > fractionDigits) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (~std::uint64_t{0} - digit) / 10u) return false;
    v = v * 10u + digit;
    digits = true;
  }
  if (!digits) return false;
  for (; fraction < fractionDigits; ++fraction) {
    if (v > ~std::uint64_t{0} / 10u) return false;
    v *= 10u;
  }
  *out = v;
  return true;
}

// "5%" (up to four decimals) or a fraction "0.05" (up to six), 0 to 1.
bool ParseRate(const std::string& s, std::uint32_t* out) {
  std::uint64_t v = 0;
  const bool percent = !s.empty() && s.back() == '%';
  if (!ParseScaled(percent ? s.substr(0, s.size() - 1) : s, percent ? 4 : 6, &v) || v > kRateScale) return false;
  *out = static_cast<std::uint32_t>(v);
  return true;
}

// "20ms", "1.5ms", "500us", "100ns", "2s" or "0".
bool ParseDuration(const std::string& s, Nanos* out) {
  if (s == "0") {
    *out = 0;
    return true;
  }
  struct Unit {
    const char* suffix;
    unsigned digits;  // nanoseconds per unit as a power of ten
  };
  static constexpr Unit kUnits[] = {{"ns", 0}, {"us", 3}, {"ms", 6}, {"s", 9}};
  for (const Unit& u : kUnits) {
    const std::string suffix = u.suffix;
    if (s.size() <= suffix.size() || s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::uint64_t v = 0;
    if (!ParseScaled(s.substr(0, s.size() - suffix.size()), u.digits, &v)) return false;
    *out = v;
    return true;
  }
  return false;
}

std::string RateText(std::uint32_t rate) {
  // Millionths as a percentage with up to four decimals.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%04u", rate / 10000u, rate % 10000u);
  std::string t = buf;
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t + "%";
}

std::string DurationText(Nanos ns) {
  if (ns == 0) return "0";
  const char* unit = ns % 1000000u == 0 ? "ms" : ns % 1000u == 0 ? "us" : "ns";
  const Nanos scale = ns % 1000000u == 0 ? 1000000u : ns % 1000u == 0 ? 1000u : 1u;
  return std::to_string(ns / scale) + unit;
}

void AppendItems(std::string* out, const Impairment& cfg, const std::string& prefix) {
  auto add = [&](const char* name, const std::string& value) {
    *out += ",";
    *out += prefix;
    *out += name;
    *out += "=";
    *out += value;
  };
  if (cfg.loss != 0) add("loss", RateText(cfg.loss));
  if (cfg.duplicate != 0) add("duplicate", RateText(cfg.duplicate));
  if (cfg.reorder != 0) add("reorder", RateText(cfg.reorder));
  if (cfg.corrupt != 0) add("corrupt", RateText(cfg.corrupt));
  if (cfg.delay != 0) add("delay", DurationText(cfg.delay));
  if (cfg.jitter != 0) add("jitter", DurationText(cfg.jitter));
}

void AppendCounters(std::string* out, const char* prefix, const Counters& c) {
  const std::pair<const char*, std::uint64_t> items[] = {
      {"frames", c.frames},       {"lost", c.lost},       {"duplicated", c.duplicated},
      {"reordered", c.reordered}, {"corrupted", c.corrupted}, {"delayed", c.delayed},
      {"delivered", c.delivered},
  };
  for (const auto& [name, value] : items) {
    if (!out->empty()) *out += " ";
    *out += prefix;
    *out += name;
    *out += "=";
    *out += std::to_string(value);
  }
}

}  // namespace

void AttachDevice(DevicePort* device) { S().device = device; }
void SetBackend(Backend* backend) { S().backend = backend; }

void Transmit(const std::uint8_t* frame, std::size_t len) {
  if (!S().cable) return;
  Enter(Direction::kFromBoard, frame, len);
}

void Receive(const std::uint8_t* frame, std::size_t len) {
  if (!S().cable) return;
  Enter(Direction::kToBoard, frame, len);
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

// ---- Impairments ----------------------------------------------------------------

void SetImpairments(const Impairments& impairments) {
  State& s = S();
  s.seed = impairments.seed;
  s.ways[0].cfg = impairments.toBoard;
  s.ways[1].cfg = impairments.fromBoard;
  Reseed(s);
}

Impairments CurrentImpairments() {
  const State& s = S();
  return {s.seed, s.ways[0].cfg, s.ways[1].cfg};
}

Counters CountersOf(Direction direction) { return WayOf(direction).count; }

void ClearCounters() {
  for (Way& w : S().ways) w.count = Counters{};
}

void PowerOnImpairments() {
  State& s = S();
  for (Way& w : s.ways) w = Way{};
  s.seed = 1;
  Reseed(s);
}

bool ParseImpairments(const std::string& text, Impairments* out, std::string* error) {
  Impairments next = *out;
  auto fail = [&](const std::string& item, const std::string& why) {
    if (error != nullptr) *error = "impairment '" + item + "': " + why;
    return false;
  };
  std::string item;
  std::vector<std::string> items;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  for (const std::string& it : items) {
    if (it == "off") {
      next.toBoard = Impairment{};
      next.fromBoard = Impairment{};
      continue;
    }
    const std::size_t eq = it.find('=');
    if (eq == std::string::npos) return fail(it, "not off or NAME=VALUE");
    std::string name = it.substr(0, eq);
    const std::string value = it.substr(eq + 1);
    if (name == "seed") {
      std::uint64_t seed = 0;
      if (!ParseScaled(value, 0, &seed) || value.find('.') != std::string::npos)
        return fail(it, "the seed is a whole number");
      next.seed = seed;
      continue;
    }
    Impairment* ways[2] = {&next.toBoard, &next.fromBoard};
    if (name.rfind("to-board.", 0) == 0) {
      name.erase(0, 9);
      ways[1] = nullptr;
    } else if (name.rfind("from-board.", 0) == 0) {
      name.erase(0, 11);
      ways[0] = nullptr;
    }
    std::uint32_t Impairment::*rate = name == "loss"        ? &Impairment::loss
                                      : name == "duplicate" ? &Impairment::duplicate
                                      : name == "reorder"   ? &Impairment::reorder
                                      : name == "corrupt"   ? &Impairment::corrupt
                                                            : nullptr;
    Nanos Impairment::*time = name == "delay" ? &Impairment::delay : name == "jitter" ? &Impairment::jitter : nullptr;
    if (rate != nullptr) {
      std::uint32_t v = 0;
      if (!ParseRate(value, &v)) return fail(it, "a rate is 0% to 100% (\"5%\") or a fraction 0 to 1 (\"0.05\")");
      if (rate == &Impairment::reorder && v > kRateScale / 2)
        return fail(it, "at most every other frame can be overtaken: reorder is 50% at most");
      for (Impairment* w : ways)
        if (w != nullptr) w->*rate = v;
    } else if (time != nullptr) {
      Nanos v = 0;
      if (!ParseDuration(value, &v) || v > kMaxDelayNs) return fail(it, "a time is like 20ms, 500us or 1s, 10s at most");
      for (Impairment* w : ways)
        if (w != nullptr) w->*time = v;
    } else {
      return fail(it, "no such impairment (loss, duplicate, reorder, corrupt, delay, jitter, seed, off; "
                      "to-board. or from-board. before a name for one direction)");
    }
  }
  for (const Impairment* w : {&next.toBoard, &next.fromBoard}) {
    if (w->delay + w->jitter > kMaxDelayNs) return fail(text, "delay and jitter together are 10 s at most");
  }
  *out = next;
  return true;
}

std::string FormatImpairments(const Impairments& impairments) {
  std::string out = "seed=" + std::to_string(impairments.seed);
  if (impairments.Off()) return out + ",off";
  if (impairments.toBoard == impairments.fromBoard) {
    AppendItems(&out, impairments.toBoard, "");
  } else {
    AppendItems(&out, impairments.toBoard, "to-board.");
    AppendItems(&out, impairments.fromBoard, "from-board.");
  }
  return out;
}

std::string FormatCounters() {
  std::string out;
  AppendCounters(&out, "to_board_", WayOf(Direction::kToBoard).count);
  AppendCounters(&out, "from_board_", WayOf(Direction::kFromBoard).count);
  return out;
}

std::string SaveImpairmentState() {
  const State& s = S();
  std::string out = FormatImpairments(CurrentImpairments());
  for (const Way& w : s.ways) {
    out += " " + std::to_string(w.gen.state);
    for (std::uint64_t v : {w.count.frames, w.count.lost, w.count.duplicated, w.count.reordered, w.count.corrupted,
                            w.count.delayed, w.count.delivered})
      out += " " + std::to_string(v);
  }
  // A cable pulled stays pulled: that is the wire's, not the board's.
  out += s.cable ? " 1" : " 0";
  return out;
}

bool RestoreImpairmentState(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  constexpr std::size_t kPerWay = 8;  // generator state and seven counters
  if (words.size() != 2 + 2 * kPerWay) return false;
  const std::string& cable = words.back();
  if (cable != "0" && cable != "1") return false;
  Impairments settings;
  if (!ParseImpairments(words[0], &settings, nullptr)) return false;
  std::uint64_t v[2 * kPerWay];
  for (std::size_t i = 0; i < 2 * kPerWay; ++i)
    if (!ParseScaled(words[1 + i], 0, &v[i]) || words[1 + i].find('.') != std::string::npos) return false;
  SetImpairments(settings);
  State& s = S();
  for (std::size_t k = 0; k < 2; ++k) {
    const std::uint64_t* p = v + k * kPerWay;
    Way& w = s.ways[k];
    w.gen.state = p[0];
    w.count = {p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
  }
  SetCable(cable == "1");
  return true;
}

}  // namespace sim::wire

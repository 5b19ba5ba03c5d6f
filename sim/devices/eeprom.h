// The board's serial EEPROM: 32 KiB in 64-byte pages on SPI channel 2,
// chip select RD12 (active low; the board pulls the line up, so the part
// stays deselected while the pin is an input, as after reset).
//
// Commands: READ 0x03 (address high, address low, then data for as long as
// the chip stays selected, wrapping at the end of the array), WRITE 0x02
// (address, then 1 to 64 bytes that stay within one page, wrapping inside
// it), WREN 0x06, WRDI 0x04, RDSR 0x05 (bit 0 write in progress, bit 1
// write-enable latch, bits 2..3 block protection, bit 7 WPEN), WRSR 0x01
// (the block-protection bits). Addresses are 16 bits, most significant
// first; bit 15 is ignored. Chip select rising after a whole data byte of a
// WRITE (or WRSR) with the latch set starts the write cycle; during it only
// RDSR answers, and the latch clears at its end. Erased bytes read 0xFF.
//
// Contents are kept in a host file (when one is given) that survives board
// resets: a missing file is created erased, a file of another size is
// refused, and a write cycle writes back only the bytes it changed.
//
// Misuse (sim::Misuse: logged, and a failure in strict mode): a WRITE or
// WRSR without the latch, a WRITE that crosses its page, a command other
// than RDSR during a write cycle, chip select rising in the middle of a
// byte, an unknown command, a write into a protected block, an SPI mode
// other than 0 or 3, a clock above 10 MHz.
//
// Fault injection: the part stuck busy (every status read says a write is
// in progress, nothing is ever written), or a slow write cycle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/core/sim.h"
#include "sim/core/spi_bus.h"

namespace sim {

class Eeprom final : public spi::Slave {
 public:
  static constexpr std::uint32_t kSize = 32768;
  static constexpr std::uint32_t kPageSize = 64;
  static constexpr unsigned kChannel = 2;
  static constexpr Nanos kDefaultCycle = 5000000;       // 5 ms
  static constexpr Nanos kDefaultSlowCycle = 30000000;  // beyond what the driver waits
  static constexpr std::uint32_t kMaxClockHz = 10000000;

  // Where the firmware images keep the page image (the "nvpk2" partition).
  static constexpr std::uint32_t kImageOffsetEthernet = 200;
  static constexpr std::uint32_t kImageSizeEthernet = 32568;
  static constexpr std::uint32_t kImageOffsetWifi = 480;
  static constexpr std::uint32_t kImageSizeWifi = 32288;

  enum class Fault : std::uint8_t { kNone, kStuckBusy, kSlowCycle };

  // One chip-select period as the part saw it.
  struct Transaction {
    std::uint8_t command = 0;
    std::uint16_t address = 0;      // READ and WRITE: the address sent
    std::vector<std::uint8_t> data;  // bytes after the address (WRITE: in, READ/RDSR: out)
    std::size_t bytes = 0;          // every byte exchanged, command included
    bool wholeBytes = true;         // chip select did not rise mid-byte
  };

  // Erased contents, no file; on SPI channel 2 and listening to RD12.
  Eeprom();
  ~Eeprom() override;
  Eeprom(const Eeprom&) = delete;
  Eeprom& operator=(const Eeprom&) = delete;

  // Keeps the contents in `path`: loaded when it exists (it must hold
  // exactly kSize bytes), else created erased. False with a reason.
  [[nodiscard]] bool OpenFile(const std::string& path, std::string* error);

  // Writes bytes straight into the array (and the file), as a programmer
  // does before the board starts: the page image, a test's fixture.
  [[nodiscard]] bool Program(std::uint32_t offset, const std::uint8_t* data, std::size_t len,
                             std::string* error);
  // Programs the page image in `imagePath` at `offset`, refusing an image
  // larger than `limit` bytes (the partition). The launcher calls it with
  // the image partition of the firmware it starts.
  [[nodiscard]] bool ProgramImageFile(const std::string& imagePath, std::uint32_t offset,
                                      std::uint32_t limit, std::string* error);
  // Every byte erased (0xFF), the file too.
  void Erase();

  void SetCycleTime(Nanos cycle) { cycle_ = cycle; }
  void InjectFault(Fault fault, Nanos slowCycle = kDefaultSlowCycle);

  [[nodiscard]] std::uint8_t At(std::uint32_t address) const { return mem_[address % kSize]; }
  [[nodiscard]] const std::vector<std::uint8_t>& Contents() const { return mem_; }
  [[nodiscard]] bool Busy() const;
  [[nodiscard]] bool WriteEnabled() const { return wel_; }

  // Transactions are recorded while logging is on (tests).
  void SetLogging(bool on) { logging_ = on; }
  [[nodiscard]] const std::vector<Transaction>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  std::uint8_t Exchange(std::uint8_t mosi) override;

 private:
  enum class Phase : std::uint8_t { kIdle, kCommand, kAddrHigh, kAddrLow, kData, kIgnore };

  void ChipSelect(bool level);
  void Begin();
  void End();
  void CheckBus();
  void StartCycle();
  void FinishCycleIfDue();
  [[nodiscard]] std::uint8_t DataByte(std::uint8_t mosi);
  void CommitPage();
  void WriteBack(std::uint32_t lo, std::uint32_t hi);
  [[nodiscard]] bool Protected(std::uint32_t address) const;
  [[nodiscard]] std::uint8_t StatusByte();

  std::vector<std::uint8_t> mem_;
  int fd_ = -1;
  std::string path_;
  int listener_ = 0;
  bool selected_ = false;

  Phase phase_ = Phase::kIdle;
  Transaction txn_;
  // A data byte for the log; without logging nothing is kept (a page
  // image read byte by byte grew and freed a vector for every transfer).
  void Record(std::uint8_t byte) {
    if (logging_) txn_.data.push_back(byte);
  }
  bool busAlerted_ = false;      // mode or clock already reported in this transaction
  bool crossAlerted_ = false;
  bool wel_ = false;
  std::uint8_t blockProtect_ = 0;  // BP1..BP0
  bool wpen_ = false;

  // The write cycle in progress: the bytes are stored when it starts (the
  // part answers nothing but RDSR until it ends, so nobody can tell).
  bool cyclePending_ = false;
  Nanos cycleStart_ = 0;
  Nanos cycleEnd_ = 0;
  Nanos cycle_ = kDefaultCycle;
  Fault fault_ = Fault::kNone;
  Nanos slowCycle_ = kDefaultSlowCycle;

  // WRITE: the page latch and the bytes of it loaded.
  std::uint32_t address_ = 0;
  std::uint8_t page_[kPageSize] = {};
  bool loaded_[kPageSize] = {};
  std::uint32_t dataBytes_ = 0;
  std::uint8_t statusIn_ = 0;  // WRSR: the first data byte

  bool logging_ = false;
  std::vector<Transaction> log_;
};

}  // namespace sim

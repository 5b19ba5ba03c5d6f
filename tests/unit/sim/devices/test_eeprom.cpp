// The board's EEPROM model on its own, driven byte by byte over SPI
// channel 2 as firmware would: the command set, the misuse strict mode
// catches, and the backing file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/regs/gpio.h"
#include "platform/regs/spi.h"
#include "sim/core/sim.h"
#include "sim/devices/eeprom.h"
#include "tests/unit/support/board_test.h"

namespace {

// Chip select is RD12 and active low: clearing the latch bit selects the part.
constexpr std::uint32_t kCs = VRX_BIT(12);
// The first byte after chip select falls is one of these. WREN sets the write-enable latch that a
// write needs, and WRDI clears it.
constexpr std::uint8_t WRSR = 0x01, WRITE = 0x02, READ = 0x03, WRDI = 0x04, RDSR = 0x05, WREN = 0x06;

// The latch goes high before the pin becomes an output, so chip select doesn't dip low on the way.
// The channel is off while its divider changes. On the 80 MHz bus a brg of 3 gives 80 / (2 x 4) =
// 10 MHz, which is just within the part's limit.
void SetUpBus(std::uint32_t control = 0x8120, std::uint32_t brg = 3) {
  LATDSET = kCs;
  TRISDCLR = kCs;
  SPI2CON = 0;
  SPI2BRG = brg;
  SPI2CON = control;
}

// One byte each way, waiting (boundedly) for the exchange.
std::uint8_t Byte(std::uint8_t out) {
  SPI2BUF = out;
  // The bound makes a byte that doesn't arrive fail the test instead of hanging it.
  for (unsigned i = 0; i < 10000 && (SPI2STAT & SPISTAT_SPIRBF) == 0; ++i) {
  }
  EXPECT_NE(SPI2STAT & SPISTAT_SPIRBF, 0u) << "byte never arrived";
  // The buffer is read even if the caller has no use for the answer, because the read empties it
  // and lets the full flag stand for the next byte.
  return static_cast<std::uint8_t>(SPI2BUF);
}

// One chip-select period; answers the bytes clocked in.
std::vector<std::uint8_t> Txn(std::initializer_list<std::uint8_t> bytes) {
  // There is one answer for each byte sent, command and address included, so the data of a READ
  // starts at index 3.
  std::vector<std::uint8_t> in;
  LATDCLR = kCs;
  for (std::uint8_t b : bytes) in.push_back(Byte(b));
  // The rising edge ends the command, and a write is carried out only now.
  LATDSET = kCs;
  return in;
}

// The status comes back while the second byte is clocked. Bit 0 is the write in progress and bit 1
// the write-enable latch.
std::uint8_t Status() { return Txn({RDSR, 0})[1]; }

// Puts an EEPROM model on the board's bus. It is built after the base set-up and destroyed after
// the base tear-down, so it is there for as long as the board runs.
class EepromModelTest : public smtest::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    chip_.emplace();
    // Writes finish at once by default. Tests of the busy time set 5000000 ns, which is 5 ms.
    chip_->SetCycleTime(0);
    SetUpBus();
  }
  void TearDown() override {
    BoardTest::TearDown();
    chip_.reset();
  }

  sim::Eeprom& Chip() { return *chip_; }
  // Optional, so that a test can put in a fresh, erased part with emplace, which destroys the old
  // one first.
  std::optional<sim::Eeprom> chip_;
};

TEST_F(EepromModelTest, ErasedPartReadsFF) {
  const auto in = Txn({READ, 0x12, 0x34, 0, 0});
  // The part has nothing to say while command and address go in, so those positions read 0xFF as
  // well.
  EXPECT_EQ(in, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(EepromModelTest, ReadWrapsAtTheEndAndIgnoresAddressBit15) {
  const std::uint8_t first[2] = {0x11, 0x22}, last[2] = {0xEE, 0xFE};
  ASSERT_TRUE(Chip().Program(0, first, 2, nullptr));
  ASSERT_TRUE(Chip().Program(0x7FFE, last, 2, nullptr));
  // The part holds 32768 bytes, so after 0x7FFE and 0x7FFF the read goes on at 0 and 1.
  EXPECT_EQ(Txn({READ, 0x7F, 0xFE, 0, 0, 0, 0}),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xEE, 0xFE, 0x11, 0x22}));
  // 0x8000 without bit 15 is address 0.
  EXPECT_EQ(Txn({READ, 0x80, 0x00, 0})[3], 0x11);
}

TEST_F(EepromModelTest, LatchAndWriteCycle) {
  Chip().SetCycleTime(5000000);
  EXPECT_EQ(Status(), 0x00);
  (void)Txn({WREN});
  EXPECT_EQ(Status(), 0x02);
  (void)Txn({WRDI});
  EXPECT_EQ(Status(), 0x00);

  (void)Txn({WREN});
  (void)Txn({WRITE, 0x00, 0x10, 0xA5, 0x5A});
  EXPECT_TRUE(Chip().Busy());
  EXPECT_EQ(Status(), 0x03);  // in progress, latch still set
  AdvanceMs(5);
  EXPECT_EQ(Status(), 0x00);  // done, latch cleared
  EXPECT_EQ(Txn({READ, 0x00, 0x10, 0, 0})[3], 0xA5);
  // At looks straight into the memory, past the bus.
  EXPECT_EQ(Chip().At(0x11), 0x5A);
}

TEST_F(EepromModelTest, WriteWithoutDataStartsNoCycle) {
  Chip().SetCycleTime(5000000);
  (void)Txn({WREN});
  (void)Txn({WRITE, 0x00, 0x10});
  EXPECT_FALSE(Chip().Busy());
  // The latch is still set because it is the end of a write cycle that clears it, and there was
  // none.
  EXPECT_EQ(Status(), 0x02);
}

// ---- What strict mode catches -----------------------------------------------------

struct MisuseCase {
  const char* name;
  std::function<void(sim::Eeprom&)> run;
  const char* report;  // part of the misuse text
  std::function<void(sim::Eeprom&)> check;  // the part's state afterwards
};

const MisuseCase kMisuseCases[] = {
    {"write without latch",
     [](sim::Eeprom&) { (void)Txn({WRITE, 0x00, 0x20, 0x42}); },
     "without the write-enable latch",
     [](sim::Eeprom& c) { EXPECT_EQ(c.At(0x20), 0xFF); }},
    {"page crossing wraps in the page",
     [](sim::Eeprom&) {
       (void)Txn({WREN});
       (void)Txn({WRITE, 0x00, 62, 1, 2, 3, 4});
     },
     "crosses its page",
     [](sim::Eeprom& c) {
       // Pages are 64 bytes. From address 62 the first two bytes fill the page, and the other two
       // wrap to its start at 0 and 1 instead of going on to 64.
       EXPECT_EQ(c.At(62), 1);
       EXPECT_EQ(c.At(63), 2);
       EXPECT_EQ(c.At(0), 3);
       EXPECT_EQ(c.At(1), 4);
       EXPECT_EQ(c.At(64), 0xFF);
     }},
    {"command during the write cycle",
     [](sim::Eeprom& chip) {
       // The write needs a real duration here, or the READ would come after it.
       chip.SetCycleTime(5000000);
       (void)Txn({WREN});
       (void)Txn({WRITE, 0x00, 0x00, 7});
       EXPECT_EQ(Txn({READ, 0x00, 0x00, 0})[3], 0xFF);  // not answered
     },
     "during a write cycle", nullptr},
    {"chip select rising mid-byte",
     [](sim::Eeprom&) {
       (void)Txn({WREN});
       // Done by hand, because Txn raises chip select only when its last byte is through.
       LATDCLR = kCs;
       (void)Byte(WRITE);
       (void)Byte(0x00);
       (void)Byte(0x30);
       (void)Byte(0x77);
       SPI2BUF = 0x99;
       LATDSET = kCs;  // before the byte is through
       // Waits for the cut-off byte and then throws it away, so that the next exchange starts with
       // an empty receive buffer.
       for (unsigned i = 0; i < 1000 && (SPI2STAT & SPISTAT_SPIRBF) == 0; ++i) {
       }
       (void)static_cast<std::uint32_t>(SPI2BUF);
     },
     "middle of a byte",
     [](sim::Eeprom& c) {
       // 0x77 had arrived whole, but the broken byte after it makes the part drop the entire
       // write.
       EXPECT_EQ(c.At(0x30), 0xFF);
       EXPECT_FALSE(c.Busy());
     }},
    {"unknown command", [](sim::Eeprom&) { (void)Txn({0xAB, 0}); }, "unknown command 0xab",
     nullptr},
    {"SPI mode 1",
     [](sim::Eeprom&) {
       // The usual control value without bit 8.
       SetUpBus(0x8020);
       (void)Txn({RDSR, 0});
     },
     "SPI mode 1", nullptr},
    {"clock above 10 MHz",
     [](sim::Eeprom&) {
       SetUpBus(0x8120, 1);  // 20 MHz
       (void)Txn({RDSR, 0});
     },
     "above the part's", nullptr},
    {"write into a protected block",
     [](sim::Eeprom&) {
       (void)Txn({WREN});
       (void)Txn({WRSR, 0x08});  // BP = 2: the upper half
       (void)Txn({WREN});
       (void)Txn({WRITE, 0x40, 0x00, 0x55});
       (void)Txn({WREN});
       (void)Txn({WRITE, 0x3F, 0xFF, 0x66});
     },
     "protected block",
     [](sim::Eeprom& c) {
       // The two writes sit on either side of the border: 0x4000 is the first protected byte and
       // 0x3FFF the last free one.
       EXPECT_EQ(c.At(0x4000), 0xFF);
       EXPECT_EQ(c.At(0x3FFF), 0x66);
     }},
};

TEST_F(EepromModelTest, StrictModeCatchesMisuse) {
  for (const MisuseCase& c : kMisuseCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own part, so bytes and block protection left by the one before don't
    // count, and SetUpBus undoes a changed mode or clock.
    chip_.emplace();
    chip_->SetCycleTime(0);
    SetUpBus();
    (void)sim::TakeMisuse();
    c.run(Chip());
    const std::string misuse = sim::TakeMisuse();
    EXPECT_NE(misuse.find(c.report), std::string::npos) << misuse;
    if (c.check) c.check(Chip());
    // Lets a 5 ms write cycle that a case has started run out before the part is replaced.
    AdvanceMs(10);
  }
}

TEST_F(EepromModelTest, StuckPartIsBusyWithoutBlamingTheFirmware) {
  Chip().InjectFault(sim::Eeprom::Fault::kStuckBusy);
  EXPECT_EQ(Status() & 0x01, 0x01);
  (void)Txn({WREN});
  (void)Txn({WRITE, 0, 0, 1});
  AdvanceMs(100);
  EXPECT_EQ(Status() & 0x01, 0x01);
  EXPECT_EQ(Chip().At(0), 0xFF);
  Chip().InjectFault(sim::Eeprom::Fault::kNone);
  // Zero also shows that the WREN sent meanwhile was ignored: had it been taken, bit 1 would be
  // set.
  EXPECT_EQ(Status(), 0x00);
}

// ---- Backing file ---------------------------------------------------------------------

class EepromFileTest : public EepromModelTest {
 protected:
  void SetUp() override {
    EepromModelTest::SetUp();
    // mkdtemp writes the name it chose over the X's, so this has to be an array and not a pointer
    // to a literal.
    char dir[] = "/tmp/eeprom_test.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/eeprom.bin";
  }
  void TearDown() override {
    // The model goes first, so that it no longer uses the file when that is deleted. The directory
    // comes last because rmdir takes only an empty one; removing an image that was not made simply
    // fails.
    EepromModelTest::TearDown();
    std::remove(path_.c_str());
    std::remove((dir_ + "/image.bin").c_str());
    ::rmdir(dir_.c_str());
  }

  // Answers an empty vector when the file can't be opened, so a comparison fails instead of the
  // test crashing.
  std::vector<std::uint8_t> FileBytes() const {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (f == nullptr) return out;
    // An int and not a char: an erased part is all 0xFF, which must stay distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return out;
  }

  void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT needs a function that returns nothing, and it leaves only this helper, not the test
    // that called it.
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  std::string dir_, path_;
};

TEST_F(EepromFileTest, MissingFileIsCreatedErasedAndContentsSurvive) {
  std::string error;
  ASSERT_TRUE(Chip().OpenFile(path_, &error)) << error;
  EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(32768, 0xFF));

  (void)Txn({WREN});
  (void)Txn({WRITE, 0x01, 0x00, 'o', 'k'});
  sim::ResetBoard();  // chip select falls back to the board's pull-up
  // The reset has turned chip select back into an input, so the bus needs its set-up again before
  // the next command.
  SetUpBus();
  EXPECT_EQ(Txn({READ, 0x01, 0x00, 0, 0})[3], 'o');

  chip_.emplace();  // a new run of the simulator
  ASSERT_TRUE(Chip().OpenFile(path_, &error)) << error;
  EXPECT_EQ(Chip().At(0x100), 'o');
  EXPECT_EQ(Chip().At(0x101), 'k');
  EXPECT_EQ(FileBytes().at(0x101), 'k');
}

TEST_F(EepromFileTest, WriteBackTouchesOnlyChangedBytes) {
  std::string error;
  ASSERT_TRUE(Chip().OpenFile(path_, &error)) << error;
  // Someone else changes a byte of the file behind the model's back; a
  // write elsewhere must not put the model's old copy over it.
  const int fd = ::open(path_.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::uint8_t mark = 0x42;
  // Offset 5000 is well away from the two bytes written below, at 0x64 = 100 and 101.
  ASSERT_EQ(::pwrite(fd, &mark, 1, 5000), 1);
  ::close(fd);

  (void)Txn({WREN});
  (void)Txn({WRITE, 0x00, 0x64, 0x01, 0x02});
  const std::vector<std::uint8_t> file = FileBytes();
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(file[5000], 0x42);
  EXPECT_EQ(file[100], 0x01);
  EXPECT_EQ(file[101], 0x02);
}

TEST_F(EepromFileTest, FileOfAnotherSizeIsRefused) {
  WriteFile(path_, std::vector<std::uint8_t>(100, 0x00));
  std::string error;
  EXPECT_FALSE(Chip().OpenFile(path_, &error));
  EXPECT_NE(error.find("holds 100 bytes"), std::string::npos) << error;
  EXPECT_EQ(FileBytes().size(), 100u);  // left as it was
  // The file is full of zeros, so 0xFF shows that nothing of it was loaded.
  EXPECT_EQ(Chip().At(0), 0xFF);
}

TEST_F(EepromFileTest, PageImageIsProgrammedIntoItsPartition) {
  std::string error;
  ASSERT_TRUE(Chip().OpenFile(path_, &error)) << error;
  const std::string image = dir_ + "/image.bin";
  WriteFile(image, {'N', 'V', 'P', 'K', 2, 1, 0, 0, 0xAA});

  ASSERT_TRUE(Chip().ProgramImageFile(image, sim::Eeprom::kImageOffsetWifi, sim::Eeprom::kImageSizeWifi,
                                      &error))
      << error;
  // The image is nine bytes long and starts at 480, so it ends at 488 and the byte before it stays
  // erased.
  EXPECT_EQ(Chip().At(479), 0xFF);
  EXPECT_EQ(Chip().At(480), 'N');
  EXPECT_EQ(Chip().At(488), 0xAA);
  EXPECT_EQ(FileBytes().at(488), 0xAA);

  // Nine bytes don't fit in eight, and the refusal comes before anything is programmed.
  EXPECT_FALSE(Chip().ProgramImageFile(image, sim::Eeprom::kImageOffsetEthernet, 8, &error));
  EXPECT_NE(error.find("larger than the 8-byte image partition"), std::string::npos) << error;
  EXPECT_EQ(Chip().At(200), 0xFF);
  // The partition size would allow the image here, but 32760 + 9 is one byte past the end of the
  // memory.
  EXPECT_FALSE(Chip().ProgramImageFile(image, 32760, 32768, &error));
  EXPECT_FALSE(Chip().ProgramImageFile(dir_ + "/none.bin", 0, 100, &error));
}

}  // namespace

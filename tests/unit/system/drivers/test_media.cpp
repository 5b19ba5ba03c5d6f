// The storage media layer on the EEPROM model with the Wi-Fi image's
// partitions (wifi_storage 0/140, tcpip_storage 140/340, nvpk2 480/32288):
// who may open what, offsets and counts at the partition's edges, and
// failures reported as statuses.
#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "tests/unit/support/storage_fixture.h"

namespace {

// These repeat the partition table's values and must change with it. The partition covers
// addresses 140 to 479; nvpk2 follows directly at 480.
constexpr std::uint32_t kTcpipStart = 140, kTcpipSize = 340;

class MediaTest : public smtest::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // Every byte of the EEPROM tells its own address.
    std::vector<std::uint8_t> all(sim::Eeprom::kSize);
    for (std::uint32_t a = 0; a < all.size(); ++a) all[a] = Tag(a);
    ASSERT_TRUE(Chip().Program(0, all.data(), all.size(), nullptr));
  }
  // As 7 is odd, any 256 consecutive addresses get 256 different values, so an access that is off
  // by less than 256 bytes shows up as a wrong byte.
  static std::uint8_t Tag(std::uint32_t address) { return static_cast<std::uint8_t>(address * 7u + 3u); }

  // The exclusive flag is needed, as a request without it is refused. The returned handle occupies
  // one of the two client slots until it is closed.
  static DRV_MEDIA_HANDLE OpenRw(const char* name) {
    return DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, name, DRV_MEDIA_IO_INTENT_READWRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
  }
};

// ---- Initialisation --------------------------------------------------------------

TEST_F(MediaTest, InitialisationChecksTheConfiguration) {
  // Works on a copy of the image's configuration, so the partition table stays as it is and only
  // the medium's type and range vary.
  auto with = [](DRV_MEDIA_TYPE type, std::uint32_t start, std::uint32_t size) {
    MEDIA_STORAGE_CONFIG c = MEDIA_STORAGE_CONFIGURATION;
    c.storageInfo.mediaType = type;
    c.storageInfo.phyStartOffset = start;
    c.storageInfo.phySize = size;
    return c;
  };
  struct Case {
    const char* name;
    MEDIA_STORAGE_CONFIG config;
    DRV_MEDIA_MODULE_OBJ result;
  };
  // In the last case 0xFFFFFF00 + 0x200 wraps to 0x100, so the computed end alone would look small
  // enough. The refused cases come after accepted ones on purpose of order: their failed open
  // shows that an earlier successful initialisation no longer counts.
  const Case cases[] = {
      {"eeprom", with(DRV_MEDIA_EEPROM, 0, 32768), DRV_MEDIA_MODULE_OBJ_READY},
      {"default medium", with(DRV_MEDIA_DEFAULT, 0, 32768), DRV_MEDIA_MODULE_OBJ_READY},
      {"another medium", with(DRV_MEDIA_SPI_FLASH, 0, 32768), DRV_MEDIA_MODULE_OBJ_INVALID},
      {"end wraps", with(DRV_MEDIA_EEPROM, 0xFFFFFF00u, 0x200), DRV_MEDIA_MODULE_OBJ_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DRV_MEDIA_Initialize(0, &c.config), c.result);
    DRV_MEDIA_HANDLE h = OpenRw("nvpk2");
    EXPECT_EQ(h != nullptr, c.result == DRV_MEDIA_MODULE_OBJ_READY);
    // The handle is null after a refused initialisation; closing null is allowed, as
    // NoneAndForeignHandles checks.
    DRV_MEDIA_Close(h);
  }
  EXPECT_EQ(DRV_MEDIA_Initialize(0, nullptr), DRV_MEDIA_MODULE_OBJ_INVALID);
  EXPECT_EQ(OpenRw("nvpk2"), nullptr);  // before (successful) initialisation
}

// ---- Opening -----------------------------------------------------------------------

struct OpenCase {
  const char* name;
  DRV_MEDIA_TYPE type;
  const char* partition;
  // Kept as a plain number so that the table can combine flags with |; the test casts it back for
  // the call.
  unsigned intent;
  bool opens;
};

constexpr unsigned R = DRV_MEDIA_IO_INTENT_READ, W = DRV_MEDIA_IO_INTENT_WRITE,
                   X = DRV_MEDIA_IO_INTENT_EXCLUSIVE, NB = DRV_MEDIA_IO_INTENT_NONBLOCKING;

// Exclusive access is required for each accepted intent, and non-blocking is refused even with it.
// "nvpk" is a prefix of an existing name, so the row fails if names are compared over the shorter
// length only.
const OpenCase kOpenCases[] = {
    {"read alone", DRV_MEDIA_DEFAULT, "nvpk2", R, false},
    {"read exclusive", DRV_MEDIA_DEFAULT, "nvpk2", R | X, true},
    {"write exclusive", DRV_MEDIA_DEFAULT, "nvpk2", W | X, true},
    {"read-write exclusive", DRV_MEDIA_EEPROM, "nvpk2", R | W | X, true},
    {"non-blocking", DRV_MEDIA_DEFAULT, "nvpk2", R | X | NB, false},
    {"another medium", DRV_MEDIA_SPI_FLASH, "nvpk2", R | X, false},
    {"unknown name", DRV_MEDIA_DEFAULT, "nvpk", R | X, false},
    {"names are case-sensitive", DRV_MEDIA_DEFAULT, "NVPK2", R | X, false},
    {"another partition", DRV_MEDIA_DEFAULT, "wifi_storage", R | X, true},
};

TEST_F(MediaTest, OpenRequests) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.name);
    DRV_MEDIA_HANDLE h = DRV_MEDIA_Open(c.type, c.partition, static_cast<DRV_MEDIA_IO_INTENT>(c.intent));
    EXPECT_EQ(h != nullptr, c.opens);
    if (h != nullptr) {
      EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_CLIENT_STATUS_READY);
    }
    // Closing in each round matters: a client left open on nvpk2 would make the following rows
    // fail for the wrong reason.
    DRV_MEDIA_Close(h);
  }
}

TEST_F(MediaTest, OnePartitionOneClientTwoClientsInAll) {
  DRV_MEDIA_HANDLE image = OpenRw("nvpk2");
  ASSERT_NE(image, nullptr);
  // One slot is still free here, so the refusal comes from the partition being in use. The next
  // request shows that a different intent does not help.
  EXPECT_EQ(OpenRw("nvpk2"), nullptr);
  EXPECT_EQ(DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2", DRV_MEDIA_IO_INTENT_WRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE),
            nullptr);
  DRV_MEDIA_HANDLE tcpip = OpenRw("tcpip_storage");
  ASSERT_NE(tcpip, nullptr);
  EXPECT_EQ(OpenRw("wifi_storage"), nullptr);  // no third slot
  DRV_MEDIA_Close(image);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(image), DRV_MEDIA_STATUS_INVALID);
  // tcpip_storage is still open, so this succeeds only if the close released both the slot and the
  // partition.
  DRV_MEDIA_HANDLE again = OpenRw("nvpk2");
  EXPECT_NE(again, nullptr);
  DRV_MEDIA_Close(again);
  DRV_MEDIA_Close(tcpip);
}

TEST_F(MediaTest, ReusedSlotStartsAtOffsetZero) {
  DRV_MEDIA_HANDLE h = OpenRw("tcpip_storage");
  ASSERT_NE(h, nullptr);
  // The two offsets differ and neither is 0, so whichever one survived into the next client would
  // be noticed.
  ASSERT_EQ(DRV_MEDIA_ReadSetOffset(h, 100), DRV_MEDIA_CLIENT_STATUS_READY);
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(h, 50), DRV_MEDIA_CLIENT_STATUS_READY);
  DRV_MEDIA_Close(h);

  DRV_MEDIA_HANDLE w = OpenRw("wifi_storage");
  // The rest of the test means something only if the slot really is reused, hence the assertion on
  // the handle itself.
  ASSERT_EQ(w, h);  // the same slot
  // No read offset was set for this client. An offset of 100 left over would give Tag(100) = 191
  // instead of Tag(0) = 3.
  EXPECT_EQ(DRV_MEDIA_ReadByte(w), Tag(0));
  // The write offset is 0 as well; the EEPROM's write address is set by the
  // client's own WriteSetOffset, as the calling order requires.
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(w, 0), DRV_MEDIA_CLIENT_STATUS_READY);
  const std::uint8_t b = 0x5C;
  EXPECT_EQ(DRV_MEDIA_Write(w, &b, 1), 1);
  EXPECT_EQ(Chip().At(0), 0x5C);
  // Address 190 is where the closed client's write offset pointed; it must keep its old byte.
  EXPECT_EQ(Chip().At(kTcpipStart + 50), Tag(kTcpipStart + 50));
  DRV_MEDIA_Close(w);
}

// ---- Offsets and counts at the edges of tcpip_storage (340 bytes) -------------------

struct IoCase {
  const char* name;
  bool write;
  // Relative to the partition's start, not an EEPROM address.
  std::uint32_t offset;
  unsigned count;
  DRV_MEDIA_CLIENT_STATUS afterSet;
  // Bytes the call returns. With -1 the offset is refused and the test makes no read or write
  // call; with 0 the call is made and handles nothing.
  int handled;
  DRV_MEDIA_CLIENT_STATUS afterIo;
};

// An offset equal to the size is accepted, and only the transfer then reports the end; 341 is
// refused at once. Counts that reach past the end are shortened without an error: 340 - 300 = 40
// of 100 bytes read, 340 - 330 = 10 of 20 written. The read rows must stay ahead of the write
// rows, because reads are compared with Tag, which the writes overwrite.
const IoCase kIoCases[] = {
    {"read at the size", false, 340, 10, DRV_MEDIA_CLIENT_STATUS_READY, 0, DRV_MEDIA_STATUS_EOS},
    {"read beyond the size", false, 341, 10, DRV_MEDIA_STATUS_PARAM_ERROR, -1, DRV_MEDIA_STATUS_PARAM_ERROR},
    // start + offset wraps to 124, inside the Wi-Fi settings.
    {"read offset 0xFFFFFFF0", false, 0xFFFFFFF0u, 4, DRV_MEDIA_STATUS_PARAM_ERROR, -1, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"read offset -start", false, 0u - kTcpipStart, 4, DRV_MEDIA_STATUS_PARAM_ERROR, -1, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"short read", false, 300, 100, DRV_MEDIA_CLIENT_STATUS_READY, 40, DRV_MEDIA_CLIENT_STATUS_READY},
    {"read of 0 bytes", false, 0, 0, DRV_MEDIA_CLIENT_STATUS_READY, 0, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"read at 0", false, 0, 16, DRV_MEDIA_CLIENT_STATUS_READY, 16, DRV_MEDIA_CLIENT_STATUS_READY},
    {"write at the size", true, 340, 5, DRV_MEDIA_CLIENT_STATUS_READY, 0, DRV_MEDIA_STATUS_EOS},
    {"write beyond the size", true, 341, 5, DRV_MEDIA_STATUS_PARAM_ERROR, -1, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"write offset 0xFFFFFFF0", true, 0xFFFFFFF0u, 4, DRV_MEDIA_STATUS_PARAM_ERROR, -1, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"write across the end", true, 330, 20, DRV_MEDIA_CLIENT_STATUS_READY, 10, DRV_MEDIA_CLIENT_STATUS_READY},
    {"write of 0 bytes", true, 10, 0, DRV_MEDIA_CLIENT_STATUS_READY, 0, DRV_MEDIA_STATUS_PARAM_ERROR},
    {"write at 0", true, 0, 70, DRV_MEDIA_CLIENT_STATUS_READY, 70, DRV_MEDIA_CLIENT_STATUS_READY},
};

TEST_F(MediaTest, OffsetsAndCountsAtThePartitionEdges) {
  for (const IoCase& c : kIoCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(DRV_MEDIA_Initialize(0, &MEDIA_STORAGE_CONFIGURATION), DRV_MEDIA_MODULE_OBJ_READY);
    DRV_MEDIA_HANDLE h = OpenRw("tcpip_storage");
    ASSERT_NE(h, nullptr);
    // Taken anew for each case, since the bytes an earlier write row stored stay in the EEPROM and
    // no longer match Tag.
    const std::vector<std::uint8_t> before = Chip().Contents();
    Chip().SetLogging(true);
    Chip().ClearLog();

    // The extra element is a guard behind the requested count, and it keeps the buffer non-empty
    // when the count is 0.
    std::vector<std::uint8_t> buf(c.count + 1, 0xEE);
    std::vector<std::uint8_t> out(c.count + 1);
    for (unsigned i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0xA0 + i);
    if (!c.write) {
      EXPECT_EQ(DRV_MEDIA_ReadSetOffset(h, c.offset), c.afterSet);
      if (c.handled >= 0) {
        EXPECT_EQ(DRV_MEDIA_Read(h, buf.data(), c.count), c.handled);
      }
      for (int i = 0; i < c.handled; ++i) EXPECT_EQ(buf[i], Tag(kTcpipStart + c.offset + i)) << i;
      if (c.handled >= 0) {
        // The first byte after those handled must be untouched: buf[40] in the short read, the
        // guard element buf[16] in the full one.
        EXPECT_EQ(buf[c.handled], 0xEE);
      }
    } else {
      EXPECT_EQ(DRV_MEDIA_WriteSetOffset(h, c.offset), c.afterSet);
      if (c.handled >= 0) {
        EXPECT_EQ(DRV_MEDIA_Write(h, out.data(), c.count), c.handled);
      }
      // The flush succeeds for the refused offsets too, and the status checked next must still be
      // the one from the failed call.
      EXPECT_EQ(DRV_MEDIA_WriteFlush(h), 0);
    }
    EXPECT_EQ(DRV_MEDIA_ClientStatus(h), c.afterIo);

    // Only the bytes handled changed, and only inside the partition.
    const int n = c.write && c.handled > 0 ? c.handled : 0;
    for (std::uint32_t a = 0; a < sim::Eeprom::kSize; ++a) {
      const bool written = a >= kTcpipStart + c.offset && a < kTcpipStart + c.offset + n;
      // For the write at offset 330 the range is 470 to 479, with address 470 matched to out[0].
      // The byte at 480, in nvpk2, must be as before.
      ASSERT_EQ(Chip().At(a), written ? out[a - kTcpipStart - c.offset] : before[a]) << a;
    }
    // Unchanged contents would not reveal a write of identical bytes, so the bus log is searched
    // as well.
    if (n == 0) {
      for (const auto& t : Chip().Log()) EXPECT_NE(t.command, 0x02) << "a WRITE went out";
    }
    DRV_MEDIA_Close(h);
  }
}

TEST_F(MediaTest, ReadByteAndTheEndOfThePartition) {
  DRV_MEDIA_HANDLE h = OpenRw("tcpip_storage");
  ASSERT_EQ(DRV_MEDIA_ReadSetOffset(h, kTcpipSize - 1), DRV_MEDIA_CLIENT_STATUS_READY);
  EXPECT_EQ(DRV_MEDIA_ReadByte(h), Tag(kTcpipStart + kTcpipSize - 1));
  // Past the end the return value is 0, which could also be a stored byte; only the status tells
  // them apart. Address 480 holds Tag(480) = 35, so reading on into nvpk2 would be noticed.
  EXPECT_EQ(DRV_MEDIA_ReadByte(h), 0);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_STATUS_EOS);
  // An error does not close the client; setting an offset makes it ready.
  EXPECT_EQ(DRV_MEDIA_ReadSetOffset(h, 0), DRV_MEDIA_CLIENT_STATUS_READY);
  EXPECT_EQ(DRV_MEDIA_ReadByte(h), Tag(kTcpipStart));
  DRV_MEDIA_Close(h);
}

TEST_F(MediaTest, SuccessiveWritesContinue) {
  DRV_MEDIA_HANDLE h = OpenRw("nvpk2");
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(h, 60), DRV_MEDIA_CLIENT_STATUS_READY);
  const std::uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  EXPECT_EQ(DRV_MEDIA_Write(h, a, 3), 3);
  // No offset is set in between: the first write ends at offset 62, so this one must start at 63,
  // which is EEPROM address 543.
  EXPECT_EQ(DRV_MEDIA_Write(h, b, 2), 2);
  EXPECT_EQ(DRV_MEDIA_WriteFlush(h), 0);
  // 480 is the start of nvpk2, so the five bytes are expected at 540 to 544 with the values 1 to
  // 5.
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(Chip().At(480 + 60 + i), i + 1);
  DRV_MEDIA_Close(h);
}

TEST_F(MediaTest, FailedWriteIsReportedNotCounted) {
  DRV_MEDIA_HANDLE h = OpenRw("tcpip_storage");
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(h, 0), DRV_MEDIA_CLIENT_STATUS_READY);
  Chip().InjectFault(sim::Eeprom::Fault::kStuckBusy);
  const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A write that fails returns 0, and the reason has to be read from the client status.
  EXPECT_EQ(DRV_MEDIA_Write(h, data, sizeof data), 0);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_STATUS_RW_ERR);
  EXPECT_EQ(Chip().At(kTcpipStart), Tag(kTcpipStart));

  Chip().InjectFault(sim::Eeprom::Fault::kNone);
  // Setting the offset makes the client ready again after the error; it does not need to be closed
  // and reopened.
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(h, 0), DRV_MEDIA_CLIENT_STATUS_READY);
  EXPECT_EQ(DRV_MEDIA_Write(h, data, sizeof data), 8);
  EXPECT_EQ(Chip().At(kTcpipStart + 7), 8);
  DRV_MEDIA_Close(h);
}

// A write cycle longer than the driver waits for fails the write after the
// EEPROM took its first burst. The medium's write address goes back with the
// client's offset, so the retry lands where the failed write began and the
// partition's last bytes do not spill into the next partition.
TEST_F(MediaTest, FailedWriteNearTheEndStaysInThePartition) {
  constexpr std::uint32_t kOffset = kTcpipSize - 40;  // address 440: 8 bytes to a page end
  DRV_MEDIA_HANDLE h = OpenRw("tcpip_storage");
  ASSERT_EQ(DRV_MEDIA_WriteSetOffset(h, kOffset), DRV_MEDIA_CLIENT_STATUS_READY);
  // Forty bytes from address 440 fill the partition exactly up to its last address, 479.
  std::uint8_t data[40];
  for (unsigned i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0x60 + i);

  Chip().InjectFault(sim::Eeprom::Fault::kSlowCycle);
  // The result is 0 although the EEPROM took the first 8 bytes, up to the page end at 448. A
  // caller therefore repeats the whole buffer, not the remainder.
  EXPECT_EQ(DRV_MEDIA_Write(h, data, sizeof data), 0);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_STATUS_RW_ERR);
  Chip().InjectFault(sim::Eeprom::Fault::kNone);
  // The EEPROM stays busy after the driver has given up, so the retry has to wait until the cycle
  // has ended.
  AdvanceNs(sim::Eeprom::kDefaultSlowCycle);  // the slow cycle is over

  // The offset is deliberately not set again, since the test is about the driver restoring it. If
  // the write address had stayed at 448, the 40 bytes would run to 487, eight bytes into nvpk2.
  EXPECT_EQ(DRV_MEDIA_Write(h, data, sizeof data), 40);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_CLIENT_STATUS_READY);
  for (unsigned i = 0; i < sizeof data; ++i) EXPECT_EQ(Chip().At(kTcpipStart + kOffset + i), data[i]) << i;
  for (std::uint32_t a = kTcpipStart + kTcpipSize; a < kTcpipStart + kTcpipSize + 64; ++a)
    ASSERT_EQ(Chip().At(a), Tag(a)) << a;
  DRV_MEDIA_Close(h);
}

TEST_F(MediaTest, NoneAndForeignHandles) {
  DRV_MEDIA_HANDLE h = OpenRw("nvpk2");
  ASSERT_NE(h, nullptr);
  // The copy has the same contents at another address, so a handle cannot be accepted on the
  // strength of its fields alone.
  DRV_MEDIA_CLIENT_DCPT foreign = *h;  // looks like a client, is not one
  std::uint8_t b = 0;
  // The cast gives both list elements the same type, without which the loop's initializer list
  // could not be deduced.
  for (DRV_MEDIA_HANDLE bad : {static_cast<DRV_MEDIA_HANDLE>(nullptr), &foreign}) {
    DRV_MEDIA_Close(bad);
    EXPECT_EQ(DRV_MEDIA_ClientStatus(bad), DRV_MEDIA_STATUS_INVALID);
    EXPECT_EQ(DRV_MEDIA_ReadSetOffset(bad, 0), DRV_MEDIA_STATUS_INVALID);
    // Reads and writes return 0 for a bad handle, just as they do at the end of a partition, while
    // the flush returns -1.
    EXPECT_EQ(DRV_MEDIA_Read(bad, &b, 1), 0);
    EXPECT_EQ(DRV_MEDIA_WriteSetOffset(bad, 0), DRV_MEDIA_STATUS_INVALID);
    EXPECT_EQ(DRV_MEDIA_Write(bad, &b, 1), 0);
    EXPECT_EQ(DRV_MEDIA_WriteFlush(bad), -1);
    EXPECT_EQ(DRV_MEDIA_PartitionSize(bad), 0u);
  }
  // The real client was left alone.
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_CLIENT_STATUS_READY);
  // Still refused, which shows that closing the copy did not release the real client's partition.
  EXPECT_EQ(OpenRw("nvpk2"), nullptr);
  EXPECT_EQ(DRV_MEDIA_PartitionSize(h), 32288u);
  DRV_MEDIA_Close(h);
  // A closed client is no client.
  EXPECT_EQ(DRV_MEDIA_Read(h, &b, 1), 0);
  EXPECT_EQ(DRV_MEDIA_ClientStatus(h), DRV_MEDIA_STATUS_INVALID);
}

// The board model programs the page image where this image's reader looks.
TEST(MediaTableWifi, ImagePartitionIsWhereTheBoardPutsIt) {
  // The image partition comes last of the three: 480 + 32288 = 32768, the end of the EEPROM.
  // Moving or resizing a partition before it shifts its start, and the board model's constants
  // must then follow.
  smtest::ExpectImagePartitionLast(3, sim::Eeprom::kImageOffsetWifi, sim::Eeprom::kImageSizeWifi);
}

}  // namespace

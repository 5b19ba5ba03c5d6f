// The file-system layer over the page-image reader on the board: start-up's
// sequence, the mount and chdir rules, bounded names and paths, and heap
// failures.
#include <cerrno>
#include <cstring>
#include <string>

#include "system/fs/nvpk.h"
#include "system/fs/sys_fs.h"
#include "tests/unit/system/fs/heap_fail.h"
#include "tests/unit/support/storage_fixture.h"

namespace {

// Passed by address, so SYS_FS_initialize receives a valid pointer to a zero word, not a null
// pointer.
const std::uint32_t kNoConfig = 0;

class FsTest : public smtest::StorageTest {
 protected:
  void TearDown() override {
    // The failure count is global and an ASSERT can leave a test while it is armed, so it is
    // disarmed before the clean-up and the next test can allocate.
    heapfail::Off();
    NVPKDeinit();
    StorageTest::TearDown();
  }

  // The image mounts stand on both sides of the trove mount, so /MyDrive1 is the first of them. An
  // ASSERT in here returns only from this helper; the calling test carries on.
  static void MountAll() {
    ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
    ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/MyDrive1", "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
    ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_TROVE_FS, "/TroveDisk1", "trove", SYS_FS_IO_INTENT_READWRITE, ""), 0);
    ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/Pages12345", "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
  }
};

// What start-up does, on an EEPROM that holds no image at all.
TEST_F(FsTest, BlankImageStillMounts) {
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  EXPECT_STREQ(SYS_FS_CurrentDirectory(), "");
  EXPECT_STREQ(SYS_FS_DefaultDirectory(), "");  // "/" was refused: nothing mounted
  // Zeroed so that the first strcat finds an empty string to append to.
  char path[257] = {};
  std::strcat(path, "/");
  std::strcat(path, "MyDrive1");
  ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, path, "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
  EXPECT_EQ(SYS_FS_chdir(path), 0);
  EXPECT_STREQ(SYS_FS_CurrentDirectory(), "/MyDrive1");
  EXPECT_EQ(NVPKOpen("index.htm"), NVPK_NO_HANDLE);  // every page a 404
}

TEST_F(FsTest, InitialiseFailsOnlyWhenTheReaderCannotStart) {
  // While this exclusive handle is open, initialise has to fail; once it is closed, the same call
  // succeeds.
  DRV_MEDIA_HANDLE holder = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2",
                                           DRV_MEDIA_IO_INTENT_WRITE | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
  ASSERT_NE(holder, nullptr);
  EXPECT_FALSE(SYS_FS_initialize(&kNoConfig));
  DRV_MEDIA_Close(holder);
  EXPECT_TRUE(SYS_FS_initialize(&kNoConfig));
}

// ---- Mounting ------------------------------------------------------------------------

struct MountCase {
  const char* type;
  // Kept as a plain number so that a row can hold 0 or several bits; it is cast at the call.
  unsigned flags;
  // 0 is mounted, -2 an unknown type, -3 refused flags.
  int result;
};

// Type names must match in full: both the shorter "nvpk" and the longer "nvpk2xyz" are refused.
// The flags need read or write, and exclusive is refused even beside read.
const MountCase kMounts[] = {
    {"nvpk2", SYS_FS_IO_INTENT_READ, 0},
    {"nvpk2", SYS_FS_IO_INTENT_WRITE, 0},
    {"trove", SYS_FS_IO_INTENT_READWRITE, 0},
    {"nvpk2", 0, -3},
    {"nvpk2", SYS_FS_IO_INTENT_NONBLOCKING, -3},
    {"nvpk2", SYS_FS_IO_INTENT_READ | SYS_FS_IO_INTENT_EXCLUSIVE, -3},
    {"fat", SYS_FS_IO_INTENT_READ, -2},
    {"nvpk", SYS_FS_IO_INTENT_READ, -2},
    {"nvpk2xyz", SYS_FS_IO_INTENT_READ, -2},
    {"", SYS_FS_IO_INTENT_READ, -2},
};

TEST_F(FsTest, MountChecksTypeThenFlags) {
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  for (const MountCase& c : kMounts) {
    SCOPED_TRACE(std::string(c.type) + "/" + std::to_string(c.flags));
    // Every row uses the same mount name with no unmount between, so a repeated name must not be
    // an error.
    EXPECT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/Any", c.type, static_cast<SYS_FS_IO_INTENT>(c.flags), nullptr),
              c.result);
  }
  // Type and flags are both wrong here; -2 rather than -3 shows that the type is checked first.
  EXPECT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/Any", "fat", static_cast<SYS_FS_IO_INTENT>(0), nullptr), -2);
}

// ---- Changing directory -----------------------------------------------------------------

struct ChdirCase {
  const char* path;
  int result;
  // Separates the two kinds of -1: a malformed path sets EINVAL, while a well-formed path that
  // cannot become current leaves errno at 0.
  bool einval;
};

// "Pages123zz" and the mounted "Pages12345" share their first 8 characters, "Pages123", so they
// match; "Pages12" has only 7 and does not.
const ChdirCase kChdirs[] = {
    {"/MyDrive1", 0, false},
    {"/MyDrive1/sub", 0, false},  // below the mount point: the mount point
    {"/MyDrive1/", 0, false},
    {"/MyDrive1/.", 0, false},    // a dot at the end is legal
    {"/MyDrive1/./sub", 0, false},
    {"  /MyDrive1", -1, false},   // absolute, but its first component is blank
    {"/MyDrive1//x", -1, true},
    {"/MyDrive1/a.b", -1, true},
    {"/MyDrive1/..", -1, true},
    {"/MyDrive1/...", -1, true},
    {"/My\x01Drive1", -1, true},
    {"/MyDrive1/\x7f", -1, true},
    {"/MyDrive1/\xc3\xa9t\xc3\xa9", -1, true},  // bytes from 0x80 count as control characters
    {"/Nothing", -1, false},
    {"/", -1, false},              // no mount is named "/"
    {"/TroveDisk1", -1, false},    // recorded, but cannot become current
    {"/Pages123zz", 0, false},     // names compare on 8 characters
    {"/Pages12", -1, false},
    {"sub", 0, false},             // relative: the current directory's type
    {"MyDrive1/x", 0, false},
};

TEST_F(FsTest, ChdirMakesTheFirstImageMountCurrent) {
  MountAll();
  for (const ChdirCase& c : kChdirs) {
    SCOPED_TRACE(c.path);
    // Gives the relative rows a current directory to start from, and the failing rows one that
    // they must leave unchanged.
    ASSERT_EQ(SYS_FS_chdir("/MyDrive1"), 0);
    // A successful call need not reset errno, so a value left by an earlier row would spoil the
    // check.
    errno = 0;
    EXPECT_EQ(SYS_FS_chdir(c.path), c.result);
    EXPECT_EQ(errno, c.einval ? EINVAL : 0);
    // Holds for "/Pages123zz" too: naming the later image mount succeeds, yet the first one
    // becomes current.
    EXPECT_STREQ(SYS_FS_CurrentDirectory(), "/MyDrive1");
  }
}

TEST_F(FsTest, RelativeChdirNeedsACurrentDirectory) {
  MountAll();
  EXPECT_EQ(SYS_FS_chdir("sub"), -1);
  EXPECT_STREQ(SYS_FS_CurrentDirectory(), "");
}

TEST_F(FsTest, SameNameTwiceTheEarlierRecordWins) {
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_TROVE_FS, "/TroveDisk1", "trove", SYS_FS_IO_INTENT_READ, ""), 0);
  // "TroveDis" is exactly the 8 characters compared, so it finds the trove record, which cannot
  // become current. "TroveDisk2" below shares them and is therefore the same name to the lookup.
  EXPECT_EQ(SYS_FS_chdir("/TroveDis"), -1);
  EXPECT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/TroveDisk2", "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
  EXPECT_EQ(SYS_FS_chdir("/TroveDisk2"), -1);  // the earlier record wins the lookup
}

TEST_F(FsTest, DefaultDirectoryFollowsASuccessfulChange) {
  MountAll();
  EXPECT_EQ(SYS_FS_setdefdir("/Nothing"), -1);
  EXPECT_STREQ(SYS_FS_DefaultDirectory(), "");
  // The default takes the directory that became current, not the path given, hence /MyDrive1
  // below.
  EXPECT_EQ(SYS_FS_setdefdir("/Pages12345/x"), 0);
  EXPECT_STREQ(SYS_FS_DefaultDirectory(), "/MyDrive1");
  EXPECT_STREQ(SYS_FS_CurrentDirectory(), "/MyDrive1");
}

TEST_F(FsTest, InitialiseStartsFromNothing) {
  MountAll();
  ASSERT_EQ(SYS_FS_chdir("/MyDrive1"), 0);
  // Watching starts after the first start and its mounts, so their blocks are not counted. Of the
  // two starts that follow, only the last one's three blocks may remain; a leak of the other's
  // would give 6.
  heapfail::Watch();
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  EXPECT_STREQ(SYS_FS_CurrentDirectory(), "");
  EXPECT_EQ(SYS_FS_chdir("/MyDrive1"), -1);
  // What the earlier start allocated is let go, not kept beside the new.
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  EXPECT_EQ(heapfail::Outstanding(), 3u);
}

TEST_F(FsTest, LongNamesAndPathsAreCut) {
  ASSERT_TRUE(SYS_FS_initialize(&kNoConfig));
  // 300 characters with the slash; the stored name keeps 256, the slash and 255 of the x's.
  const std::string target = "/" + std::string(299, 'x');
  ASSERT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, target.c_str(), "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
  EXPECT_EQ(SYS_FS_chdir("/xxxxxxxx"), 0);
  EXPECT_EQ(std::string(SYS_FS_CurrentDirectory()), target.substr(0, 256));
  // A path of 300 characters is looked up by its first 256.
  const std::string deep = "/xxxxxxxxzz/" + std::string(288, 'y');
  EXPECT_EQ(SYS_FS_chdir(deep.c_str()), 0);
  // Here the single component is itself longer than the limit, and still matches on its first 8
  // characters.
  const std::string component = "/" + std::string(400, 'x');
  EXPECT_EQ(SYS_FS_chdir(component.c_str()), 0);
}

// ---- Heap failures -------------------------------------------------------------------------

TEST_F(FsTest, HeapFailureInInitialiseLeavesNothingAllocated) {
  // Fails the first, second and third allocation in turn, so n blocks are already held at the
  // failure and must be given back: for n = 2, two of them.
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    heapfail::Watch();
    heapfail::FailAfter(n);
    EXPECT_FALSE(SYS_FS_initialize(&kNoConfig));
    heapfail::Off();
    // Shows that the armed allocation was really reached, so the start failed for that reason.
    EXPECT_EQ(heapfail::Failed(), 1u);
    EXPECT_EQ(heapfail::Outstanding(), 0u);
  }
  heapfail::Watch();
  EXPECT_TRUE(SYS_FS_initialize(&kNoConfig));
  EXPECT_EQ(heapfail::Outstanding(), 3u);  // registry, descriptor, descriptor slots
}

TEST_F(FsTest, HeapFailureInMountKeepsTheRecords) {
  MountAll();
  // Armed only after MountAll, so the failure falls on the first allocation of the fourth mount.
  heapfail::FailAfter(0);
  EXPECT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/Later", "nvpk2", SYS_FS_IO_INTENT_READ, ""), -1);
  heapfail::Off();
  // The failed mount must leave no partial record, and the earlier mounts must still be found.
  EXPECT_EQ(SYS_FS_chdir("/Later"), -1);
  EXPECT_EQ(SYS_FS_chdir("/Pages12345"), 0);
  EXPECT_EQ(SYS_FS_chdir("/MyDrive1"), 0);
  // The same mount succeeds once memory is back, so the failure has not damaged the records.
  EXPECT_EQ(SYS_FS_mount(SYS_FS_MEDIA_EEPROM, "/Later", "nvpk2", SYS_FS_IO_INTENT_READ, ""), 0);
  EXPECT_EQ(SYS_FS_chdir("/Later"), 0);
}

}  // namespace

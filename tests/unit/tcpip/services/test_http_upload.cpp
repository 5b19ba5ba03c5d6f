// The page-image upload at "/nvpkupload": an image posted as the one part
// of a multipart/form-data body replaces the image partition and is served
// at once; a refused, broken or interrupted upload leaves the old image
// (when nothing was written yet) or an empty one (every page 404 with the
// link to the upload form), never one that the reader would serve half
// written; the login stays required.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/devices/eeprom.h"
#include "system/drivers/drv_media.h"
#include "tests/unit/tcpip/services/http_fixture.h"
#include "tests/unit/tcpip/services/test_app.h"

namespace {

using httptest::BuildImage;
using httptest::Bytes;
using httptest::File;
using httptest::Options;
using httptest::Reply;

// "u:p", the test application's login.
constexpr char kLogin[] = "Authorization: Basic dTpw\r\n";
constexpr char kBoundary[] = "------------------------8d3a5c0ffee1b2";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The body a browser or curl -F i=@file sends: the opening delimiter, the
// part's headers, the file, the closing delimiter.
std::string Part(const std::string& file) {
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"i\"; filename=\"site.nvpk\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file + "\r\n--" + kBoundary + "--\r\n";
}
// Where the file starts in such a body.
std::size_t FileStart() { return Part("").find("\r\n\r\n") + 4; }

std::string Head(const std::string& lengthLine, const std::string& login = kLogin,
                 const std::string& path = "/nvpkupload") {
  return "POST " + path + " HTTP/1.1\r\nHost: board\r\n" + login +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" + lengthLine + "\r\n";
}
std::string Post(const std::string& body, const std::string& path = "/nvpkupload") {
  return Head("Content-Length: " + std::to_string(body.size()) + "\r\n", kLogin, path) + body;
}

void SetLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

const std::vector<File> kOldSite = {{"index.htm", "old home"}, {"old.txt", "old"}};

// Eleven files and an index file: the check of the FAT records takes more
// than one pass.
std::vector<File> NewSite(const std::string& home = "new home") {
  std::vector<File> site = {{"index.htm", home + " ~1~"}};
  for (int i = 0; i < 10; ++i) {
    site.push_back({"f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
  }
  return site;
}

Options Paced(std::size_t segment = 256) {
  Options o;
  o.paced = true;
  o.segment = segment;
  return o;
}

class Upload : public httptest::HttpTest {
 protected:
  Upload() { site_ = kOldSite; }
  void SetUp() override {
    testapp::Reset();
    HttpTest::SetUp();
  }
  void TearDown() override {
    // The fixture's end opens files of the image; a test that left the
    // partition without one has checked that already.
    if (FreeHandles() == 0) LoadSite(site_);
    HttpTest::TearDown();
  }

  static std::string Ok() { return HTTPResponseText(HTTP_NVPK_OK); }
  static std::string Error() { return HTTPResponseText(HTTP_NVPK_ERROR); }

  void ExpectOldImage() {
    const Bytes old = BuildImage(kOldSite);
    EXPECT_EQ(Partition(old.size()), old);
    EXPECT_EQ(Get("/").Body(), "old home");
  }
  // No image: the header still zeros, every page 404 with the link to the
  // upload form, the reader running on it (it holds the partition) and no
  // write client left.
  void ExpectEmptyImage() {
    EXPECT_EQ(Partition(6), Bytes(6, 0));
    EXPECT_EQ(Get("/").bytes, HTTPResponseText(HTTP_NOT_FOUND));
    EXPECT_EQ(Get("/f1.txt").StatusLine(), "HTTP/1.1 404 Not found");
    ExpectReaderRunning();
  }
  void ExpectReaderRunning() {
    for (int i = 0; i < httpConnNo; ++i) EXPECT_EQ(Record(i)->mediaHndl, nullptr) << "record " << i;
    DRV_MEDIA_HANDLE h = DRV_MEDIA_Open(DRV_MEDIA_DEFAULT, "nvpk2",
                                        DRV_MEDIA_IO_INTENT_READ | DRV_MEDIA_IO_INTENT_EXCLUSIVE);
    EXPECT_EQ(h, nullptr) << "the image reader holds the partition";
    if (h != nullptr) DRV_MEDIA_Close(h);
  }
  void ExpectNewImage(const std::string& home = "new home") {
    EXPECT_EQ(Get("/").Body(), home + " <1>");
    EXPECT_EQ(Get("/f9.txt").Body(), "file 9");
    EXPECT_EQ(Get("/old.txt").StatusLine(), "HTTP/1.1 404 Not found");
  }
  // Who holds the partition for writing now.
  HTTP_CONN* Writer() {
    for (int i = 0; i < httpConnNo; ++i) {
      if (Record(i)->mediaHndl != nullptr) return Record(i);
    }
    return nullptr;
  }
};

// ---- A good image ------------------------------------------------------------------------------

TEST_F(Upload, ANewImageIsServedAtOnce) {
  struct Case {
    const char* what;
    std::string path;
    Options o;
  };
  const Case cases[] = {
      {"segments of 256 bytes", "/nvpkupload", Paced()},
      {"one byte a segment", "/nvpkupload", Paced(1)},
      {"segments of 3 bytes (blank line split two ways)", "/nvpkupload", Paced(3)},
      // The query of the upload path is not read: it is the upload.
      {"a query on the path", "/nvpkupload?x=1", Paced(500)},
  };
  const std::size_t baseline = TCPIP_HEAP_FreeSize(Heap());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadSite(kOldSite);
    ExpectOldImage();
    const Bytes image = BuildImage(NewSite());
    const std::string body = Part(Str(image));
    const Reply r = Request(Post(body, c.path), c.o);
    EXPECT_EQ(r.bytes, Ok());
    EXPECT_TRUE(r.finished);
    ExpectNewImage();
    // The image, and behind it the closing delimiter (never read).
    EXPECT_EQ(Str(Partition(body.size() - FileStart())), body.substr(FileStart()));
    EXPECT_TRUE(testapp::calls().executeGet.empty());
    EXPECT_EQ(testapp::calls().executePost, 0);
    EXPECT_EQ(TCPIP_HEAP_FreeSize(Heap()), baseline);
  }
}

// CR LF in one segment, CR LF in the next: the blank line that ends the
// part's headers is still found.
TEST_F(Upload, ABlankLineSplitAcrossSegments) {
  const std::string request = Post(Part(Str(BuildImage(NewSite()))));
  const std::size_t blank = request.find("\r\n\r\n", request.find("\r\n\r\n") + 4);
  tcptest::Peer p = NewPeer();
  ASSERT_TRUE(Connect(p));
  SendPaced(p, request.substr(0, blank + 2));
  Run(50);
  SendPaced(p, request.substr(blank + 2), 400);
  Reply r;
  Collect(p, &r, 5000, true);
  EXPECT_EQ(r.bytes, Ok());
  ExpectNewImage();
}

// ---- Refused images ----------------------------------------------------------------------------

TEST_F(Upload, RefusedImagesLeaveTheOldOrAnEmptyImage) {
  const Bytes good = BuildImage(NewSite());
  const std::uint16_t n = static_cast<std::uint16_t>(good[6] | good[7] << 8);
  const std::size_t last = NVPKFATRecordAt(n, static_cast<std::uint16_t>(n - 1));
  auto changed = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    SetLe32(b, at, v);
    return Part(Str(b));
  };
  Bytes version = good;
  version[5] = 0;  // 2.0
  const std::string body = Part(Str(good));
  const std::uint32_t received = static_cast<std::uint32_t>(body.size() - FileStart());
  Bytes tooMany = good;
  tooMany[6] = 0xE8;  // 1000 files
  tooMany[7] = 0x03;
  std::string huge(sim::Eeprom::kImageSizeEthernet, 'x');
  const std::string tooLarge = Part(Str(BuildImage({{"index.htm", huge}})));

  struct Case {
    const char* what;
    std::string request;
    bool oldKept;  // else the image is empty
  };
  const Case cases[] = {
      // Nothing is written for these: the old image stays.
      {"another version", Post(Part(Str(version))), true},
      {"another format", Post(Part("GIF89a" + std::string(300, '\1'))), true},
      {"no Content-Length", Head("") + body, true},
      {"Content-Length 0", Head("Content-Length: 0\r\n") + body, true},
      {"Content-Length 0 and no body", Head("Content-Length: 0\r\n"), true},
      {"Content-Length short of the part's headers", Head("Content-Length: 40\r\n") + body, true},
      {"Content-Length short of the image's header",
       Head("Content-Length: " + std::to_string(FileStart() + 3) + "\r\n") + body, true},
      // These are written and fail the check: the header stays zeros.
      {"Content-Length ending in the tables",
       Head("Content-Length: " + std::to_string(FileStart() + 60) + "\r\n") + body, false},
      {"tables beyond the image", Post(Part(Str(tooMany))), false},
      {"a name beyond the image", Post(changed(last + 0, received)), false},
      {"a name that does not end within the image", Post(changed(last + 0, received - 6)), false},
      {"content beyond the image", Post(changed(last + 8, received)), false},
      {"content that wraps the offset", Post(changed(last + 4, 0xFFFFFFF0u)), false},
      {"larger than the partition", Post(tooLarge), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadSite(kOldSite);
    const Reply r = Request(c.request, Paced(500));
    EXPECT_EQ(r.bytes, Error());
    EXPECT_TRUE(r.finished);
    if (c.oldKept) {
      ExpectOldImage();
    } else {
      ExpectEmptyImage();
    }
  }
  // The form still works on an empty image.
  EXPECT_EQ(Request("GET /nvpkupload HTTP/1.1\r\n" + std::string(kLogin) + "\r\n").bytes,
            HTTPResponseText(HTTP_NVPK_FORM));
  EXPECT_EQ(Request(Post(body), Paced()).bytes, Ok());
  ExpectNewImage();
}

// A body that ends within its announced length before the image starts is
// answered 500 at once: what the upload waits for can never come.
TEST_F(Upload, ABodyEndingBeforeTheImageIs500) {
  const Reply r = Request(Post("--x\r\nContent-Type: a\r\n\r\nNVP"));
  EXPECT_EQ(r.bytes, HTTPResponseText(HTTP_INTERNAL_SERVER_ERROR));
  EXPECT_LT(r.msToClose, 1000u);
  ExpectOldImage();
}

// ---- The EEPROM failing ------------------------------------------------------------------------

// A write the medium does not complete is a failed upload, not a
// successful one, even when the part recovers for the rest of the image.
TEST_F(Upload, AWriteFailureIsAnError) {
  std::vector<File> site = NewSite();
  site.push_back({"big.txt", std::string(3000, 'b')});
  const std::string request = Post(Part(Str(BuildImage(site))));
  const std::size_t half = request.size() / 2;
  struct Case {
    const char* what;
    std::size_t before;  // bytes sent before the part stops writing
    std::size_t stuck;   // bytes sent while it does not (0: all the rest)
    bool oldKept;
  };
  const Case cases[] = {
      {"stuck busy before the header", 0, 0, true},
      {"stuck busy half-way", half, 0, false},
      {"stuck busy for a moment half-way", half, 256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadSite(kOldSite);
    tcptest::Peer p = NewPeer();
    ASSERT_TRUE(Connect(p));
    SendPaced(p, request.substr(0, c.before), 256);
    Run(20);
    Chip().InjectFault(sim::Eeprom::Fault::kStuckBusy);
    SendPaced(p, request.substr(c.before, c.stuck == 0 ? std::string::npos : c.stuck), 256);
    Run(20);
    Chip().InjectFault(sim::Eeprom::Fault::kNone);
    if (c.stuck != 0) SendPaced(p, request.substr(c.before + c.stuck), 256);
    Reply r;
    Collect(p, &r, 5000, true);
    EXPECT_EQ(r.bytes, Error());
    // The reader restarted while the part was stuck; it starts again as at
    // the next reset.
    ASSERT_TRUE(NVPKInit());
    if (c.oldKept) {
      ExpectOldImage();
    } else {
      ExpectEmptyImage();
    }
  }
}

// ---- Interrupted uploads -----------------------------------------------------------------------

TEST_F(Upload, AnInterruptedUploadLeavesAnEmptyImageAndTheReaderRunning) {
  enum class Cut { kReset, kFin, kSilence };
  struct Case {
    const char* what;
    Cut cut;
  };
  const Case cases[] = {
      {"the client resets", Cut::kReset},
      {"the client closes its side", Cut::kFin},
      {"the client falls silent for the time-out", Cut::kSilence},
  };
  const std::string request = Post(Part(Str(BuildImage(NewSite()))));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadSite(kOldSite);
    tcptest::Peer p = NewPeer();
    ASSERT_TRUE(Connect(p));
    SendPaced(p, request.substr(0, request.size() / 2), 256);
    Run(20);
    ASSERT_NE(Writer(), nullptr) << "the upload is writing";
    EXPECT_EQ(Get("/").StatusLine(), "HTTP/1.1 404 Not found") << "the reader is stopped meanwhile";
    Reply r;
    switch (c.cut) {
      case Cut::kReset:
        Abort(p);
        Run(20);
        break;
      case Cut::kFin:
        SendFin(p);
        // The board closes its side 200 ms later (the close completes
        // with the client's acknowledgement).
        Collect(p, &r, 2000, false);
        break;
      case Cut::kSilence:
        Collect(p, &r, 44000, false);
        EXPECT_NE(Writer(), nullptr) << "not before the time-out";
        Collect(p, &r, 3000, true);
        EXPECT_TRUE(r.finished);
        break;
    }
    EXPECT_EQ(r.bytes, "") << "no answer";
    ExpectEmptyImage();
    // A new upload works.
    EXPECT_EQ(Request(Post(Part(Str(BuildImage(NewSite("again"))))), Paced()).bytes, Ok());
    ExpectNewImage("again");
  }
}

// The partition has one writer: a second upload during the first gets the
// error page and leaves the first alone, whose image is then served.
TEST_F(Upload, ASecondUploadDuringTheFirst) {
  const std::string first = Post(Part(Str(BuildImage(NewSite("first")))));
  tcptest::Peer a = NewPeer();
  ASSERT_TRUE(Connect(a));
  SendPaced(a, first.substr(0, first.size() / 2), 256);
  Run(20);
  HTTP_CONN* writer = Writer();
  ASSERT_NE(writer, nullptr);

  const Reply second = Request(Post(Part(Str(BuildImage(NewSite("second"))))), Paced());
  EXPECT_EQ(second.bytes, Error());
  EXPECT_EQ(Writer(), writer) << "the first still writes";

  SendPaced(a, first.substr(first.size() / 2), 256);
  Reply r;
  Collect(a, &r, 5000, true);
  EXPECT_EQ(r.bytes, Ok());
  ExpectNewImage("first");
  ExpectReaderRunning();
}

// ---- The login ---------------------------------------------------------------------------------

TEST_F(Upload, TheUploadNeedsTheLogin) {
  const std::string body = Part(Str(BuildImage(NewSite())));
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string requests[] = {
      "GET /nvpkupload HTTP/1.1\r\n\r\n",
      "GET /nvpkupload HTTP/1.1\r\nAuthorization: Basic dTpx\r\n\r\n",  // u:q
      Head(length, "") + body,
      Head(length, "Authorization: Basic dTpx\r\n") + body,
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 60));
    const Reply r = Request(request, Paced());
    EXPECT_EQ(r.bytes, HTTPResponseText(HTTP_UNAUTHORIZED));
    EXPECT_EQ(Writer(), nullptr);
    ExpectOldImage();
  }
}

}  // namespace

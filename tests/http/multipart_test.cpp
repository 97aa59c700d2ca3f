// The streaming multipart reader over bodies that arrive in small pieces,
// so that delimiters and headers are split across reads.
#include <gtest/gtest.h>

#include "http/multipart.h"

namespace velk::http {
namespace {

// Hands out at most step_ bytes a call whatever the buffer's size, so a delimiter can be cut at
// any place. Once all is read the minimum is 0, which means the end of the body.
class Trickle : public BodySource {
 public:
  Trickle(std::string s, std::size_t step) : s_(std::move(s)), step_(step) {}
  Result<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), s_.size() - pos_, step_});
    std::copy_n(s_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t pos_ = 0;
  std::size_t step_;
};

// The request owns the body source, so each test keeps it alive for as long as the reader opened
// on it.
Request formRequest(std::string body, std::size_t step, std::string type = "multipart/form-data; boundary=\"b1\"") {
  Headers h;
  h.set("Content-Type", type);
  auto r = Request::make("POST", "/x", h);
  r->setBody(Body(std::make_unique<Trickle>(std::move(body), step)));
  return std::move(*r);
}

// "true", "false" or the error's text.
std::string next(MultipartReader& form) {
  // The outer result tells an error from an answer; the bool inside tells a new part from the end
  // of the form.
  auto r = form.nextPart();
  return r ? (*r ? "true" : "false") : r.error().message();
}

std::string readPart(MultipartReader& form) {
  std::string out;
  char buf[5];
  for (;;) {
    auto n = form.read(std::span<char>(buf, sizeof buf));
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(Multipart, PartsInOrderWhateverThePieces) {
  // Both parts hold text that begins like a delimiter: --b before a quote, and --b1 before an x.
  // Neither may end its part. Spaces after a real --b1 are allowed, and the preamble and epilogue
  // belong to no part.
  const std::string body =
      "preamble\r\n--b1\r\nContent-Disposition: form-data; name=\"manifest\"\r\n\r\n{\"a\":\"\r\n--b\"}\r\n--b1  \r\n"
      "content-disposition: form-data; name=artifact; filename=\"C:\\\\x\\\\file.exe\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n\r\n--b1x\r\n--b1--\r\nepilogue";
  for (std::size_t step : {1, 2, 3, 7, 100}) {
    Request r = formRequest(body, step);
    auto form = MultipartReader::open(r);
    ASSERT_TRUE(form);
    ASSERT_EQ(next(*form), "true") << step;
    EXPECT_EQ(form->formName(), "manifest");
    EXPECT_EQ(form->fileName(), "");
    EXPECT_EQ(readPart(*form), "{\"a\":\"\r\n--b\"}") << step;
    ASSERT_EQ(next(*form), "true") << step;
    EXPECT_EQ(form->formName(), "artifact");
    EXPECT_EQ(form->fileName(), "file.exe");
    EXPECT_EQ(readPart(*form), "\r\n--b1x") << step;
    EXPECT_EQ(next(*form), "false") << step;
  }
}

TEST(Multipart, AnUnreadPartIsSkipped) {
  Request r = formRequest(
      "--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nskipped\r\n--b1\r\n"
      "Content-Disposition: form-data; name=\"b\"\r\n\r\nkept\r\n--b1--\r\n",
      3);
  auto form = MultipartReader::open(r);
  ASSERT_TRUE(form);
  ASSERT_TRUE(*form->nextPart());
  // The first part's data was not read, so this call has to pass over it to the next delimiter.
  ASSERT_TRUE(*form->nextPart());
  EXPECT_EQ(form->formName(), "b");
  EXPECT_EQ(readPart(*form), "kept");
}

TEST(Multipart, RefusesWhatIsNoForm) {
  Request json = formRequest("{}", 10, "application/json");
  EXPECT_FALSE(MultipartReader::open(json));
  Request noBoundary = formRequest("", 10, "multipart/form-data");
  EXPECT_FALSE(MultipartReader::open(noBoundary));
  Request cut = formRequest("--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end", 4);
  auto form = MultipartReader::open(cut);
  ASSERT_TRUE(form);
  ASSERT_TRUE(*form->nextPart());
  char buf[64];
  // Starts above 0 so that the loop runs. It must end with an error, not 0, or a body cut off
  // inside a part would pass for a complete one.
  Result<std::size_t> n = 1;
  while (n && *n > 0) n = form->read(std::span<char>(buf, sizeof buf));
  EXPECT_FALSE(n);
  Request empty = formRequest("", 4);
  auto none = MultipartReader::open(empty);
  ASSERT_TRUE(none);
  // A body without a single delimiter is an error, not a form with no parts.
  EXPECT_FALSE(none->nextPart());
}

}  // namespace
}  // namespace velk::http

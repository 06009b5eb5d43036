// Stand-ins for what the receive loop drives: decoder, window, speakers, clipboard, text lines.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/receive/receive_ports.h"
#include "support/status_text.h"

namespace nyro::client {

// Copies every frame and its (hevc, full_color) flags, then runs on_decode before choosing the
// outcome, so the hook also sees a failing frame. fail_next fails one call and resets itself; a
// success returns `presented`.
class FakeDecoder final : public VideoDecoder {
 public:
  Result<std::uint32_t> decode(std::span<const std::uint8_t> frame, bool hevc,
                               bool full_color) override {
    frames.emplace_back(frame.begin(), frame.end());
    formats.push_back({hevc, full_color});
    if (on_decode) on_decode();
    if (fail_next) {
      fail_next = false;
      return fail("bad bitstream");
    }
    return presented;
  }
  // Records every requested size, including the ones refused while resize_fails is set.
  Status resize(std::uint32_t width, std::uint32_t height) override {
    sizes.emplace_back(width, height);
    if (resize_fails) return fail("no device");
    return {};
  }

  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::pair<bool, bool>> formats;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::uint32_t presented = 1;
  bool fail_next = false;
  // Runs on the decoding thread after each frame, so it may look at what that thread owns.
  std::function<void()> on_decode;
  bool resize_fails = false;
};

// client_size returns whatever the test stored in `size`. Each show_stats call appends to overlays
// and titles together, so the two stay index-aligned.
class FakeWindow final : public WindowPort {
 public:
  std::pair<std::uint32_t, std::uint32_t> client_size() override { return size; }
  void show_stats(const std::string& overlay, const std::string& title) override {
    overlays.push_back(overlay);
    titles.push_back(title);
  }
  void show_cursor(bool hidden, std::optional<CursorImage> image) override {
    cursors.push_back({hidden, std::move(image)});
  }
  void close() override { ++closes; }

  std::pair<std::uint32_t, std::uint32_t> size{0, 0};
  std::vector<std::string> overlays, titles;
  struct Cursor {
    bool hidden;
    std::optional<CursorImage> image;
  };
  std::vector<Cursor> cursors;
  int closes = 0;
};

class FakeSound final : public SoundPort {
 public:
  // A stream keeps a reference to its FakeSound and logs only byte counts there, so the FakeSound
  // must outlive every stream it opened.
  class Stream final : public SoundStream {
   public:
    explicit Stream(FakeSound& owner) : owner_(owner) {}
    void play(std::span<const std::uint8_t> frames) override {
      owner_.played.push_back(frames.size());
    }

   private:
    FakeSound& owner_;
  };
  // The rate is logged even when opening fails.
  Result<std::unique_ptr<SoundStream>> open(std::uint32_t rate) override {
    opened.push_back(rate);
    if (fails) return fail("no sound server");
    return std::unique_ptr<SoundStream>(std::make_unique<Stream>(*this));
  }

  bool fails = false;
  std::vector<std::uint32_t> opened;
  std::vector<std::size_t> played;  // bytes per packet
};

class FakeClipboard final : public ClipboardPort {
 public:
  // With `fail` set nothing is recorded, and the false return tells the caller the text was not
  // stored.
  bool set(const std::string& text) override {
    if (fail) return false;
    texts.push_back(text);
    return true;
  }
  std::vector<std::string> texts;
  bool fail = false;  // writes do not reach the clipboard
};

// Standard output's lines as they would stand there, without their line feeds.
class RecordingLines final : public Lines {
 public:
  // Status lines pass through line_text so out_ holds their text alongside print's; error lines
  // are kept apart in err_.
  void status(const proto::StatusLine& line) override { out_.push_back(test::line_text(line)); }
  void print(std::string_view text) override { out_.emplace_back(text); }
  void err(std::string_view line) override { err_.emplace_back(line); }
  std::vector<std::string> out_, err_;
};

}  // namespace nyro::client

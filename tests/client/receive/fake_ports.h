// Every port a Receiver drives as a fake, but the sender: each test sends through its own.
#pragma once

#include "client/input/fake_pads.h"
#include "client/receive/receive_fakes.h"
#include "client/receive/receiver.h"

namespace nyro::client {

struct FakePorts {
  ReceivePorts with(Sender& sender) {
    return ReceivePorts{sender, decoder, window, sound, pads, clipboard, lines};
  }

  FakeDecoder decoder;
  FakeWindow window;
  FakeSound sound;
  FakePads pads;
  FakeClipboard clipboard;
  RecordingLines lines;
};

}  // namespace nyro::client

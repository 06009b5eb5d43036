// What the main loop does with each host command, link result and clipboard change.
#include <string>

#include "clip/payload.h"
#include "host/host.h"
#include "host/link_text.h"
#include "host/stream/fanout.h"
#include "proto/wire.h"

namespace nyro::host {

namespace {
// Each host command is applied on the main loop by visiting the Command variant with one lambda
// per alternative, joined by this Overload helper. Accept and Deny move a pending join request
// into decisions_. Share, Kick and Kbm act on the room. A clipboard change comes back as a
// ClipTaken command and ends in send_clip. A link offer is made away from the loop: LinkSwitch
// increments link_generation_, and the result returns as a LinkReady command that on_link_ready
// drops unless its generation still matches. Stop empties the room and sets stopped_.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

void Host::handle_command(Command command) {
  // The owner's answer to a join request, kept for the device that asked.
  const auto answer = [&](std::uint64_t token, bool accepted) {
    // Only a token with a live request can be answered, so a second Accept or Deny after the first
    // finds nothing and does nothing.
    const auto request = requests_.find(token);
    if (request == requests_.end()) return;
    // The decision keeps the request's asker, so it serves that key's next hello. A later answer
    // for the same token replaces an earlier one.
    decisions_[token] = Decision{accepted, request->second.asker, s_.clock.now()};
    requests_.erase(request);
    s_.out.status(proto::StatusLine("resolved").field("token", token));
  };
  std::visit(
      Overload{
          [&](command::Share& c) {
            share_name_ = c.exe;
            share_window_ = c.window;
            // share_target reads the two fields set just above, so they must be assigned before
            // the room is retargeted.
            room_.retarget(share_target());
            s_.out.print("[host] sharing " + (c.exe.empty() && c.window == 0
                                                  ? std::string("the whole screen")
                                                  : c.exe));
          },
          [&](command::Accept& c) { answer(c.token, true); },
          [&](command::Deny& c) { answer(c.token, false); },
          [&](command::Kick& c) {
            // A token that no guest plays under is ignored.
            if (auto i = room_.find_token(c.token)) room_.leave(*i, " (removed by the PC)");
          },
          [&](command::Kbm& c) {
            if (auto i = room_.find_token(c.token)) {
              Guest& g = room_.guest(*i);
              g.kbm = c.on;
              // What the guest holds down now would stay down until its next input.
              if (!c.on && g.injector) g.injector->release_held();
              s_.out.status(proto::StatusLine("kbm").field("token", c.token).field("on", c.on));
            }
          },
          [&](command::ClipChanged&) {
            // The channel is captured by shared pointer, so the text is handled when its ClipTaken
            // command is drained on the main loop, not inside the callback.
            auto channel = commands_;
            s_.clipboard.take_change([channel](std::optional<std::string> text) {
              if (text) channel->send(command::ClipTaken{std::move(*text)});
            });
          },
          [&](command::ClipTaken& c) { send_clip(c.text); },
          [&](command::ClipWritten& c) {
            s_.out.status(proto::StatusLine("clip")
                              .word("got")
                              .field("id", c.id)
                              .field("bytes", c.bytes)
                              .field("from", c.from));
          },
          [&](command::LinkSwitch& c) {
            if (c.on) {
              // Only one offer is made at a time. Once its result has arrived, link_running_ is
              // false again and another `on` starts a new offer.
              if (link_running_) return;
              s_.out.status(proto::StatusLine("link").field("state", "starting"));
              link_running_ = true;
              // The generation tags this offer's result, and every later switch increments it. For
              // example, on (generation 1) then off (generation 2) makes the result tagged 1 be
              // dropped in on_link_ready.
              const auto generation = ++link_generation_;
              auto channel = commands_;
              s_.links.start_offer([channel, generation](Result<link::Hosted> result) {
                channel->send(command::LinkReady{
                    generation, std::make_shared<Result<link::Hosted>>(std::move(result))});
              });
              return;
            }
            // Off: an offer still being made is cancelled; its late result is dropped.
            ++link_generation_;
            link_running_ = false;
            hosted_.reset();
            // Keys learned through the link and the guests who came through it go with the link.
            pairing_.forget_link_keys();
            remove_link_guests(" (the link was closed)");
            s_.out.status(proto::StatusLine("link").field("state", "off"));
          },
          [&](command::CloudPair& c) { on_cloud_pair(std::move(c)); },
          [&](command::Stop& c) {
            s_.out.print("[host] stopping: " + c.why);
            room_.leave_all(" (the host stopped)");
            stopped_ = true;
          },
          [&](command::LinkReady& c) { on_link_ready(std::move(c)); },
      },
      command);
}

void Host::remove_link_guests(std::string_view reason) {
  for (std::size_t i = 0; i < room_.guests().size();) {
    // leave removes guest i, and the next guest shifts into index i, so the index only advances
    // past guests that stay.
    if (room_.guests()[i].net) {
      room_.leave(i, reason);
    } else {
      ++i;
    }
  }
}

void Host::on_link_ready(command::LinkReady ready) {
  if (ready.generation != link_generation_ || !ready.result) return;  // cancelled by `link off`
  // The awaited offer has ended either way, so a new `link on` may start another. The previous
  // link's keys and guests are dropped before the new link is kept.
  link_running_ = false;
  pairing_.forget_link_keys();
  remove_link_guests(" (the link changed)");
  auto& result = *ready.result;
  if (result) {
    link::Hosted offer = std::move(result.value());
    s_.out.print("[host] internet link: " + offer.url);
    s_.out.status(proto::StatusLine("link").field("url", link_text(offer)));
    hosted_ = std::move(offer);
  } else {
    hosted_.reset();
    s_.out.print("[host] internet link failed: " + result.error());
    s_.out.status(proto::StatusLine("link").field("error", result.error()));
  }
}

void Host::on_cloud_pair(command::CloudPair pair) {
  const auto now = s_.clock.now();
  // Offers at least kOfferLife old are dropped before the new one is added.
  std::erase_if(offers_, [&](const Offer& o) { return now - o.time >= kOfferLife; });
  // The offer is recorded before the relay room is opened, so it stays even when opening fails.
  offers_.push_back(Offer{wire::session_pair_key(pair.secret), pair.own, pair.label, now});
  auto room = s_.links.open_room(pair.relay, pair.room);
  if (!room) {
    s_.out.print("[host] relay room failed: " + room.error());
    return;
  }
  s_.out.print("[host] " + pair.label + " (" + (pair.own ? "your account" : "a friend") +
               ") is connecting through the relay");
  // At most eight relay rooms are kept; the ninth pushes out the oldest.
  if (relay_rooms_.size() >= 8) relay_rooms_.pop_front();  // its room thread stops
  relay_rooms_.push_back(std::move(*room));
}

void Host::send_clip(const std::string& text) {
  // The counter rises once per clip even when no guest is allowed the keyboard, so each id names
  // one copied text.
  ++clip_counter_;
  const auto payload = clip::encode(clip_counter_, text);
  std::size_t count = 0;
  for (const auto& g : room_.guests()) {
    if (!g.kbm) continue;
    // Each allowed guest gets the same payload, with the same id, three times; count counts
    // guests, not packets.
    for (int i = 0; i < 3; ++i) g.link->send(proto::PacketKind::ClipboardText, payload);
    ++count;
  }
  s_.out.status(proto::StatusLine("clip")
                    .word("sent")
                    .field("id", clip_counter_)
                    .field("bytes", text.size())
                    .field("players", count));
}

}  // namespace nyro::host

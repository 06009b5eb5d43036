// Replies of the X server, owned: XCB hands each reply (and each error) over to be freed.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace nyro::x11 {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for the answer to one request, as in reply(c, xcb_get_geometry_reply, cookie). Null when
// the request failed; its error goes to *error when one is passed, else it is dropped.
template <class T, class Cookie>
Reply<T> reply(xcb_connection_t* c, T* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
               Cookie cookie, Reply<xcb_generic_error_t>* error = nullptr) {
  xcb_generic_error_t* e = nullptr;
  Reply<T> answer(get(c, cookie, &e));
  Reply<xcb_generic_error_t> owned(e);
  if (error != nullptr) *error = std::move(owned);
  return answer;
}

}  // namespace nyro::x11

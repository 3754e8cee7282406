// Lets a timed refresh wait for the load of the same address still arriving.
#pragma once

#include <sigc++/connection.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace units::web {

// What the engine does (WebKitGTK 2.50.6): a navigation asked while the
// view is still loading stops that load at once, whether or not it is of
// the same address. A page that takes longer to arrive than the refresh
// interval is so cut off by every tick, no document of it ever completes,
// and the view keeps showing the last one that did. This can go when the
// engine has a way to ask for a navigation that lets the one loading end
// first.
//
// - Navigate(address) hands `address` to `load` at once, unless it is the
//   text of our own latest load and the view is still loading a document of
//   that address: then it waits. At most one waits; a later write of that
//   address folds into it, and a write of any other address goes at once
//   and drops it.
// - A waiting navigation goes as soon as the load finishes (failed or not),
//   the web process ends, or the load is given up: when nothing of it has
//   arrived for kStall (4 s), or when it has waited, since it was first
//   due, three quarters of the interval between the latest two writes of
//   the address, and the load has run for kLongest (8 s) at least. So a
//   page slower than the interval still completes, and one that never ends
//   (or a hung server) is asked for again at the writes' own pace, every
//   kStall at the most often.
// - A load of ours of which nothing has come back yet (no answer of the
//   server has begun) after kStall is given up as unanswered: `unanswered`
//   is told its address and how long ago it went, once a load, whether a
//   navigation waits or not.
//   The load itself goes on until the next navigation.
// - OnLoadChanged() takes every load event of the view, and
//   OnProcessTerminated() its web process's end.
// - A load of another address (one the page started, or one that a
//   redirect took elsewhere) is not waited for: a write goes at once. Until
//   the answer to a load begins to come, the engine reports the address of
//   the document shown: a refresh is so waited for all through, and the
//   first load of an address only once its answer is coming.
class RefreshWait {
 public:
  using Load = std::function<void(const std::string& address)>;
  // `unheard_for`: how long ago the load was sent.
  using Unanswered = std::function<void(const std::string& address,
                                        std::chrono::milliseconds unheard_for)>;

  RefreshWait(WebKitWebView* view, Load load, Unanswered unanswered = {});
  ~RefreshWait();
  RefreshWait(const RefreshWait&) = delete;
  RefreshWait& operator=(const RefreshWait&) = delete;

  void Navigate(const std::string& address);
  void OnLoadChanged(WebKitLoadEvent event);
  void OnProcessTerminated();

 private:
  using Clock = std::chrono::steady_clock;

  // The view is loading a document of `sent_`.
  bool LoadingSent() const;
  void Send(const std::string& address);
  void SendWaiting();
  void OnProgress(WebKitWebView* view, GParamSpec* pspec);
  // A load of ours still on its way of which nothing has come back.
  bool Unheard() const;
  // When the load is given up, as things stand.
  Clock::time_point GiveUpAt() const;
  void ArmCheck();
  void Check();

  WebKitWebView* view_;
  Load load_;
  Unanswered unanswered_;
  std::string sent_;       // our latest load, as sent
  bool waiting_ = false;   // a write of `sent_` waits for its load
  bool answered_ = false;  // a load has committed since `sent_` was sent
  bool told_ = false;      // `unanswered_` has been told of `sent_`
  Clock::time_point sent_at_{};
  Clock::time_point due_{};  // when the waiting write first came
  Clock::time_point last_progress_{};
  Clock::time_point last_write_{};  // of `sent_`
  Clock::duration interval_{};      // between the latest two such writes
  sigc::connection check_;
};

}  // namespace units::web

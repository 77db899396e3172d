/*
 * Cancellation and deadlines shared by a tree of Context handles over a shared State. Each parent
 * holds its children weakly, and a child inherits the earlier of the two deadlines. CancelState
 * marks a state canceled, wakes sleepers, runs its callbacks one at a time without the lock, then
 * cancels each live child. Reaching a deadline cancels nothing here; Done, Err and SleepFor
 * compare it with the clock when they run.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::map<CallbackId, std::function<void()>> callbacks;
  CallbackId next_id = 1;
  // The callback being run by Cancel(), and the thread running it;
  // RemoveCallback from another thread waits for it to end.
  CallbackId running = 0;
  std::thread::id running_thread;
  std::condition_variable callback_done;
};

namespace {

void CancelState(const std::shared_ptr<Context::State>& state) {
  std::vector<std::weak_ptr<Context::State>> children;
  {
    std::unique_lock lock(state->mu);
    // A second Cancel finds canceled set and does nothing, so callbacks run at most once.
    if (state->canceled) return;
    state->canceled = true;
    children.swap(state->children);
    state->cv.notify_all();
    // Each callback is taken out of the map before it runs, so RemoveCallback cannot erase it
    // mid-run and waits on callback_done instead. Callbacks added meanwhile see canceled set and
    // run at once in AddCallback.
    while (!state->callbacks.empty()) {
      auto node = state->callbacks.extract(state->callbacks.begin());
      state->running = node.key();
      state->running_thread = std::this_thread::get_id();
      lock.unlock();
      node.mapped()();
      lock.lock();
      state->running = 0;
      state->running_thread = {};
      state->callback_done.notify_all();
    }
  }
  // Children are canceled after the parent's lock is released, so only one state's lock is held at
  // a time.
  for (auto& weak : children) {
    if (auto child = weak.lock()) CancelState(child);
  }
}

bool PastDeadline(const Context::State& state) { return state.deadline && Context::Clock::now() >= *state.deadline; }

}  // namespace

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::MakeChild(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<State>();
  bool cancel_now = false;
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
    // The child keeps the earlier deadline: a 5 s timeout under a parent due in 2 s stays due in 2
    // s.
    if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
    if (state_->canceled) {
      cancel_now = true;
    } else {
      auto& kids = state_->children;
      // Expired weak pointers are pruned on each new child, so the list does not grow with dead
      // children.
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](const auto& w) { return w.expired(); }), kids.end());
      kids.push_back(child);
    }
  }
  // A child of a canceled parent starts canceled.
  if (cancel_now) CancelState(child);
  return Context(child);
}

Context Context::WithCancel() const { return MakeChild(std::nullopt); }
Context Context::WithDeadline(Clock::time_point deadline) const { return MakeChild(deadline); }
Context Context::WithTimeout(Clock::duration timeout) const { return MakeChild(Clock::now() + timeout); }

void Context::Cancel() const { CancelState(state_); }

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->canceled || PastDeadline(*state_);
}

std::string Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->canceled) return kCanceled;
  if (PastDeadline(*state_)) return kDeadlineExceeded;
  return {};
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = *deadline - Clock::now();
  // Clamped so that a passed deadline gives zero rather than a negative duration.
  return std::max(left, Clock::duration::zero());
}

bool Context::SleepFor(Clock::duration duration) const {
  const auto until = Clock::now() + duration;
  std::unique_lock lock(state_->mu);
  // Wakes at the deadline if it comes first. Then now is still before until, so the sleep reports
  // false, as it does on cancel.
  const auto wake = state_->deadline ? std::min(until, *state_->deadline) : until;
  state_->cv.wait_until(lock, wake, [&] { return state_->canceled; });
  return !state_->canceled && Clock::now() >= until;
}

Context::CallbackId Context::AddCallback(std::function<void()> fn) const {
  std::unique_lock lock(state_->mu);
  // Once the context is canceled, fn runs immediately on this thread and id 0 is returned, which
  // RemoveCallback ignores.
  if (state_->canceled) {
    lock.unlock();
    fn();
    return 0;
  }
  const CallbackId id = state_->next_id++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void Context::RemoveCallback(CallbackId id) const {
  if (id == 0) return;
  std::unique_lock lock(state_->mu);
  state_->callbacks.erase(id);
  // From inside the callback itself there is nothing to wait for: it is
  // the caller, and waiting would never end.
  if (state_->running == id && state_->running_thread == std::this_thread::get_id()) return;
  // Blocks until Cancel finishes this callback on its own thread, so after return the callback is
  // not running.
  state_->callback_done.wait(lock, [&] { return state_->running != id; });
}

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  const CallbackId id = AddCallback(std::move(fn));
  return CancelRegistration(*this, id);
}

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : ctx_(std::move(other.ctx_)), id_(std::exchange(other.id_, 0)) {
  // The moved-from registration keeps no context and id 0, so its Reset removes nothing.
  other.ctx_.reset();
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    // The registration being replaced is removed first.
    Reset();
    ctx_ = std::move(other.ctx_);
    id_ = std::exchange(other.id_, 0);
    other.ctx_.reset();
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (ctx_) ctx_->RemoveCallback(id_);
  ctx_.reset();
  id_ = 0;
}

}  // namespace core

/*
 * Runs a list of tasks, each made of steps, in order on one terminal. TaskManager::Execute prints
 * a header with a position counter for each task and then calls Task::Execute, which runs its
 * steps in turn. Step::Execute wraps each action in a progress line, an optional deadline and a
 * minimum time on screen. Skipped tasks are only announced, after which the run pauses. When the
 * manager has an Output section, its lines are printed last and it counts as one more position in
 * every counter. Each task and step gets a copy of the manager's context.
 */
#include "console/task.h"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "console/messages.h"
#include "console/sanitize.h"
#include "console/terminal.h"
#include "core/text.h"

namespace console {

namespace {

// Timeouts at or below this get no deadline: 500 ms and 0 ms run under the parent context, while
// 501 ms gets its own deadline.
constexpr auto kNoDeadlineUpTo = std::chrono::milliseconds(500);

}  // namespace

// Each property gets its own output line, and all of them go out in one Print call, so they are
// written under a single lock.
void Line::Print(Terminal& terminal) const {
  const int width = terminal.Width();
  SafeText text;
  for (std::size_t j = 0; j < Properties.size(); ++j) {
    const SafeText key = Sanitized(Properties[j].Key);
    SafeText value = terminal.Style(Properties[j].ValueStyle, Sanitized(Properties[j].Value));
    // The cut measures the styled value, escape bytes included, and only happens when the width
    // leaves more than key length plus 8. For example, width 40 with key "Directory" (9) keeps
    // 40-9-8 = 23 bytes of value. Width 17 is not above 9+8, so the value is left whole.
    if (width > 0 && value.size() > static_cast<std::size_t>(width) &&
        static_cast<std::size_t>(width) > key.size() + 8) {
      value = value.Prefix(static_cast<std::size_t>(width) - key.size() - 8) + " ...";
    }
    // The first property starts with "- ". Later ones start with two spaces, or one when the key
    // is empty; with the space after the key, "bare" still lines up as "  bare".
    const SafeText lead = j == 0 ? SafeText("- ") : (key.empty() ? SafeText(" ") : SafeText("  "));
    text += terminal.Style(Style::kBrightWhite, lead) + terminal.Style(Style::kBrightWhiteBold, key) + " " +
            terminal.Style(Style::kBrightWhite, value) + "\n";
  }
  terminal.Print(text);
}

// Timeout starts at 0, so a step has no deadline unless its caller raises Context.Timeout before
// Execute.
Step::Step(std::string name, Action action, core::Context parent)
    : Name(std::move(name)), action(std::move(action)), Context{std::move(parent)} {}

core::Status Step::Execute(Terminal& terminal, const Pacing& pacing) {
  // The progress line takes its labels from Options at this moment, so changes made to Options
  // after Execute starts are not seen.
  auto progress = NewProgress(Name, terminal, Options.Progress);
  progress->Start();
  std::optional<core::ScopedContext> deadline;
  // The scoped deadline lives in the optional so that it can be released at a chosen point, and
  // ctx below refers into it until then.
  if (Context.Timeout > kNoDeadlineUpTo) deadline.emplace(Context.Parent.WithTimeout(Context.Timeout));
  const core::Context& ctx = deadline ? deadline->get() : Context.Parent;

  const auto start = std::chrono::steady_clock::now();
  core::Status status;
  // Exceptions become failed statuses, so a throwing action fails only its own step. Any exception
  // not derived from std::exception gets kUnexpectedFailure with no hints.
  try {
    if (action) status = action(ctx, *progress);
  } catch (const std::exception& e) {
    status = core::Fail(e.what());
  } catch (...) {
    status = core::Fail(kUnexpectedFailure, {});
  }
  // The pause is measured from start to the action's return and covers only what is left. An
  // action that takes 100 ms with a 275 ms minimum sleeps 175 ms more; one that takes 400 ms does
  // not sleep at all.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (elapsed < pacing.minimum_step) std::this_thread::sleep_for(pacing.minimum_step - elapsed);

  if (status.ok()) {
    progress->Ok();
  } else {
    progress->Failed();
  }
  // The deadline is released only after the action and the pause, and before the progress line
  // ends.
  deadline.reset();
  progress->End();
  return status;
}

Task::Task(std::string name, TaskOptions options, core::Context context)
    : Name(std::move(name)), Options(options), Context(std::move(context)) {}

Step& Task::AddStep(std::string name, Action action) {
  // Steps are held by unique_ptr, so the reference returned here stays valid when later steps grow
  // the vector.
  Steps.push_back(std::make_unique<Step>(std::move(name), std::move(action), Context));
  return *Steps.back();
}

core::Status Task::Execute(Terminal& terminal, const Pacing& pacing) {
  for (auto& step : Steps) {
    core::Status status = step->Execute(terminal, pacing);
    // With NoStrict, a failing step's status is dropped and the task still returns success.
    if (!status.ok() && !Options.NoStrict) return status;
  }
  return {};
}

TaskManager::TaskManager(core::Context context, Terminal& terminal, TaskManagerOptions options)
    : Options(options), context_(std::move(context)), terminal_(terminal) {}

Task& TaskManager::AddTask(std::string name) { return AddTaskWithOptions(std::move(name), {}); }

Task& TaskManager::AddTaskWithOptions(std::string name, TaskOptions options) {
  Tasks.push_back(std::make_unique<Task>(std::move(name), options, context_));
  return *Tasks.back();
}

void TaskManager::AddOutput(std::vector<LineProperty> properties) {
  // Without an Output section, lines are discarded here, and Output stays empty.
  if (Options.WithOutput) Output.push_back(Line{std::move(properties)});
}

core::Status TaskManager::Execute() {
  // The Output section counts as one more position: 3 tasks with output give "1/4" to "3/4" and
  // then "Output 4/4".
  const std::size_t total = Tasks.size() + (Options.WithOutput ? 1 : 0);
  std::size_t position = 0;
  for (auto& task : Tasks) {
    // Skipped tasks still advance the counter.
    const SafeText counter = SafeText::Own(fmt::format("{}/{}", ++position, total));
    const SafeText header =
        terminal_.Style(Style::kBlueBold, Sanitized(task->Name)) + " " + terminal_.Style(Style::kBlue, counter);
    if (task->Options.Skipped) {
      terminal_.Print(header + " " + terminal_.Style(Style::kYellow, kSkippedLabel) + "\n");
      std::this_thread::sleep_for(Options.pacing.skipped_pause);
      continue;
    }
    terminal_.Print(header + "\n");
    core::Status status = task->Execute(terminal_, Options.pacing);
    // The first failure from a task ends the run at once, so later tasks and the Output section
    // are never printed.
    if (!status.ok()) return status;
  }
  if (Options.WithOutput) {
    terminal_.Print(terminal_.Style(Style::kBlueBold, kOutputHeader) + " " +
                    terminal_.Style(Style::kBlue, SafeText::Own(fmt::format("{}/{}", total, total))) + "\n");
    for (const auto& line : Output) line.Print(terminal_);
  }
  return {};
}

std::unique_ptr<TaskManager> NewTaskManager(core::Context context, Terminal& terminal, Pacing pacing) {
  return std::make_unique<TaskManager>(std::move(context), terminal, TaskManagerOptions{false, pacing});
}

std::unique_ptr<TaskManager> NewTaskManagerWithOutput(core::Context context, Terminal& terminal, Pacing pacing) {
  return std::make_unique<TaskManager>(std::move(context), terminal, TaskManagerOptions{true, pacing});
}

}  // namespace console

#pragma once
// Tasks made of steps, run one after another with a live progress line each,
// and an optional closing Output section of key/value lines.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/progress.h"
#include "core/context.h"
#include "core/status.h"

namespace console {

/// The work of a step. Runs on the task manager's thread.
using Action = std::function<core::Status(const core::Context&, Progress&)>;

/// How long steps and skipped tasks stay on screen. Tests shorten it; the
/// product keeps these values.
struct Pacing {
  /// A step is shown at least this long, however quickly its action ends.
  std::chrono::milliseconds minimum_step{275};
  /// The pause after a skipped task's header.
  std::chrono::milliseconds skipped_pause{275};
};

struct TaskManagerOptions {
  bool WithOutput = false;
  Pacing pacing{};
};

struct TaskOptions {
  bool Skipped = false;   // announced with "[SKIPPED]", not run
  bool NoStrict = false;  // a failing step neither stops the task nor the run
};

struct StepOptions {
  /// The labels the step's progress line starts with; the action may change
  /// them on its Progress while it runs.
  ProgressOptions Progress;
};

struct StepContext {
  core::Context Parent = core::Context::Background();
  /// A deadline for the action when above 500 ms; none otherwise.
  std::chrono::milliseconds Timeout{0};
};

/// One key and value of an Output line. Both are plain text, a peer's words
/// included: the line passes them through Sanitize when it prints them, and
/// then gives the value its style.
struct LineProperty {
  std::string Key;
  std::string Value;
  Style ValueStyle = Style::kPlain;
};

struct Line {
  std::vector<LineProperty> Properties;
  /// Prints one line per property on `terminal`: key and value sanitized,
  /// the value styled, then shortened to fit the width.
  void Print(Terminal& terminal) const;
};

class Step {
 public:
  Step(std::string name, Action action, core::Context parent);
  /// Runs the action under its progress line on `terminal`, shown at least
  /// `pacing.minimum_step`; returns its result unchanged.
  core::Status Execute(Terminal& terminal, const Pacing& pacing);

  std::string Name;
  StepOptions Options;
  Action action;
  StepContext Context;
};

class Task {
 public:
  Task(std::string name, TaskOptions options, core::Context context);
  Step& AddStep(std::string name, Action action);
  core::Status Execute(Terminal& terminal, const Pacing& pacing);

  std::string Name;
  TaskOptions Options;
  std::vector<std::unique_ptr<Step>> Steps;
  core::Context Context;
};

/// Runs its tasks in order on the calling thread, writing to one terminal.
/// Every task and step added takes the manager's context.
class TaskManager {
 public:
  TaskManager(core::Context context, Terminal& terminal, TaskManagerOptions options);

  Task& AddTask(std::string name);
  Task& AddTaskWithOptions(std::string name, TaskOptions options);
  /// Keeps a line for the Output section (only when WithOutput).
  void AddOutput(std::vector<LineProperty> properties);

  /// Headers, steps, then the Output section; the first failure of a strict
  /// task is returned unchanged.
  core::Status Execute();

  [[nodiscard]] const core::Context& Context() const { return context_; }
  [[nodiscard]] Terminal& terminal() const { return terminal_; }

  TaskManagerOptions Options;
  std::vector<std::unique_ptr<Task>> Tasks;
  std::vector<Line> Output;

 private:
  const core::Context context_;
  Terminal& terminal_;
};

/// Managers without and with an Output section, under the command's context.
[[nodiscard]] std::unique_ptr<TaskManager> NewTaskManager(core::Context context, Terminal& terminal,
                                                          Pacing pacing = {});
[[nodiscard]] std::unique_ptr<TaskManager> NewTaskManagerWithOutput(core::Context context, Terminal& terminal,
                                                                    Pacing pacing = {});

}  // namespace console

#pragma once
// Tasks made of steps, run one after another with a live progress line each,
// and an optional closing Output section of key/value lines.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/progress.h"
#include "core/context.h"
#include "core/status.h"

namespace console {

/// The work of a step. Runs on the task manager's thread.
using Action = std::function<core::Status(const core::Context&, Progress&)>;

struct TaskManagerOptions {
  bool WithOutput = false;
};

struct TaskOptions {
  bool Skipped = false;   // announced with "[SKIPPED]", not run
  bool NoStrict = false;  // a failing step neither stops the task nor the run
};

struct StepOptions {
  std::shared_ptr<ProgressOptions> Progress = std::make_shared<ProgressOptions>();
};

struct StepContext {
  core::Context Parent = core::Context::Background();
  /// A deadline for the action when above 500 ms; none otherwise.
  std::chrono::milliseconds Timeout{0};
};

struct LineProperty {
  std::string Key;
  std::string Value;
};

struct Line {
  std::vector<LineProperty> Properties;
  /// Prints one line per property, values shortened to fit `width` columns.
  void Print(std::ostream& out, int width) const;
};

class Step {
 public:
  static constexpr auto kMinimumShown = std::chrono::milliseconds(275);

  Step(std::string name, Action action, core::Context parent);
  /// Runs the action under its progress line; returns its result unchanged.
  core::Status Execute(std::ostream& out);

  std::string Name;
  StepOptions Options;
  Action action;
  StepContext Context;
};

class Task {
 public:
  Task(std::string name, TaskOptions options, core::Context context);
  Step& AddStep(std::string name, Action action);
  core::Status Execute(std::ostream& out);

  std::string Name;
  TaskOptions Options;
  std::vector<std::unique_ptr<Step>> Steps;
  core::Context Context;
};

/// Runs its tasks in order on the calling thread.
class TaskManager {
 public:
  static constexpr auto kSkippedPause = std::chrono::milliseconds(275);

  explicit TaskManager(TaskManagerOptions options, std::ostream& out);

  Task& AddTask(std::string name);
  Task& AddTaskWithOptions(std::string name, TaskOptions options);
  /// Keeps a line for the Output section (only when WithOutput).
  void AddOutput(std::vector<LineProperty> properties);

  void SetVariable(const std::string& name, std::any value);
  /// The text under `name`; empty when missing or not a text.
  [[nodiscard]] std::string GetStringVariable(const std::string& name) const;
  /// The boolean under `name`; false when missing or not a boolean.
  [[nodiscard]] bool GetBoolVariable(const std::string& name) const;
  /// The integer under `name`; 0 when missing or not an integer.
  [[nodiscard]] std::int64_t GetIntVariable(const std::string& name) const;

  /// Headers, steps, then the Output section; the first failure of a strict
  /// task is returned unchanged.
  core::Status Execute();

  TaskManagerOptions Options;
  std::vector<std::unique_ptr<Task>> Tasks;
  std::map<std::string, std::any> Variables;
  std::vector<Line> Output;
  core::Context Context = core::Context::Background();

 private:
  std::ostream& out_;
};

/// Managers without and with an Output section; `out` defaults to stdout.
[[nodiscard]] std::unique_ptr<TaskManager> NewTaskManager(std::ostream* out = nullptr);
[[nodiscard]] std::unique_ptr<TaskManager> NewTaskManagerWithOutput(std::ostream* out = nullptr);

}  // namespace console

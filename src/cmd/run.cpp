#include "cmd/run.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cmd/engine_steps.h"
#include "cmd/messages.h"
#include "console/task.h"
#include "engine/api.h"

namespace cmd {

namespace {

// The task manager's variables of run.
constexpr char kFlowVariable[] = "flow";
constexpr char kProjectNameVariable[] = "project-name";

// Closes a descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The file system's error, naming the operation and the path.
core::Failure SystemFailure(const char* format, const std::string& path, int error, const char* hint) {
  return {fmt::format(fmt::runtime(format), path, std::strerror(error)), {hint}};
}

}  // namespace

core::Result<std::string> ReadFlow(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return SystemFailure(msg::kFlowLookupError, path, errno, msg::kFlowPathHint);
  if (S_ISDIR(info.st_mode)) return core::Failure{msg::kFlowDirectory, {msg::kFlowDirectoryHint}};
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return SystemFailure(msg::kFlowOpenError, path, errno, msg::kFlowReadHint);
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SystemFailure(msg::kFlowReadError, path, errno, msg::kFlowReadHint);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.empty()) return core::Failure{msg::kFlowEmpty, {msg::kFlowEmptyHint}};
  return text;
}

core::Status run(const Runtime& runtime, RunOptions& options) {
  auto secret = StoredEngineSecret(runtime);
  if (!secret.ok()) return secret.status();
  service::ApiService api = service::MakeApiService(*secret);
  const DisconnectAtEnd disconnect(api.Socket);
  const RunOptions& o = options;

  auto manager = runtime.NewTaskManagerWithOutput();
  console::TaskManager& tasks = *manager;

  tasks.AddTask(msg::kInitiateTask)
      .AddStep(msg::kFlowStep, [&tasks, &o](const core::Context&, console::Progress&) -> core::Status {
        auto flow = ReadFlow(o.Path);
        if (!flow.ok()) return flow.failure();
        tasks.SetVariable(kFlowVariable, std::move(flow).value());
        return {};
      });

  tasks.AddTask(msg::kConnectTask).AddStep(msg::kApiStep, ConnectSocketAction(api.Socket));

  tasks.AddTask(msg::kCreateTask)
      .AddStep(msg::kProjectStep,
               [&tasks, &api, &o](const core::Context& ctx, console::Progress& progress) -> core::Status {
                 StepListener listener(api.Socket);
                 if (core::Status listening =
                         listener.Listen(ctx, {.ImageEvent =
                                                   [&progress](std::string_view image, std::string_view label) {
                                                     progress.SetMessage(fmt::format(msg::kEventMessage, label, image));
                                                   },
                                               .ContainerInformation =
                                                   [&progress](std::string_view name, std::string_view status) {
                                                     progress.SetMessage(fmt::format(msg::kEventMessage, name, status));
                                                   }});
                     !listening.ok()) {
                   return listening;
                 }
                 progress.SetMessage(msg::kCreatingMessage);
                 auto project = api.Http.CreateProject(ctx, o.Profile, tasks.GetStringVariable(kFlowVariable));
                 if (!project.ok()) return project.failure();
                 tasks.SetVariable(kProjectNameVariable, project->Name);
                 tasks.AddOutput({
                     {msg::kNameKey, project->Name},
                     {msg::kImagesKey, ProjectImages(*project)},
                     {msg::kContainersKey, ProjectContainers(*project)},
                 });
                 return {};
               });

  tasks.AddTaskWithOptions(msg::kStartTask, {.Skipped = o.NoStart})
      .AddStep(msg::kProjectStep, FollowedRequestAction(
                                      api.Socket, msg::kStartingMessage,
                                      [&tasks, &api](const core::Context& ctx) {
                                        return api.Http.StartProject(ctx,
                                                                     tasks.GetStringVariable(kProjectNameVariable));
                                      },
                                      runtime.waits.after_request));

  return tasks.Execute();
}

std::unique_ptr<cli::Command> NewRunCommand() {
  auto options = std::make_shared<RunOptions>();
  auto command = std::make_unique<cli::Command>(cli::CommandSpec{
      .use = msg::kRunUse,
      .aliases = {"r"},
      .short_help = msg::kRunShort,
      .long_help = msg::kRunLong,
      .args = cli::MinimumOneArg(msg::kRequiresFlowPath),
      .run =
          [options](const cli::Invocation& invocation) {
            options->Path = FirstArg(invocation.args);
            return run(RuntimeOf(invocation), *options);
          },
      .arg_completion = cli::ArgCompletion::kFiles,
  });
  command->Flags().BindText(msg::kProfileFlag, 'p', &options->Profile, msg::kProfileUsage);
  command->Flags().BindBool(msg::kNoStartFlag, 'N', &options->NoStart, msg::kNoStartUsage);
  return command;
}

}  // namespace cmd

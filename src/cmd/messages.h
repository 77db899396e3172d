#pragma once
// Every text the commands show the user, and where it lives.
//
// The rule: a text the user reads or types because a command shows or asks
// for it lives here, and only here: the command table's usage, aliases and
// help texts, argument messages, flag names and help texts, task and step
// labels, progress messages, Output keys and texts, and the commands' own
// errors and hints. A command file keeps only the names that a peer, a file
// format or the system defines and the user never sees as the command's own
// words: environment variables and payload keys, request and URL forms,
// file name forms, keywords compared with what the user typed, the task
// manager's variable names, and the operation named in a system error
// ("mkdir <path>: <reason>"). Styles are not texts: they are the console's
// (console::Style).

namespace cmd::msg {

// The root command.
inline constexpr char kRootUse[] = "tembra";
inline constexpr char kRootShort[] = "tembra command line interface";
inline constexpr char kRootLong[] = "It provides various commands to interact with tembra product";
inline constexpr char kNoColorFlag[] = "no-color";
inline constexpr char kNoColorUsage[] = "disable color output";

// info
inline constexpr char kInfoUse[] = "info";
inline constexpr const char* kInfoAliases[] = {"inf"};
inline constexpr char kInfoShort[] = "View tembra CLI information";
inline constexpr char kInfoLong[] = "View tembra CLI information and configuration";

// up
inline constexpr char kUpUse[] = "up";
inline constexpr char kUpShort[] = "Start the tembra core and extension services";
inline constexpr char kUpLong[] = "Start the tembra core and extension services using the provided options";
inline constexpr char kVolumeFlag[] = "volume";
inline constexpr char kVolumeUsage[] = "volume";
inline constexpr char kSecretFlag[] = "secret";
inline constexpr char kSecretUsage[] = "secret";
inline constexpr char kExtensionsFlag[] = "extensions";
inline constexpr char kExtensionsUsage[] = "comma separated list of extensions";
inline constexpr char kNoDownloadFlag[] = "no-download";
inline constexpr char kNoDownloadUsage[] = "skip downloading the images and use the existing ones";
inline constexpr char kComputeUnitFlag[] = "compute-unit";
inline constexpr char kComputeUnitUsage[] =
    "compute unit for this machine: NEW, AUTO (the stored one, else NEW), IGNORE or a unit id";
inline constexpr char kComputeUnitProtocolFlag[] = "compute-unit-protocol";
inline constexpr char kComputeUnitProtocolUsage[] =
    "protocol of the compute unit: HTTP, HTTPS or AUTO (the stored one)";
inline constexpr char kComputeUnitIpFlag[] = "compute-unit-ip";
inline constexpr char kComputeUnitIpUsage[] = "IPv4 address of the compute unit, or AUTO (the stored one)";
// down
inline constexpr char kDownUse[] = "down";
inline constexpr char kDownShort[] = "Stop the tembra core and extension services";
inline constexpr char kDownLong[] = "Stop the tembra core and extension services using the provided options";
inline constexpr char kNoStrictFlag[] = "no-strict";
inline constexpr char kNoStrictUsage[] = "skip strict mode";

// login, logout
inline constexpr char kLoginUse[] = "login";
inline constexpr char kLoginShort[] = "Login to the tembra platform";
inline constexpr char kLoginLong[] = "Login to the tembra platform using the provided credentials";
inline constexpr char kNamespaceFlag[] = "namespace";
inline constexpr char kNamespaceUsage[] = "namespace for the tembra platform";
inline constexpr char kEmailFlag[] = "email";
inline constexpr char kEmailUsage[] = "email for the tembra platform";
inline constexpr char kPasswordFlag[] = "password";
inline constexpr char kPasswordUsage[] = "password for the tembra platform";
inline constexpr char kLogoutUse[] = "logout";
inline constexpr char kLogoutShort[] = "Logout from the tembra platform";
inline constexpr char kLogoutLong[] = "Logout from the tembra platform and clear the stored credentials";

// search, inspect
inline constexpr char kSearchUse[] = "search [name]";
inline constexpr const char* kSearchAliases[] = {"s"};
inline constexpr char kSearchShort[] = "Search over published flows";
inline constexpr char kSearchLong[] = "Search over published flows in the tembra platform";
inline constexpr char kRequiresName[] = "Requires a name";
inline constexpr char kInspectUse[] = "inspect [id]";
inline constexpr const char* kInspectAliases[] = {"insp", "i"};
inline constexpr char kInspectShort[] = "Inspect published flow variables";
inline constexpr char kInspectLong[] = "Inspect published flow variables in the tembra platform";
inline constexpr char kRequiresId[] = "Requires an id";

// compose
inline constexpr char kComposeUse[] = "compose [id] [flags] [path]";
inline constexpr const char* kComposeAliases[] = {"comp", "c"};
inline constexpr char kComposeShort[] = "Compose published flow with variables";
inline constexpr char kComposeLong[] = "Compose published flow with variables and save it";
inline constexpr char kVariableFlag[] = "variable";
inline constexpr char kVariableUsage[] = "flow variables";

// run
inline constexpr char kRunUse[] = "run [path]";
inline constexpr const char* kRunAliases[] = {"r"};
inline constexpr char kRunShort[] = "Run a flow";
inline constexpr char kRunLong[] = "Run a flow using the provided options";
inline constexpr char kRequiresFlowPath[] = "Requires the flow path";
inline constexpr char kProfileFlag[] = "profile";
inline constexpr char kProfileUsage[] = "profile to use";
inline constexpr char kNoStartFlag[] = "no-start";
inline constexpr char kNoStartUsage[] = "skip starting the flow";

// projects, start, stop, terminate
inline constexpr char kProjectsUse[] = "projects";
inline constexpr const char* kProjectsAliases[] = {"project", "prj", "p"};
inline constexpr char kProjectsShort[] = "List of projects and manage them";
inline constexpr char kProjectsLong[] = "List of projects and manage them using the provided options";
inline constexpr char kAllFlag[] = "all";
inline constexpr char kAllUsage[] = "list all projects";
inline constexpr char kStartUse[] = "start [project]";
inline constexpr char kStartShort[] = "Start the project";
inline constexpr char kStartLong[] = "Start the project using the provided options";
inline constexpr char kStopUse[] = "stop [project]";
inline constexpr char kStopShort[] = "Stop the project";
inline constexpr char kStopLong[] = "Stop the project using the provided options";
inline constexpr char kTerminateUse[] = "terminate [...project]";
inline constexpr const char* kTerminateAliases[] = {"remove", "rm", "delete", "del"};
inline constexpr char kTerminateShort[] = "Terminate the project";
inline constexpr char kTerminateLong[] = "Terminate the project using the provided options";
inline constexpr char kRequiresProjectName[] = "Requires the project name";
inline constexpr char kRequiresProjectNames[] = "Requires the project names";

// session
inline constexpr char kSessionUse[] = "session [target]";
inline constexpr char kSessionShort[] = "Open interactive session";
inline constexpr char kSessionLong[] = "Open interactive session with the provided options";
inline constexpr char kRequiresTargetName[] = "Requires the target name";
inline constexpr char kToolbarFlag[] = "toolbar";
inline constexpr char kToolbarUsage[] = "enable the tembra toolbar when available";
inline constexpr char kNoOpenFlag[] = "no-open";
inline constexpr char kNoOpenUsage[] = "skip opening the session in the default web browser";

// update
inline constexpr char kUpdateUse[] = "update";
inline constexpr char kUpdateShort[] = "Update tembra CLI to the latest version";
inline constexpr char kUpdateLong[] =
    "Update tembra CLI to the latest version by downloading the latest version from GitHub";

// info: task, step and Output lines.
inline constexpr char kInitiateTask[] = "Initiate";
inline constexpr char kConfigStep[] = "Config";
inline constexpr char kCliKey[] = "CLI";
inline constexpr char kCliValue[] = "v{}";
inline constexpr char kUserKey[] = "User";
inline constexpr char kDirectoryKey[] = "Directory";
inline constexpr char kPlatformKey[] = "tembra";
inline constexpr char kNamespaceKey[] = "Namespace";
inline constexpr char kLoggedIn[] = "Logged In";
inline constexpr char kNotLoggedIn[] = "Not Logged In";
inline constexpr char kDefaultNamespace[] = "tembra";
inline constexpr char kNoUser[] = "-";

// up and down: tasks and steps (besides kInitiateTask and kConfigStep).
inline constexpr char kDownloadTask[] = "Download";
inline constexpr char kStartTask[] = "Start";
inline constexpr char kFinishTask[] = "Finish";
inline constexpr char kStopTask[] = "Stop";
inline constexpr char kRemoveTask[] = "Remove";
inline constexpr char kNetworkStep[] = "Network";
inline constexpr char kVolumeStep[] = "Volume";
inline constexpr char kComputeUnitStep[] = "Compute Unit";

// up: errors and hints of the options and of the compute unit step; the
// volume hints are spelt so.
inline constexpr char kInvalidComputeUnit[] = "Invalid compute unit option: {}";
inline constexpr char kInvalidComputeUnitHint[] =
    "Please use one of the following options: \"AUTO\", \"NEW\", \"IGNORE\" or a valid uuid v4";
inline constexpr char kNoProxy[] = "Cannot use compute unit without the proxy extension";
inline constexpr char kNoProxyHint[] =
    "Please include the \"proxy\" extension in the extensions list or use the \"IGNORE\" option for the "
    "compute unit";
inline constexpr char kInvalidProtocol[] = "Invalid compute unit protocol: {}";
inline constexpr char kInvalidProtocolHint[] = "Please use one of the following options: \"AUTO\", \"HTTP\", \"HTTPS\"";
inline constexpr char kInvalidIp[] = "Invalid compute unit ip: {}";
inline constexpr char kInvalidIpHint[] = "Please use one of the following options: \"AUTO\" or a valid ip ipv4 address";
inline constexpr char kPrivateIp[] = "Cannot use private ip with HTTPS protocol";
inline constexpr char kPrivateIpHint[] = "Please use the \"HTTP\" protocol or a public ip address";
inline constexpr char kLoginRequired[] = "Login required";
inline constexpr char kLoginRequiredHint[] = "Please ensure you are logged in";
inline constexpr char kNoComputeType[] = "No compute type found";
inline constexpr char kNoComputeTypeHint[] = "Please ensure the namespace has a compute type with 0 CPU and 0 Memory";
inline constexpr char kNotSelf[] = "Compute unit provider is not SELF";
inline constexpr char kNotSelfHint[] = "Please ensure the compute unit is a SELF provider";
inline constexpr char kNotAvailable[] = "Compute unit is not available";
inline constexpr char kNotActiveHint[] = "Please ensure the compute unit is active";
inline constexpr char kNotAvailableHint[] = "Please ensure the compute unit is available";
inline constexpr char kVolumeCreateHint[] = "Plese ensure that the volume path is correct";
inline constexpr char kVolumeOwnerHint[] = "Please ensure the volume path is correct";
// up: the progress message of a step that looks for the compute unit (one
// that makes it shows kCreatingMessage).
inline constexpr char kFindingMessage[] = "finding";

// run, projects, start, stop and terminate: tasks, steps and the progress
// messages of their steps.
inline constexpr char kConnectTask[] = "Connect";
inline constexpr char kCreateTask[] = "Create";
inline constexpr char kTerminateTask[] = "Terminate";
inline constexpr char kFlowStep[] = "Flow";
inline constexpr char kApiStep[] = "Api";
inline constexpr char kProjectStep[] = "Project";
inline constexpr char kProjectsStep[] = "Projects";
inline constexpr char kCreatingMessage[] = "creating";
inline constexpr char kStartingMessage[] = "starting";
inline constexpr char kStoppingMessage[] = "stopping";
inline constexpr char kTerminatingMessage[] = "terminating";
// An engine event on a progress line: label and image, name and status, or
// label and container.
inline constexpr char kEventMessage[] = "{} {}";

// run: the flow file's errors and hints. The file system's errors are
// core::SystemError's.
inline constexpr char kFlowPathHint[] = "Please ensure the flow path is correct";
inline constexpr char kFlowDirectory[] = "Cannot read a directory as a flow";
inline constexpr char kFlowDirectoryHint[] = "Please check the flow path";
inline constexpr char kFlowReadHint[] = "Please check the flow path and try again";
inline constexpr char kFlowEmpty[] = "Cannot read an empty flow";
inline constexpr char kFlowEmptyHint[] = "Please check the flow content";

// run and projects: Output lines.
inline constexpr char kNameKey[] = "Name";
inline constexpr char kStatusKey[] = "Status";
inline constexpr char kImagesKey[] = "Images";
inline constexpr char kContainersKey[] = "Containers";
inline constexpr char kListSeparator[] = ", ";
inline constexpr char kMessageKey[] = "Message";
inline constexpr char kNoProjects[] = "No projects found";

// projects: the state words of a project.
inline constexpr char kStateDestroyed[] = "DESTROYED";
inline constexpr char kStateDead[] = "DEAD";
inline constexpr char kStateRunning[] = "RUNNING";
inline constexpr char kStatePaused[] = "PAUSED";
inline constexpr char kStateCreated[] = "CREATED";
inline constexpr char kStateUnknown[] = "UNKNOWN";

// session: tasks, steps (the second step's label is spelt so), errors,
// hints and the Output line.
inline constexpr char kOpenTask[] = "Open";
inline constexpr char kTargetStep[] = "Target";
inline constexpr char kProxyStep[] = "Prroxy";
inline constexpr char kLoadStep[] = "Load";
inline constexpr char kTargetNotFound[] = "Target not found";
inline constexpr char kTargetNotRunning[] = "Target not running";
inline constexpr char kTargetRunningHint[] = "Please ensure the target is running";
inline constexpr char kTargetNoSession[] = "Target not support interactive session";
inline constexpr char kTargetNoSessionHint[] = "Please ensure the target exposes the port for the interactive session";
inline constexpr char kOpenHint[] = "Please try again with --no-open option and open the URL manually";
inline constexpr char kProjectKey[] = "Project";
inline constexpr char kContainerKey[] = "Container";
inline constexpr char kUrlKey[] = "URL";

// update: step and Output line (its task is kConnectTask).
inline constexpr char kDownloadStep[] = "Download";
inline constexpr char kProductName[] = "tembra";
inline constexpr char kUpdated[] = "Updated to the latest version";

// login, logout, search, inspect, compose: tasks, steps, labels, Output
// lines and hints (besides kConnectTask, kFinishTask, kConfigStep,
// kNamespaceKey and kMessageKey).
inline constexpr char kLoginStep[] = "Login";
inline constexpr char kLogoutStep[] = "Logout";
inline constexpr char kSearchStep[] = "Search";
inline constexpr char kInspectStep[] = "Inspect";
inline constexpr char kFetchStep[] = "Fetch";
inline constexpr char kComposeStep[] = "Compose";
inline constexpr char kSaveStep[] = "Save";
// The success label of a step that made something at a place, filled with it.
inline constexpr char kOkAtLabel[] = "({}) [OK]";
// Stands in an error text for a password the platform repeated in it.
inline constexpr char kHiddenSecret[] = "***";
inline constexpr char kExampleKey[] = "Example";
// Filled twice with the flow's short identifier.
inline constexpr char kComposeExample[] = "[tembra compose {} {}.yaml]";
inline constexpr char kNoFlowsFound[] = "No flows found";
// A variable as compose takes it: name=value.
inline constexpr char kVariableAssignment[] = "{}={}";
inline constexpr char kDirectoryHint[] = "Plase ensure the directory exists";
// The default file name of a composed flow ("<id>.yaml") is one path
// element; filled with it, quoted.
inline constexpr char kInvalidFlowFileName[] = "Cannot save the flow under the file name {}";
inline constexpr char kInvalidFlowFileNameHint[] = "Please give the path of the flow file as the second argument";
inline constexpr char kFileInUseHint[] = "Plase ensure the file is not in use and try again";

}  // namespace cmd::msg

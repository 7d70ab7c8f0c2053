#pragma once
// The command dispatcher: the page's 54 named commands, their arguments, and
// how each runs. `invoke_command` matches the name exactly, reads the
// arguments in table order, runs a synchronous command at once on the calling
// thread or hands a task command to the shared runtime, and answers through
// the call's reply:
//  - success: the result as JSON text in the records' forms ("null" for none);
//  - a failed command: `invoke_error_from_app_error` of its AppError, the
//    JSON object {"code":…,"message":…};
//  - an unreadable argument: a plain JSON string
//    "invalid args `{key}` for command `{command}`: {reason}".
// A name that is not in the table is not answered and reported as not
// handled, for the transport's own handling of unknown commands.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/command_reply.hpp"
#include "error/app_error.hpp"
#include "model/command_args.hpp"

namespace vantoro {

struct AppState;
class CommandOrigin;

enum class CommandRun : std::uint8_t { Sync, Task };

struct CommandInfo {
  std::string_view name;
  CommandRun run;
};

// The 54 commands in the order of the command table.
std::span<const CommandInfo> command_table();
// The table entry of `name` (matched exactly); null for any other name.
const CommandInfo* find_command(std::string_view name);

struct CommandCall {
  std::string name;
  CommandArgs args;
  // The registered application state; a call that finds none is answered
  // with a plain text.
  std::shared_ptr<AppState> state;
  // The calling window and application handle, for the desktop actions; may
  // be null (the harness has no window).
  std::shared_ptr<const CommandOrigin> origin;
  CommandReply reply;
};

// True for every name of the table: answered already (sync) or to be
// answered by the started task. False for any other name: nothing answered.
bool invoke_command(CommandCall call);

// The one conversion of a command's failure into what the page receives: the
// ErrorPayload as JSON object text.
std::string invoke_error_from_app_error(const AppError& error);

}  // namespace vantoro
